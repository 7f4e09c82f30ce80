/*
 * Reveals a file in its folder over the session bus, trying the file manager's ShowItems first and
 * the desktop portal's OpenDirectory after it. The file manager gets the path as a file URI, and
 * the portal gets an O_PATH descriptor sent with the call. Each call blocks until its reply comes.
 */
#include "downloads/gtk/reveal.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cerrno>
#include <cstring>

#include "gobj/gobj.hpp"

namespace quenmar::downloads::gtk {

Result<> reveal_in_file_manager(const std::string& canonical_path) {
    gobj::ErrorSlot error;
    auto bus = gobj::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return std::unexpected(error.take("the session bus cannot be reached"));

    // When g_filename_to_uri cannot make a URI of the path it yields null, and only the portal is
    // asked.
    gobj::Chars uri(g_filename_to_uri(canonical_path.c_str(), nullptr, nullptr));
    if (uri.get()) {
        const gchar* uris[] = {uri.get(), nullptr};
        auto reply = gobj::Ref<GVariant>::adopt(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
        if (reply) return {};
        // The portal's answer is the one reported.
    }

    // The portal opens the folder of the file that a descriptor names.
    const int fd = ::open(canonical_path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    auto fds = gobj::Ref<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));  // owns fd now
    // The handle 0 is an index into the fd list, so it names the one descriptor sent; the leading
    // empty string is the parent window.
    auto reply = gobj::Ref<GVariant>::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
        "OpenDirectory", g_variant_new("(sha{sv})", "", 0, nullptr), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
        fds.get(), nullptr, nullptr, error.out()));
    if (!reply) return std::unexpected(error.take());
    return {};
}

}  // namespace quenmar::downloads::gtk
