/*
 * Opens a fresh, unshared session-bus connection from the bus address; a failure to find the
 * address or to connect yields an empty reference.
 */
#include "webview/session_bus.hpp"

namespace quenmar::webview {

gobj::Ref<GDBusConnection> private_session_bus() {
    gobj::ErrorSlot error;  // without a bus the callers go on without it
    gobj::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // No address means no bus, and an empty reference goes back.
    if (!address.get()) return {};
    return gobj::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
}

}  // namespace quenmar::webview
