#pragma once
// The window shell's menus as data: plain items, the standard entries of the platform's menu
// layer, submenus and menus. Pure: the GTK layer (webview/menu.hpp) turns them into widgets, so the
// structure and what the user will see are testable without a display.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace quenmar::menus {

enum Modifier : unsigned { kModCtrl = 1, kModShift = 2, kModAlt = 4, kModSuper = 8 };

// A keyboard shortcut: a GDK key name ("r", "bracketleft", "F5") and a set of Modifier bits.
struct Accelerator {
    std::string key;
    unsigned modifiers = 0;
    bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+[" -> {"bracketleft", Ctrl}. Modifiers and key are joined with "+"; "CmdOrCtrl"
// means Control on this desktop.
Result<Accelerator> parse_accelerator(std::string_view text);

// "&" marks the mnemonic letter and "&&" is a literal "&"; GTK wants "_" and a doubled literal "_".
std::string gtk_mnemonic(std::string_view text);

// A plain item. One object may stand in several menus (the GTK layer shows every copy); its
// enabled state is changed on the main thread through the GTK layer.
class MenuItem {
public:
    MenuItem(std::string id, std::string text, bool enabled, std::optional<Accelerator> accelerator)
        : id_(std::move(id)), text_(std::move(text)), accelerator_(std::move(accelerator)), enabled_(enabled) {}
    // From identifier, text, enabled state and an accelerator text; fails on an accelerator that
    // does not parse.
    static Result<std::shared_ptr<MenuItem>> create(std::string id, std::string text, bool enabled,
                                                    std::optional<std::string_view> accelerator);
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    const std::optional<Accelerator>& accelerator() const { return accelerator_; }
    bool enabled() const { return enabled_; }
    void set_enabled_flag(bool enabled) { enabled_ = enabled; }

private:
    std::string id_;
    std::string text_;
    std::optional<Accelerator> accelerator_;
    bool enabled_;
};

enum class StandardKind {
    Separator, Cut, Copy, Paste, SelectAll, About,
    Undo, Redo, Minimize, Maximize, CloseWindow, Fullscreen, Quit,
};

struct AboutInfo {
    std::string name;
    std::string version;
    bool operator==(const AboutInfo&) const = default;
};

// An entry of the platform's menu layer. It sends no menu event when chosen.
struct StandardEntry {
    StandardKind kind;
    std::string text;                        // as the layer gives it, "&" marking the mnemonic
    std::optional<Accelerator> accelerator;  // shown as a label only; the key is left to the web view
    std::optional<AboutInfo> about;          // About only
};

StandardEntry standard_entry(StandardKind kind);                     // with the layer's own text
StandardEntry standard_entry(StandardKind kind, std::string text);  // Fullscreen, Quit: the shell's text
StandardEntry about_entry(AboutInfo info);
// Whether the GTK layer shows the entry; the others are left out where they stand.
bool displayed(StandardKind kind);

struct Submenu;
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, StandardEntry, std::shared_ptr<Submenu>>;

struct Submenu {
    std::string text;
    bool enabled = true;
    std::vector<MenuEntry> entries;
};

std::shared_ptr<Submenu> make_submenu(std::string text, bool enabled, std::vector<MenuEntry> entries);

struct Menu {
    std::vector<MenuEntry> entries;
};

// The platform's standard menu: "Edit" (Undo, Redo, separator, Cut, Copy, Paste, Select All),
// "Window" (Minimize, Maximize, Close Window), "Help" (About with the given data).
Menu standard_menu(AboutInfo about);

// What the GTK layer shows of a list of entries, one line per entry, nested entries indented by
// two blanks: "item <text> [disabled]", "separator", "Cut" (standard entries by their mnemonic-free
// text), "submenu <text>". For tests and diagnostics.
std::vector<std::string> displayed_outline(const std::vector<MenuEntry>& entries);

// The text without mnemonic marks: "Cu&t" -> "Cut", "a && b" -> "a & b".
std::string without_mnemonic(std::string_view text);

}  // namespace quenmar::menus
