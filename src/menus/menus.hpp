#pragma once
// The shell's own menus without the toolkit: its items, the "Görünüm" submenu, the application and
// tray menus, and what a menu choice does. Pure, unit-tested; app/menus.hpp binds it to the window shell.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "menus/menu_model.hpp"

namespace quenmar::menus {

inline constexpr std::string_view kOpenItem = "open";
inline constexpr std::string_view kBackItem = "back";
inline constexpr std::string_view kForwardItem = "forward";
inline constexpr std::string_view kReloadItem = "reload";
inline constexpr std::string_view kDownloadDirItem = "download-dir";
inline constexpr std::string_view kApplyUpdateItem = "apply-update";
inline constexpr std::string_view kTrayId = "tray";

// Managed record: the apply-update item, the one object that stands in "Görünüm" and in the tray
// menu. The update badge enables or disables it.
struct UpdateMenuItem {
    std::shared_ptr<MenuItem> item;
};

struct ItemSpec {
    std::string_view id;
    std::string_view text;
    std::optional<std::string_view> accelerator;
    bool enabled;
};

// The shell's plain items, in the order of their table.
std::span<const ItemSpec> menu_item_specs();
const ItemSpec* menu_item_spec(std::string_view id);
// Creates an item from its table row; fails for an unknown id or an accelerator that does not parse.
Result<std::shared_ptr<MenuItem>> make_menu_item(std::string_view id);

// The standard Quit entry with the shell's text "Çıkış".
StandardEntry quit_entry();

// The application menu: the standard menu without a submenu "View", with "Görünüm" appended
// (Fullscreen "Tam Ekran", back, forward, separator, reload, separator, download-dir, separator,
// the given apply-update item).
Result<Menu> build_application_menu(Menu standard, std::shared_ptr<MenuItem> apply_update);

// The tray menu: open, separator, the given apply-update item, separator, the given Quit entry.
Result<Menu> build_tray_menu(std::shared_ptr<MenuItem> apply_update, StandardEntry quit);

// What the menu handler needs of the running shell.
class MenuActions {
public:
    virtual ~MenuActions() = default;
    virtual void focus_main_window() = 0;
    // One compare-and-exchange of the Downloads record's picker_open from false to true.
    virtual bool try_open_picker() = 0;
    virtual void open_download_folder_dialog() = 0;
    virtual void restart() = 0;  // does not return in the shell
    virtual bool has_main_window() = 0;
    virtual Result<> eval_in_main_window(std::string_view script) = 0;
    // The main window's page lost its web process; reloading it starts a new one.
    virtual bool main_page_ended() = 0;
    virtual void reload_main_window() = 0;
    virtual void log(const std::string& line) = 0;
};

// The script a navigation item runs in the main window, or nothing.
std::optional<std::string_view> menu_item_script(std::string_view id);

// Acts on one menu choice by its item identifier.
void dispatch_menu_event(MenuActions& actions, std::string_view id);

}  // namespace quenmar::menus
