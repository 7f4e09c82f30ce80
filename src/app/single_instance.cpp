/*
 * Keeps one running instance per session bus. Starting the service registers the handler object on
 * a private connection and then asks the bus for the name built from the app identifier. If the
 * name is already taken, this launch sends its arguments and working directory to the owner and
 * ends the process at once. If the claim fails, the launch runs on its own. The owner runs the
 * handler's own GMainContext on a blocking-pool task, and its exit hook gives the name back. The
 * start hook, the exit hook and the method handler all share the single Guard.
 */
#include "app/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_context.hpp"
#include "app/deep_link_service.hpp"
#include "deep_links/handover.hpp"
#include "gobj/gobj.hpp"
#include "webview/runtime.hpp"
#include "webview/session_bus.hpp"

namespace quenmar::app {
namespace {

// State shared by start_guard, release_name and on_method_call. The connection is stored only once
// the name is owned, and owner stays true until release_name runs.
struct Guard {
    SecondInstanceCallback callback;
    gobj::Ref<GDBusConnection> connection;
    std::string bus_name;
    bool owner = false;
};

// The Guard is allocated once and never deleted, so no static destructor runs while the bus task
// can still reach it.
Guard& guard() {
    static auto* g = new Guard();  // the bus task uses it until the process ends
    return *g;
}

// Called on the bus task for each method call on the registered object. Child 0 of the parameters
// is the argument list and child 1 is the working directory.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, deep_links::kSingleInstanceMethod) != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
        return;
    }
    // GDBus has checked the arguments against "(ass)"; its strings are valid UTF-8.
    std::vector<std::string> argv;
    // Each child is adopted so its reference is dropped at the end of scope. g_variant_get_string
    // only borrows from the child, so the text is copied into argv while the child is still alive.
    auto list = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(parameters, 0));
    const gsize n = g_variant_n_children(list.get());
    argv.reserve(n);
    for (gsize i = 0; i < n; ++i) {
        auto item = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(list.get(), i));
        argv.emplace_back(g_variant_get_string(item.get(), nullptr));
    }
    auto cwd_value = gobj::Ref<GVariant>::adopt(g_variant_get_child_value(parameters, 1));
    const std::string cwd = g_variant_get_string(cwd_value.get(), nullptr);

    // Deep links are applied only if a "deep-link" service is registered; then the callback runs.
    // The empty return value lets the caller's synchronous call finish.
    webview::App& app = webview::App::get();
    if (app.service("deep-link")) apply_second_launch_links(app, argv);
    if (guard().callback) guard().callback(app, argv, cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Only the method-call slot is filled; the object has no property getters or setters.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Returns nullopt when getcwd fails, for example when the path does not fit in PATH_MAX bytes.
std::optional<std::string> working_directory() {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

// The second launch: hand over, whatever comes back.
void hand_over(const webview::App& app, const std::string& bus_name) {
    // With no bus this returns without sending anything, and the caller still exits.
    auto connection = webview::private_session_bus();
    if (!connection) return;
    const deep_links::Handover handover = deep_links::make_handover(app.environment().args, working_directory());
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const auto& arg : handover.argv) g_variant_builder_add(&argv, "s", arg.c_str());
    gobj::ErrorSlot error;  // whatever the answer, the launch ends
    // Blocks with GDBus's default timeout. The reply and any error are both discarded.
    gobj::Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        connection.get(), bus_name.c_str(), deep_links::single_instance_object_path(bus_name).c_str(), deep_links::kSingleInstanceInterface,
        deep_links::kSingleInstanceMethod, g_variant_new("(ass)", &argv, handover.cwd.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
}

// Asks for the name with the do-not-queue flag. A failed call or a reply of the wrong type gives
// Failed; otherwise the reply code is mapped.
deep_links::NameClaim request_name(GDBusConnection* connection, const std::string& bus_name) {
    gobj::ErrorSlot error;
    auto reply = gobj::Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), deep_links::kRequestNameDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return deep_links::NameClaim::Failed;
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    return deep_links::name_claim_from_reply(code);
}

// The object is registered before the name is requested, so a call that arrives right after the
// claim already finds a handler.
Result<> start_guard(webview::App& app) {
    Guard& g = guard();
    g.bus_name = deep_links::single_instance_bus_name(app.context().identifier());
    const std::string path = deep_links::single_instance_object_path(g.bus_name);
    // An invalid bus name or object path is not an error; the launch simply runs as an independent
    // instance.
    if (!g_dbus_is_name(g.bus_name.c_str()) || !g_variant_is_object_path(path.c_str())) return {};

    auto connection = webview::private_session_bus();
    if (!connection) return {};  // no session bus: an independent instance

    // Calls are dispatched in the context that is the thread default at registration: one of our
    // own, run by a task on the runtime's blocking pool, so a second launch is answered while the
    // main thread is busy (it waits for the portal probe during start-up).
    auto context = gobj::Ref<GMainContext>::adopt(g_main_context_new());
    gobj::ErrorSlot error;
    const gobj::Unique<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(deep_links::kSingleInstanceIntrospection, error.out()));
    if (!node) return std::unexpected(error.take());
    // Pushing the context as the thread default around registration ties dispatch to that context
    // instead of the main thread's.
    g_main_context_push_thread_default(context.get());
    const guint registration = g_dbus_connection_register_object(connection.get(), path.c_str(), node->interfaces[0],
                                                                 &kVTable, nullptr, nullptr, error.out());
    g_main_context_pop_thread_default(context.get());
    if (registration == 0) return {};

    switch (request_name(connection.get(), g.bus_name)) {
        case deep_links::NameClaim::Owner:
            break;
        case deep_links::NameClaim::Taken:
            // In both non-owner branches the object is unregistered, so no call is dispatched to a
            // process that does not own the name.
            g_dbus_connection_unregister_object(connection.get(), registration);
            hand_over(app, g.bus_name);
            // Nothing but this service has started and no window exists: no exit hooks to run.
            std::fflush(stdout);
            std::fflush(stderr);
            // _Exit skips atexit handlers and does not flush stdio, which is why both streams are
            // flushed first.
            std::_Exit(0);
        case deep_links::NameClaim::Failed:
            g_dbus_connection_unregister_object(connection.get(), registration);
            return {};
    }

    // The connection is kept only after the name is owned, so release_name has something to act
    // on. The lambda holds its own reference to the context.
    g.connection = std::move(connection);
    g.owner = true;
    webview::Runtime::get().spawn_blocking([context] {
        g_main_context_push_thread_default(context.get());
        auto loop = gobj::Ref<GMainLoop>::adopt(g_main_loop_new(context.get(), FALSE));
        g_main_loop_run(loop.get());  // until the process ends
    });
    return {};
}

// Does nothing unless this process owns the name. Clearing owner makes a second call a no-op.
void release_name(webview::App&) {
    Guard& g = guard();
    if (!g.owner || !g.connection) return;
    gobj::ErrorSlot error;  // the name goes with the connection anyway
    gobj::Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        g.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g.bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        error.out()));
    g.owner = false;
}

}  // namespace

// The callback is stored before start_guard can run, so the first handled call already sees it.
webview::Service single_instance_service(SecondInstanceCallback callback) {
    guard().callback = std::move(callback);
    webview::Service s;
    s.name = "single-instance";
    s.start = start_guard;
    s.exit = release_name;
    return s;
}

}  // namespace quenmar::app
