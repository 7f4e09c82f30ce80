/*
 * Builds GTK menu widgets from the menu model, for window menu bars and tray popups. One
 * process-wide MenuLayer holds the current application menu, the item handler, and a map from each
 * model item to every widget that shows it. Weak references on the widgets keep that map current.
 * set_application_menu attaches a bar to each open window and, once, installs a window hook that
 * attaches the current menu to each later window. Item activations reach the handler through the
 * main loop, and enabled-state changes run on the main thread and update every widget that shows
 * the item.
 */
#include "webview/menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "common/diagnostics.hpp"
#include "gobj/gobj.hpp"
#include "webview/main_thread.hpp"
#include "webview/runtime.hpp"

namespace quenmar::webview {
namespace {

// State shared by every menu. window_hook makes the window-created hook install only once, and
// app_menu is the menu that hook gives each new window.
struct MenuLayer {
    std::optional<menus::Menu> app_menu;
    MenuEventHandler handler;
    // Every widget that shows an item, so that one item object changes in all its menus.
    std::map<const menus::MenuItem*, std::vector<GtkWidget*>> views;
    bool window_hook = false;
};

MenuLayer& layer() {
    static auto* l = new MenuLayer();  // main thread only; lives for the process
    return *l;
}

// Window data keys under which the current bar and accel group are stored, so a later attach can
// find them and replace them.
constexpr const char* kMenuBarKey = "quenmar-app-menu-bar";
constexpr const char* kAccelGroupKey = "quenmar-app-menu-accels";

// Only the four known model bits are mapped, and Alt becomes GDK's MOD1 mask. For example,
// Ctrl|Shift gives GDK_CONTROL_MASK|GDK_SHIFT_MASK, and any other bit is dropped.
GdkModifierType gdk_modifiers(unsigned mods) {
    unsigned out = 0;
    if (mods & menus::kModCtrl) out |= GDK_CONTROL_MASK;
    if (mods & menus::kModShift) out |= GDK_SHIFT_MASK;
    if (mods & menus::kModAlt) out |= GDK_MOD1_MASK;
    if (mods & menus::kModSuper) out |= GDK_SUPER_MASK;
    return GdkModifierType(out);
}

// The key is looked up by its GDK key name; VoidSymbol or 0 means GDK does not know the name.
Result<guint> keyval_of(const menus::Accelerator& accel) {
    const guint key = gdk_keyval_from_name(accel.key.c_str());
    if (key == GDK_KEY_VoidSymbol || key == 0) return failf("unknown accelerator key `{}`", accel.key);
    return key;
}

// Weak-ref notify, called while a widget is finalized: it removes the widget from its item's list
// and drops the list once it is empty.
void forget_view(gpointer item, GObject* gone) {
    auto& views = layer().views;
    auto it = views.find(static_cast<const menus::MenuItem*>(item));
    if (it == views.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), reinterpret_cast<GtkWidget*>(gone)), list.end());
    if (list.empty()) views.erase(it);
}

// Only the id is copied into the posted task, and the handler is read when that task runs, so a
// handler set after the menu was built still receives the choice.
void on_item_activate(GtkMenuItem* widget, gpointer) {
    auto* item = static_cast<std::shared_ptr<menus::MenuItem>*>(g_object_get_data(G_OBJECT(widget), "quenmar-item"));
    if (!item || !*item) return;
    if (!gtk_widget_is_sensitive(GTK_WIDGET(widget))) return;  // a disabled item sends nothing, however activated
    // Delivered through the loop, once the menu has closed.
    Runtime::post_main([id = (*item)->id()] {
        auto& handler = layer().handler;
        if (handler) handler(App::get(), id);
    });
}

struct AboutData {
    menus::AboutInfo info;
    // The AboutData itself belongs to the widget's data and is freed with the widget.
    GtkWindow* parent = nullptr;  // weak
};

void show_about(const menus::AboutInfo& info, GtkWindow* parent) {
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), info.name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), info.version.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // gtk_dialog_run blocks in a nested loop until the dialog is closed, and only then is the
    // dialog destroyed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void on_about_activate(GtkMenuItem* widget, gpointer) {
    auto* data = static_cast<AboutData*>(g_object_get_data(G_OBJECT(widget), "quenmar-about"));
    if (!data) return;
    menus::AboutInfo info = data->info;
    GtkWindow* parent = data->parent;
    // Taking a reference keeps the parent window alive until the posted task has shown the dialog.
    gobj::Ref<GtkWindow> keep = gobj::Ref<GtkWindow>::ref(parent);
    Runtime::post_main([info, keep] { show_about(info, keep.get()); });
}

