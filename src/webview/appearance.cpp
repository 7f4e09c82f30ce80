// The colour-scheme preference from the desktop portal's settings over GDBus: read once at start,
// then followed through the portal's SettingChanged signal, which GDBus delivers on the main loop.
#include "webview/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

#include "gobj/gobj.hpp"
#include "webview/session_bus.hpp"

namespace quenmar::webview {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 2000;

// Unwraps nested variants (Read wraps the value once more than ReadOne) down to a uint32.
std::optional<unsigned> read_uint(GVariant* value) {
    auto v = gobj::Ref<GVariant>::ref(value);
    while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT))
        v = gobj::Ref<GVariant>::adopt(g_variant_get_variant(v.get()));
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(v.get());
}

std::optional<unsigned> read_setting(GDBusConnection* bus, const char* method) {
    gobj::ErrorSlot error;  // no portal, or an older one without the method
    auto reply = gobj::Ref<GVariant>::adopt(
        g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr,
                                    error.out()));
    if (!reply) return std::nullopt;
    auto value = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(reply.get(), 0));
    return read_uint(value.get());
}

gboolean toolkit_default = FALSE;  // the toolkit's own setting, kept for "no preference"

void set_now(unsigned value) {
    const gboolean dark = value == 0 ? toolkit_default : prefers_dark(value);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get_child(parameters, 0, "&s", &ns);
    g_variant_get_child(parameters, 1, "&s", &key);
    if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
    auto value = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(parameters, 2));
    if (auto v = read_uint(value.get())) set_now(*v);
}

}  // namespace

void follow_desktop_color_scheme() {
    auto connection = private_session_bus();
    if (!connection) return;
    GDBusConnection* bus = connection.release();  // kept for the process: the subscription lives on it
    // Subscribed first, so that a change while the value is read is not lost; the handler runs in
    // this thread's main context, the main loop's.
    g_dbus_connection_signal_subscribe(bus, nullptr, kSettings, "SettingChanged", nullptr, kNamespace,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    std::optional<unsigned> value = read_setting(bus, "ReadOne");
    if (!value) value = read_setting(bus, "Read");  // portals older than version 2
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &toolkit_default, nullptr);
    if (value) set_now(*value);
}

}  // namespace quenmar::webview
