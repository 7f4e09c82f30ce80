/*
 * Builds the page-facing services of the GTK shell. Each carries one page script; the notification
 * service and the window module also answer page commands through a handler that returns false for
 * commands it does not know. send_notification cleans its texts on the calling thread, then a
 * runtime worker calls Notify on the session bus.
 */
#include "services/gtk/services.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "config/app_context.hpp"
#include "gobj/gobj.hpp"
#include "webview/runtime.hpp"
#include "scripts/scripts.hpp"
#include "common/utf8.hpp"
#include "services/notification_args.hpp"

namespace quenmar::services::gtk {
namespace {

// A D-Bus string: valid UTF-8 without NUL.
std::string bus_text(const std::string& s) {
    // Invalid UTF-8 is repaired first. Each NUL that remains becomes the three-byte replacement
    // character, since a GVariant string cannot hold NUL.
    std::string out;
    for (char c : utf8::repair(s)) {
        if (c == '\0') out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

// `reopen`: Rerun for a script that only adds listeners, which a reopened document has lost.
webview::Service script_only(const char* name, std::string_view script,
                             bridge::OnReopen reopen = bridge::OnReopen::Skip) {
    // A single script entry. The default Skip leaves it out when a document is reopened.
    webview::Service s;
    s.name = name;
    s.page_scripts = {{std::string(script), reopen}};
    return s;
}

}  // namespace

void send_notification(std::string app_name, std::string summary, std::string body) {
    // The texts are cleaned before the task is posted and are moved into it, so the worker owns
    // its copies.
    webview::Runtime::get().spawn([app_name = bus_text(app_name), summary = bus_text(summary), body = bus_text(body)] {
        gobj::ErrorSlot error;  // a notification that cannot be sent is dropped
        // Notify is called with replaces id 0 for a new notification, empty actions and hints, and
        // expiry -1, which leaves the timeout to the server. The reply is adopted only so that it
        // is freed.
        auto bus = gobj::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!bus) return;
        // The notification's id is not needed.
        gobj::Ref<GVariant>::adopt(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), body.c_str(), nullptr, nullptr,
                          -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    });
}

webview::Service opener_service() {
    // The link interceptor is rerun on reopen; the dialog shim below keeps Skip.
    return script_only("opener", scripts::link_click_interceptor(), bridge::OnReopen::Rerun);
}

webview::Service dialog_service() { return script_only("dialog", scripts::dialog_shim()); }

webview::Service notification_service() {
    webview::Service s = script_only("notification", scripts::notification_shim());
    s.commands = [](bridge::Invoke& call) {
        if (call.command == "notify") {
            // Bad options reject the page's promise with the parse error, and the call still
            // counts as handled.
            auto text = notification_text(call.payload);
            if (!text) {
                call.resolver->reject(text.error().message);
                return true;
            }
            // The product name is sent as the D-Bus app name. The call resolves at once, without
            // waiting for delivery.
            send_notification(webview::App::get().context().product_name(), std::move(text->title), std::move(text->body));
            call.resolver->resolve(nullptr);
            return true;
        }
        // Portal pages may always notify, whatever the desktop's settings.
        if (call.command == "request_permission") {
            call.resolver->resolve("granted");
            return true;
        }
        if (call.command == "is_permission_granted") {
            call.resolver->resolve(true);
            return true;
        }
        // False leaves every other command unhandled by this service.
        return false;
    };
    return s;
}

webview::Service path_module() { return script_only("path", scripts::path_separators()); }

webview::Service event_module() { return script_only("event", scripts::event_unlisten()); }

webview::Service window_module() {
    webview::Service s = script_only("window", scripts::drag_region(), bridge::OnReopen::Rerun);
    s.commands = [](bridge::Invoke& call) {
        // An unknown window label leaves every command unhandled, even a known one.
        webview::Window* window = webview::App::get().window(call.window_label);
        if (!window) return false;
        GtkWindow* gtk = window->gtk_window();
        // Toggles based on the current state and resolves null at once, without waiting for the
        // window to change.
        if (call.command == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(gtk)) {
                gtk_window_unmaximize(gtk);
            } else {
                gtk_window_maximize(gtk);
            }
            call.resolver->resolve(nullptr);
            return true;
        }
        if (call.command == "title") {
            const char* title = gtk_window_get_title(gtk);
            // A window without a title reports "".
            call.resolver->resolve(title ? title : "");
            return true;
        }
        if (call.command == "is_maximized") {
            call.resolver->resolve(bool(gtk_window_is_maximized(gtk)));
            return true;
        }
        if (call.command == "is_focused") {
            call.resolver->resolve(bool(gtk_window_is_active(gtk)));
            return true;
        }
        if (call.command == "is_visible") {
            call.resolver->resolve(bool(gtk_widget_get_visible(GTK_WIDGET(gtk))));
            return true;
        }
        if (call.command == "scale_factor") {
            // The integer scale factor is sent as a double, so 2 becomes 2.0.
            call.resolver->resolve(double(gtk_widget_get_scale_factor(GTK_WIDGET(gtk))));
            return true;
        }
        return false;
    };
    return s;
}

}  // namespace quenmar::services::gtk
