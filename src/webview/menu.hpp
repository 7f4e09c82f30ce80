#pragma once
// The GTK menu layer of the window shell: the application menu as the menu bar of every window,
// popup menus for tray icons, the one application-wide menu handler and the enabled state of items
// that stand in several menus. Main thread, except where said otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "gobj/gobj.hpp"
#include "webview/app.hpp"
#include "menus/menu_model.hpp"

typedef struct _GtkWidget GtkWidget;

namespace quenmar::webview {

// Makes `menu` the menu bar of every window, above its web view, and of every window created
// later. Gives the previous application menu.
Result<std::optional<menus::Menu>> set_application_menu(App& app, menus::Menu menu);

// Receives the choice of every plain item of every menu, on the main thread, one at a time, after
// the menu has closed. Standard entries send nothing.
using MenuEventHandler = std::function<void(App&, const std::string& id)>;
void set_menu_event_handler(MenuEventHandler handler);

// Changes the item in every menu that shows it. From another thread the change is posted to the
// main thread and the call waits for it.
Result<> set_menu_item_enabled(const std::shared_ptr<menus::MenuItem>& item, bool enabled);

// A popup menu (the tray's) of the entries the GTK layer displays.
Result<gobj::Ref<GtkWidget>> build_popup_menu(App& app, const menus::Menu& menu);

}  // namespace quenmar::webview
