// The colour-scheme preference through libdbus-1, on a thread of its own so that the bus never
// blocks the GUI; changes are posted to the main thread.
#include "webview/appearance.hpp"

#include <dbus/dbus.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <thread>

#include "webview/runtime.hpp"

namespace quenmar::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Unwraps nested variants down to a uint32.
std::optional<unsigned> read_uint(DBusMessageIter* it) {
    while (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(it, &inner);
        *it = inner;
    }
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_UINT32) return std::nullopt;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(it, &v);
    return v;
}

std::optional<unsigned> read_setting(DBusConnection* bus, const char* method) {
    DBusMessage* call = dbus_message_new_method_call(kPortal, kPath, kSettings, method);
    if (!call) return std::nullopt;
    const char* ns = kNamespace;
    const char* key = kKey;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
    dbus_message_unref(call);
    if (!reply) {
        dbus_error_free(&error);
        return std::nullopt;
    }
    DBusMessageIter it;
    std::optional<unsigned> value;
    if (dbus_message_iter_init(reply, &it)) value = read_uint(&it);
    dbus_message_unref(reply);
    return value;
}

gboolean toolkit_default = FALSE;  // the toolkit's own setting, kept for "no preference"

void set_now(unsigned value) {
    const gboolean dark = value == 0 ? toolkit_default : prefers_dark(value);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void apply(unsigned value) {
    Runtime::post_main([value] { set_now(value); });
}

void watch(DBusConnection* bus) {
    for (;;) {
        if (!dbus_connection_read_write(bus, -1)) return;  // disconnected
        while (DBusMessage* msg = dbus_connection_pop_message(bus)) {
            if (dbus_message_is_signal(msg, kSettings, "SettingChanged")) {
                DBusMessageIter it;
                const char *ns = nullptr, *key = nullptr;
                if (dbus_message_iter_init(msg, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&it, &ns);
                    if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
                        dbus_message_iter_get_basic(&it, &key);
                        if (dbus_message_iter_next(&it) && std::strcmp(ns, kNamespace) == 0 &&
                            std::strcmp(key, kKey) == 0)
                            if (auto v = read_uint(&it)) apply(*v);
                    }
                }
            }
            dbus_message_unref(msg);
        }
    }
}

}  // namespace

void follow_desktop_color_scheme() {
    DBusError error;
    dbus_error_init(&error);
    // A private connection: this thread owns it alone.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    std::optional<unsigned> value = read_setting(bus, "ReadOne");
    if (!value) value = read_setting(bus, "Read");  // portals older than version 2
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &toolkit_default, nullptr);
    if (value) set_now(*value);
    dbus_bus_add_match(bus,
                       "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
                       "arg0='org.freedesktop.appearance',arg1='color-scheme'",
                       nullptr);
    std::thread(watch, bus).detach();
}

}  // namespace quenmar::shell
