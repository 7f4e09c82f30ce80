/*
 * Runs the process-wide window shell: services, typed records, hooks and scripts are registered on
 * the one App first, then build() starts GTK and each service's start hook in order. run() queues
 * the setup hook and enters the GTK loop. Windows live in a map keyed by their label. Destroying
 * the last window ends the loop, and quit() then runs the services' exit hooks and the cleanups
 * before ending the process.
 */
#include "webview/app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/diagnostics.hpp"
#include "config/app_context.hpp"
#include "webview/appearance.hpp"
#include "gobj/gobj.hpp"
#include "webview/window_impl.hpp"

namespace quenmar::webview {

// The App is built on the first call; later calls return the same object.
App& App::get() {
    static auto* app = new App();  // lives until the process ends
    return *app;
}

// A replacement keeps the slot of the first registration, so start order follows first
// registration: registering A, B, then A again starts the new A before B.
void App::register_service(Service s) {
    for (auto& existing : services_)
        if (existing.name == s.name) {
            existing = std::move(s);  // a later service of the same name replaces the earlier one
            return;
        }
    services_.push_back(std::move(s));
}

Result<> App::build(int argc, char** argv, std::shared_ptr<const config::AppContext> context) {
    context_ = std::move(context);
    // The arguments as the process received them: GTK takes its own options out of a copy and
    // leaves every other argument alone (no error for unknown ones, no --help).
    env_.args.assign(argv, argv + argc);
    // GTK may rewrite argc and argv to remove its own options, so it gets a copy ending in the
    // nullptr that argv conventionally carries, while env_.args keeps the full list.
    std::vector<char*> gtk_argv(argv, argv + argc);
    gtk_argv.push_back(nullptr);
    int gtk_argc = argc;
    char** gtk_args = gtk_argv.data();
    // A display that cannot be opened is not returned as an error: the display name GDK tried is
    // logged and the process aborts.
    if (!gtk_init_check(&gtk_argc, &gtk_args)) {
        const char* display = gdk_get_display_arg_name();
        log_line(std::string("Failed to initialize gtk backend!: cannot open display: ") + (display ? display : ""));
        std::abort();
    }
    if (const char* v = std::getenv("APPIMAGE")) env_.appimage = v;
    if (const char* v = std::getenv("APPDIR")) env_.appdir = v;
    // This needs GTK's default settings, so it must come after gtk_init_check.
    follow_desktop_color_scheme();
    // Services start in vector order and the first failure returns at once, so later services
    // never start and earlier ones are not stopped here.
    for (auto& service : services_) {
        if (!service.start) continue;
        if (auto started = service.start(*this); !started)
            return failf("service {} failed to start: {}", service.name, started.error().message);
    }
    return {};
}

void App::run() {
    // The setup hook runs once the loop is running, before any window exists.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            // The lambda captures nothing and reaches the App through get(); returning
            // G_SOURCE_REMOVE makes it run only once.
            App& app = App::get();
            if (app.setup_) {
                if (auto done = app.setup_(app); !done) {
                    log_line("Failed to setup app: error encountered during setup hook: " + done.error().message);
                    std::abort();
                }
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    // gtk_main returns once window_destroyed calls gtk_main_quit; quit() never returns.
    gtk_main();
    quit();
}

Result<Window*> App::create_window(WindowSettings settings) {
    if (settings.label.empty()) return fail("window label must not be empty");
    // The label is the map key, so an empty or repeated label is refused before anything is built.
    if (windows_.contains(settings.label)) return failf("a window with the label `{}` already exists", settings.label);
    // The label is copied because `settings` is moved into the WindowImpl on the next line.
    const std::string label = settings.label;
    auto window = std::make_unique<WindowImpl>(*this, std::move(settings));
    WindowImpl* raw = window.get();
    windows_.emplace(label, std::move(window));
    // Service hooks run before the on_window_created hooks, and both run before the shell shows
    // the window.
    for (auto& service : services_)
        if (service.window_created) service.window_created(*this, *raw);
    for (auto& hook : window_hooks_) hook(*raw);
    raw->show();
    return raw;
}

Window* App::window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> out;
    // Iteration follows the map, so windows come out sorted by label.
    for (const auto& [label, window] : windows_) out.push_back(window.get());
    return out;
}

const Service* App::service(const std::string& name) const {
    for (const auto& s : services_)
        if (s.name == name) return &s;
    return nullptr;
}

void App::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Destroy the record after the signal handlers have returned.
    auto* record = it->second.release();
    windows_.erase(it);
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean { delete static_cast<WindowImpl*>(p); return G_SOURCE_REMOVE; },
                    record, nullptr);
    // quitting_ makes sure gtk_main_quit is called only once.
    if (windows_.empty() && !quitting_) {
        quitting_ = true;
        gtk_main_quit();
    }
}

// Exit hooks run in service order and cleanups in registration order; stdio is flushed by hand
// because std::_Exit flushes no buffers and runs no static destructors.
void App::quit() {
    for (auto& service : services_)
        if (service.exit) service.exit(*this);
    for (auto& cleanup : cleanups_) cleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace quenmar::webview