GtkWidget* mnemonic_item(const std::string& text) {
    return gtk_menu_item_new_with_mnemonic(menus::gtk_mnemonic(text).c_str());
}

// Recursive. On an error, the widget being built is destroyed, but entries already appended stay
// in `shell`, so callers destroy the whole shell. A null `accels` (popups) adds no accelerators.
Result<> append_entries(GtkMenuShell* shell, const std::vector<menus::MenuEntry>& entries, GtkAccelGroup* accels,
                        GtkWindow* parent) {
    for (const auto& entry : entries) {
        GtkWidget* widget = nullptr;
        if (auto* itemp = std::get_if<std::shared_ptr<menus::MenuItem>>(&entry)) {
            const std::shared_ptr<menus::MenuItem>& item = *itemp;
            if (!item) return fail("a menu entry holds no item");
            widget = mnemonic_item(item->text());
            gtk_widget_set_sensitive(widget, item->enabled());
            if (accels && item->accelerator()) {
                auto key = keyval_of(*item->accelerator());
                if (!key) {
                    gtk_widget_destroy(widget);
                    return std::unexpected(key.error());
                }
                // The accelerator emits "activate", which goes through on_item_activate and its
                // sensitivity check like a click.
                gtk_widget_add_accelerator(widget, "activate", accels, *key,
                                           gdk_modifiers(item->accelerator()->modifiers), GTK_ACCEL_VISIBLE);
            }
            // The widget's copy of the shared_ptr is deleted when the widget drops its data.
            g_object_set_data_full(G_OBJECT(widget), "quenmar-item", new std::shared_ptr<menus::MenuItem>(item),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<menus::MenuItem>*>(p); });
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), nullptr);
            layer().views[item.get()].push_back(widget);
            // Pairs with the views entry above: forget_view removes the widget when it is
            // finalized.
            g_object_weak_ref(G_OBJECT(widget), forget_view, const_cast<menus::MenuItem*>(item.get()));
        } else if (auto* standard = std::get_if<menus::StandardEntry>(&entry)) {
            if (!menus::displayed(standard->kind)) continue;  // this layer leaves it out; its neighbours close up
            if (standard->kind == menus::StandardKind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = mnemonic_item(standard->text);
                if (standard->accelerator) {
                    // Shown only: the key itself stays with the focused widget (the web view).
                    auto key = keyval_of(*standard->accelerator);
                    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
                    if (key && GTK_IS_ACCEL_LABEL(label))
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), *key,
                                                  gdk_modifiers(standard->accelerator->modifiers));
                }
                if (standard->kind == menus::StandardKind::About) {
                    // An About entry without info gets a default AboutInfo.
                    auto* data = new AboutData{standard->about.value_or(menus::AboutInfo{}), parent};
                    g_object_set_data_full(G_OBJECT(widget), "quenmar-about", data,
                                           [](gpointer p) { delete static_cast<AboutData*>(p); });
                    g_signal_connect(widget, "activate", G_CALLBACK(on_about_activate), nullptr);
                }
            }
        } else if (auto* subp = std::get_if<std::shared_ptr<menus::Submenu>>(&entry)) {
            const std::shared_ptr<menus::Submenu>& sub = *subp;
            if (!sub) return fail("a menu entry holds no submenu");
            widget = mnemonic_item(sub->text);
            gtk_widget_set_sensitive(widget, sub->enabled);
            GtkWidget* menu = gtk_menu_new();
            // Submenus share the accel group, so the keys of nested items also work from the
            // window.
            if (accels) gtk_menu_set_accel_group(GTK_MENU(menu), accels);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
            if (auto built = append_entries(GTK_MENU_SHELL(menu), sub->entries, accels, parent); !built) {
                // Destroying the submenu item also destroys its submenu and everything appended to
                // it.
                gtk_widget_destroy(widget);
                return built;
            }
        }
        if (widget) gtk_menu_shell_append(shell, widget);
    }
    return {};
}

