/*
 * Builds the shell's own menus from a fixed item table and routes menu choices to a MenuActions
 * implementation. make_menu_item turns a table row into a MenuItem, and the two builders assemble
 * the application and tray menus around one caller-supplied apply-update item, so the same object
 * sits in both. dispatch_menu_event maps an item id to a window action or a page script. Nothing
 * here touches the toolkit, so tests can drive dispatch through a fake MenuActions.
 */
#include "menus/menus.hpp"

#include <array>

#include "common/format.hpp"

namespace quenmar::menus {
namespace {

// The row order is what menu_item_specs exposes. The apply-update row starts disabled until its
// item is enabled, and accelerator texts are parsed only when an item is made.
constexpr std::array<ItemSpec, 6> kItems = {{
    {kOpenItem, "Quenmar'u Aç", std::nullopt, true},
    {kBackItem, "Geri", "CmdOrCtrl+[", true},
    {kForwardItem, "İleri", "CmdOrCtrl+]", true},
    {kReloadItem, "Yeniden yükle", "CmdOrCtrl+R", true},
    {kDownloadDirItem, "İndirme klasörü…", std::nullopt, true},
    {kApplyUpdateItem, "Güncellemeyi uygula (yeniden başlat)", std::nullopt, false},
}};

MenuEntry separator() { return standard_entry(StandardKind::Separator); }

}  // namespace

std::span<const ItemSpec> menu_item_specs() { return kItems; }

// Linear search over the six rows; an unknown id gives nullptr, which make_menu_item turns into an
// error.
const ItemSpec* menu_item_spec(std::string_view id) {
    for (const auto& spec : kItems)
        if (spec.id == id) return &spec;
    return nullptr;
}

Result<std::shared_ptr<MenuItem>> make_menu_item(std::string_view id) {
    const ItemSpec* spec = menu_item_spec(id);
    if (!spec) return failf("unknown menu item `{}`", id);
    return MenuItem::create(std::string(spec->id), std::string(spec->text), spec->enabled, spec->accelerator);
}

StandardEntry quit_entry() { return standard_entry(StandardKind::Quit, "Çıkış"); }

Result<Menu> build_application_menu(Menu standard, std::shared_ptr<MenuItem> apply_update) {
    if (!apply_update) return fail("the apply-update item is missing");
    // Drop the first submenu "View" of the standard menu, if it has one; "Görünüm" takes its place.
    for (auto it = standard.entries.begin(); it != standard.entries.end(); ++it) {
        auto* sub = std::get_if<std::shared_ptr<Submenu>>(&*it);
        if (sub && *sub && (*sub)->text == "View") {
            standard.entries.erase(it);
            break;
        }
    }
    std::vector<MenuEntry> view;
    view.push_back(standard_entry(StandardKind::Fullscreen, "Tam Ekran"));
    for (std::string_view id : {kBackItem, kForwardItem}) {
        auto item = make_menu_item(id);
        if (!item) return std::unexpected(item.error());
        view.push_back(std::move(*item));
    }
    view.push_back(separator());
    auto reload = make_menu_item(kReloadItem);
    if (!reload) return std::unexpected(reload.error());
    view.push_back(std::move(*reload));
    view.push_back(separator());
    auto download_dir = make_menu_item(kDownloadDirItem);
    if (!download_dir) return std::unexpected(download_dir.error());
    view.push_back(std::move(*download_dir));
    view.push_back(separator());
    view.push_back(std::move(apply_update));
    // Görünüm is appended last, after whatever remains of the standard menu.
    standard.entries.push_back(make_submenu("Görünüm", true, std::move(view)));
    return standard;
}

Result<Menu> build_tray_menu(std::shared_ptr<MenuItem> apply_update, StandardEntry quit) {
    if (!apply_update) return fail("the apply-update item is missing");
    auto open = make_menu_item(kOpenItem);
    if (!open) return std::unexpected(open.error());
    Menu menu;
    menu.entries = {std::move(*open), separator(), std::move(apply_update), separator(), std::move(quit)};
    return menu;
}

std::optional<std::string_view> menu_item_script(std::string_view id) {
    if (id == kBackItem) return "history.back()";
    if (id == kReloadItem) return "location.reload()";
    if (id == kForwardItem) return "history.forward()";
    return std::nullopt;
}

// Open, download-dir and apply-update are handled before the main-window check, so they work with
// no window. For download-dir, a false try_open_picker means a dialog is already open, and the
// request is only logged.
void dispatch_menu_event(MenuActions& actions, std::string_view id) {
    if (id == kOpenItem) {
        actions.focus_main_window();
        return;
    }
    if (id == kDownloadDirItem) {
        if (!actions.try_open_picker()) {
            actions.log("menü: seçici zaten açık, indirme klasörü isteği atlandı");
            return;
        }
        actions.open_download_folder_dialog();
        return;
    }
    if (id == kApplyUpdateItem) {
        actions.restart();
        return;
    }
    // Every other identifier needs the main window, even one without an action.
    if (!actions.has_main_window()) {
        actions.log(quenmar::format("menü: ana pencere yok ({})", id));
        return;
    }
    // An id that passes the window check but has no script, such as an unknown one, ends here
    // silently.
    auto script = menu_item_script(id);
    if (!script) return;
    // A page without its web process runs no script: only the engine's reload brings it back.
    if (id == kReloadItem && actions.main_page_ended()) {
        actions.reload_main_window();
        return;
    }
    if (auto done = actions.eval_in_main_window(*script); !done)
        actions.log(quenmar::format("menü: {} çalıştırılamadı: {}", id, done.error().message));
}

}  // namespace quenmar::menus
