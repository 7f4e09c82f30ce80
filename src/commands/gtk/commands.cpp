// The page commands on the window shell: the retry task and the launcher badge through libunity.
#include "commands/gtk/commands.hpp"

#include <dlfcn.h>
#include <glib.h>

#include "net/probe.hpp"
#include "webview/app.hpp"
#include "webview/runtime.hpp"
#include "url/url.hpp"

namespace quenmar::commands::gtk {
namespace {

// Rejection text for a call whose label names no webview window; both commands use it.
std::string not_a_webview_window(const std::string& label) {
    return quenmar::format("webview `{}` is not in a webview window", label);
}

// libunity, looked for once per process by the first badge request.
struct Unity {
    using GetEntry = void* (*)(const char*);
    using GetInspector = void* (*)();
    using IsRunning = int (*)(void*);
    using SetProgress = void (*)(void*, double);
    using SetFlag = void (*)(void*, int);
    using SetCount = void (*)(void*, std::int64_t);

    // Each pointer is filled by dlsym in load_unity, and a Unity value is only returned when all
    // seven are non-null, so users call them without checks.
    GetEntry entry_for_desktop_id = nullptr;
    GetInspector inspector_get_default = nullptr;
    IsRunning inspector_get_unity_running = nullptr;
    SetProgress set_progress = nullptr;
    SetFlag set_progress_visible = nullptr;
    SetCount set_count = nullptr;
    SetFlag set_count_visible = nullptr;
};

// Badge state kept for the whole process: whether loading was tried, so a missing library is
// looked for only once, plus the library, its inspector and the launcher entry; the entry is
// fetched on the first request that reaches it and reused afterwards, whatever desktop_id later
// calls pass.
struct BadgeConnection {
    std::optional<std::string> desktop_id;
    std::optional<std::string> desktop_id_c;
    bool load_attempted = false;
    std::optional<Unity> library;
    void* inspector = nullptr;
    void* entry = nullptr;
};

// A function-local static built on first use; it is only touched by apply_badge, which
// set_launcher_badge posts to the main loop.
BadgeConnection& badge_connection() {
    static BadgeConnection connection;  // main thread only
    return connection;
}

// Tries the three sonames in order; the first one that exports all seven symbols wins, a library
// missing any is closed before the next is tried, and nullopt means none fit.
std::optional<Unity> load_unity() {
    for (const char* name : {"libunity.so.4", "libunity.so.6", "libunity.so.9"}) {
        void* handle = dlopen(name, RTLD_LAZY);
        if (!handle) continue;
        Unity u;
        u.entry_for_desktop_id = reinterpret_cast<Unity::GetEntry>(dlsym(handle, "unity_launcher_entry_get_for_desktop_id"));
        u.inspector_get_default = reinterpret_cast<Unity::GetInspector>(dlsym(handle, "unity_inspector_get_default"));
        u.inspector_get_unity_running =
            reinterpret_cast<Unity::IsRunning>(dlsym(handle, "unity_inspector_get_unity_running"));
        u.set_progress = reinterpret_cast<Unity::SetProgress>(dlsym(handle, "unity_launcher_entry_set_progress"));
        u.set_progress_visible =
            reinterpret_cast<Unity::SetFlag>(dlsym(handle, "unity_launcher_entry_set_progress_visible"));
        u.set_count = reinterpret_cast<Unity::SetCount>(dlsym(handle, "unity_launcher_entry_set_count"));
        u.set_count_visible = reinterpret_cast<Unity::SetFlag>(dlsym(handle, "unity_launcher_entry_set_count_visible"));
        if (u.entry_for_desktop_id && u.inspector_get_default && u.inspector_get_unity_running && u.set_progress &&
            u.set_progress_visible && u.set_count && u.set_count_visible)
            return u;  // kept loaded for the rest of the process
        dlclose(handle);
    }
    return std::nullopt;
}

void apply_badge(std::optional<std::int64_t> value, std::string desktop_id) {
    BadgeConnection& c = badge_connection();
    c.desktop_id = std::move(desktop_id);
    if (!c.load_attempted) {
        c.load_attempted = true;
        c.library = load_unity();
        if (c.library) c.inspector = c.library->inspector_get_default();
    }
    // Returns silently without a library or inspector, or when the running check gives anything
    // but 1.
    if (!c.library || !c.inspector || c.library->inspector_get_unity_running(c.inspector) != 1) return;
    // An id containing a NUL byte is replaced by the empty string, since c_str() would end the
    // text at that byte.
    c.desktop_id_c = c.desktop_id->find('\0') == std::string::npos ? *c.desktop_id : std::string();
    if (!c.entry) c.entry = c.library->entry_for_desktop_id(c.desktop_id_c->c_str());
    if (!c.entry) return;
    // An absent value sets the count to 0 and hides it; a present one, such as 42, is set and
    // shown.
    c.library->set_count(c.entry, value.value_or(0));
    c.library->set_count_visible(c.entry, value.has_value() ? 1 : 0);
}

// The window is checked before the arguments; the badge is only posted, so the call is resolved
// before the main loop applies it.
void set_badge(bridge::Invoke& call) {
    if (!webview::App::get().window(call.window_label)) {
        call.resolver->reject(not_a_webview_window(call.window_label));
        return;
    }
    auto badge = badge_from_args(call.payload);
    if (!badge) {
        call.resolver->reject(std::move(badge.error().message));
        return;
    }
    set_launcher_badge(*badge, badge_desktop_id());
    call.resolver->resolve(nullptr);
}

// The portal probe and the start URL parse run inside the spawned task; only the navigation goes
// back through post_main, which looks the window up again by label, since it may be gone by the
// time that task runs.
void retry(bridge::Invoke& call) {
    // The calling window is looked up here, on the main thread that owns the window table.
    const bool have_window = webview::App::get().window(call.window_label) != nullptr;
    webview::Runtime::get().spawn([label = call.window_label, resolver = call.resolver, have_window] {
        if (!have_window) {
            resolver->reject(not_a_webview_window(label));
            return;
        }
        if (!net::portal_reachable(std::string(net::portal_health_url))) {
            resolver->reject("ulaşılamıyor");
            return;
        }
        auto start = url::parse(net::portal_start_url);
        if (!start) {
            resolver->reject(start.error().message);
            return;
        }
        // Answered as soon as the navigation is requested; the page is replaced soon after.
        webview::Runtime::post_main([label, resolver, address = start->href()] {
            webview::Window* window = webview::App::get().window(label);
            if (!window) {
                resolver->reject("runtime error: failed to send message to the webview");
                return;
            }
            window->navigate(address);
            resolver->resolve(nullptr);
        });
    });
}

}  // namespace

// Posted so that apply_badge, and with it the badge state, runs on the main thread; the value and
// the id are captured into the task.
void set_launcher_badge(std::optional<std::int64_t> value, std::string desktop_id) {
    webview::Runtime::post_main([value, id = std::move(desktop_id)] { apply_badge(value, id); });
}

// Names are compared exactly; false tells the bridge that this handler does not take the call.
bool invoke_handler(bridge::Invoke& call) {
    if (call.command == "set_badge") {
        set_badge(call);
        return true;
    }
    if (call.command == "retry") {
        retry(call);
        return true;
    }
    return false;
}

}  // namespace quenmar::commands::gtk