// Replaces any bar and accel group from an earlier attach, then builds the new ones. The window
// keeps a reference to the accel group, while the bar is stored as a plain pointer and held by the
// box.
Result<> attach_menu_bar(Window& window, const menus::Menu& menu) {
    GtkWindow* gtk_window = window.gtk_window();
    if (!gtk_window || !window.content_box()) return failf("window `{}` has no content box", window.label());
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk_window), kMenuBarKey))) {
        gtk_widget_destroy(old);
        g_object_set_data(G_OBJECT(gtk_window), kMenuBarKey, nullptr);
    }
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(gtk_window), kAccelGroupKey))) {
        gtk_window_remove_accel_group(gtk_window, old);
        g_object_set_data(G_OBJECT(gtk_window), kAccelGroupKey, nullptr);
    }
    auto accels = gobj::Ref<GtkAccelGroup>::adopt(gtk_accel_group_new());
    // The bar is sunk so this Ref owns it until the box takes its own reference.
    auto bar = gobj::Ref<GtkWidget>::sink(gtk_menu_bar_new());
    auto built = append_entries(GTK_MENU_SHELL(bar.get()), menu.entries, accels.get(), gtk_window);
    if (!built) {
        // The bar is not packed yet, so destroying it here leaves the window without a bar.
        gtk_widget_destroy(bar.get());
        return built;
    }
    gtk_window_add_accel_group(gtk_window, accels.get());
    gobj::keep(gtk_window, kAccelGroupKey, accels);
    GtkWidget* box = window.content_box();
    gtk_box_pack_start(GTK_BOX(box), bar.get(), FALSE, FALSE, 0);  // the box holds its own reference
    gtk_box_reorder_child(GTK_BOX(box), bar.get(), 0);  // the menu bar goes first, above the web view
    gtk_widget_show_all(bar.get());
    g_object_set_data(G_OBJECT(gtk_window), kMenuBarKey, bar.get());
    return {};
}

}  // namespace

// Existing windows are handled in label order. A failure returns before the stored menu changes,
// but windows handled before it already show the new bar.
Result<std::optional<menus::Menu>> set_application_menu(App& app, menus::Menu menu) {
    MenuLayer& l = layer();
    for (Window* window : app.windows()) {
        if (auto attached = attach_menu_bar(*window, menu); !attached) return std::unexpected(attached.error());
    }
    if (!l.window_hook) {
        l.window_hook = true;
        // The hook reads app_menu when each window is created, so later calls to this function
        // need no new hook; a failure there is only logged.
        app.on_window_created([](Window& window) {
            auto& current = layer().app_menu;
            if (!current) return;
            if (auto attached = attach_menu_bar(window, *current); !attached)
                log_line("menü: " + attached.error().message);
        });
    }
    std::optional<menus::Menu> previous = std::move(l.app_menu);
    l.app_menu = std::move(menu);
    return previous;
}

void set_menu_event_handler(MenuEventHandler handler) { layer().handler = std::move(handler); }

// on_main_and_wait runs the change directly on the main thread, or posts it there and waits. The
// model flag and every widget in views change together.
Result<> set_menu_item_enabled(const std::shared_ptr<menus::MenuItem>& item, bool enabled) {
    if (!item) return fail("no menu item");
    return on_main_and_wait([item, enabled]() -> Result<> {
        item->set_enabled_flag(enabled);
        auto it = layer().views.find(item.get());
        if (it != layer().views.end())
            for (GtkWidget* widget : it->second) gtk_widget_set_sensitive(widget, enabled);
        return {};
    });
}

// The popup has no accel group and no parent window, so item accelerators are not bound and an
// About dialog opens without a transient parent. The caller owns the sunk reference.
Result<gobj::Ref<GtkWidget>> build_popup_menu(App&, const menus::Menu& menu) {
    auto popup = gobj::Ref<GtkWidget>::sink(gtk_menu_new());
    if (auto built = append_entries(GTK_MENU_SHELL(popup.get()), menu.entries, nullptr, nullptr); !built) {
        gtk_widget_destroy(popup.get());
        return std::unexpected(built.error());
    }
    gtk_widget_show_all(popup.get());
    return popup;
}

}  // namespace quenmar::webview
