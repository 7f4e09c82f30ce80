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

namespace quenmar::lib {

// Setup step 5: the apply-update item (disabled), registered as UpdateMenuItem.
Result<std::shared_ptr<shell::MenuItem>> create_update_menu_item(shell::App& app);
// Setup step 6: the application menu, set as the menu bar.
Result<> set_up_application_menu(shell::App& app, std::shared_ptr<shell::MenuItem> apply_update);
// Setup step 7.
void register_menu_handler(shell::App& app);
// Setup step 8.
Result<shell::Menu> build_tray_menu(shell::App& app, std::shared_ptr<shell::MenuItem> apply_update);
// Setup step 9: the tray icon "tray" with the plain image and the tray menu.
Result<> create_tray_icon(shell::App& app, shell::Menu tray_menu);

// The standard Quit entry with the text "Çıkış".
Result<shell::StandardEntry> quit_menu_item(shell::App& app);
// A tray builder with the id "tray"; its tooltip set to the product name.
shell::TrayBuilder new_tray_builder();
shell::TrayBuilder set_tray_tooltip(shell::TrayBuilder builder, const shell::App& app);

// The menu handler: every choice of a plain item, in any menu.
void handle_menu_event(shell::App& app, const std::string& id);

// Starts the program anew (the AppImage file, else the running executable, with the same
// arguments) and ends this process at once with status 0, without the services' exit hooks.
[[noreturn]] void restart_program(shell::App& app);

}  // namespace quenmar::lib
