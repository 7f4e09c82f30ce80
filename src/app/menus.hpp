#pragma once
// The shell's menus and tray: the steps of the setup hook that build them, the one menu handler,
// and the restart of the apply-update item. Main thread.
#include <memory>
#include <string>

#include "common/error.hpp"
#include "webview/app.hpp"
#include "menus/menu_model.hpp"
#include "menus/menus.hpp"
#include "webview/tray.hpp"

namespace quenmar::app {

// Setup step 5: the apply-update item (disabled), registered as UpdateMenuItem.
Result<std::shared_ptr<menus::MenuItem>> create_update_menu_item(webview::App& app);
// Setup step 6: the application menu, set as the menu bar.
Result<> set_up_application_menu(webview::App& app, std::shared_ptr<menus::MenuItem> apply_update);
// Setup step 7.
void register_menu_handler(webview::App& app);
// Setup step 8.
Result<menus::Menu> build_tray_menu(webview::App& app, std::shared_ptr<menus::MenuItem> apply_update);
// Setup step 9: the tray icon "tray" with the plain image and the tray menu.
Result<> create_tray_icon(webview::App& app, menus::Menu tray_menu);

// The standard Quit entry with the text "Çıkış".
Result<menus::StandardEntry> quit_menu_item(webview::App& app);
// A tray builder with the id "tray"; its tooltip set to the product name.
webview::TrayBuilder new_tray_builder();
webview::TrayBuilder set_tray_tooltip(webview::TrayBuilder builder, const webview::App& app);

// The menu handler: every choice of a plain item, in any menu.
void handle_menu_event(webview::App& app, const std::string& id);

// Starts the program anew (the AppImage file, else the running executable, with the same
// arguments) and ends this process at once with status 0, without the services' exit hooks.
[[noreturn]] void restart_program(webview::App& app);

}  // namespace quenmar::app
