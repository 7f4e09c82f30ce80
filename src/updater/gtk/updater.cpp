/*
 * Wires the updater into the webview app. It provides a service whose start only validates the
 * configuration and whose exit waits on the installation gate, the announcement at start, and the
 * background loop. The loop's CycleOps closures reach the app through a raw pointer. Update state
 * is read and written under the app's identifier, and an unreadable state is logged and handed on
 * as absent. Every check and install builds a new HTTP client from the process environment, with a
 * user agent that names the running version.
 */
#include "updater/gtk/updater.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "config/app_context.hpp"
#include "webview/runtime.hpp"
#include "services/gtk/services.hpp"
#include "updater/announce.hpp"
#include "updater/gtk/badge.hpp"
#include "updater/check.hpp"
#include "updater/cycle.hpp"
#include "updater/gtk/message_box.hpp"
#include "package_kind/package_kind.hpp"
#include "common/process.hpp"
#include "updater/quit_gate.hpp"

namespace quenmar::updater::gtk {

using updater::load_update_state;
using updater::save_update_state;
namespace {

// With the 300-second stall limit, http_get aborts a transfer that stays below one byte per second
// for that long.
HttpSettings client_settings(const webview::App& app) {
    return HttpSettings{env::process_env(), "quenmar-updater/" + app.context().package.version.to_string(),
                        std::chrono::seconds(300)};
}

}  // namespace

webview::Service updater_service() {
    webview::Service s;
    s.name = "updater";
    s.start = [](webview::App& app) -> Result<> {
        // The parsed configuration is discarded; only a failure matters here, and it fails the
        // start.
        auto config = read_updater_config(app.context().plugin_config("updater"));
        if (!config) return std::unexpected(config.error());
        return {};
    };
    s.exit = [](webview::App&) { wait_for_installation(); };
    return s;
}

// Whether the wait completed or ran out is ignored, and exit goes on either way.
void wait_for_installation() { (void)installation_gate().stop_and_wait(kQuitWaitLimit); }

std::optional<State> load_update_state(const webview::App& app) {
    auto loaded = load_update_state(app.context().identifier());
    if (loaded) return std::move(*loaded);
    // On a read error the caller receives nullopt, the same as when no state exists.
    log_line("updater: durum okunamadı: " + loaded.error().message +
               "; varsayılan değerler kullanılıyor, dosyanın üzerine yazılmayacak");
    return std::nullopt;
}

Result<> save_update_state(const webview::App& app, const State& state) {
    return save_update_state(app.context().identifier(), state);
}

void announce_applied_update(webview::App& app) {
    const std::string current = app.context().package.version.to_string();
    // The state is saved before the notice is queued, so saving does not depend on the box ever
    // being closed.
    Announcement decision = decide_announcement(current, load_update_state(app));
    if (auto saved = save_update_state(app, decision.new_state); !saved)
        log_line("updater: durum yazılamadı: " + saved.error().message);
    if (!decision.notice) return;
    // The box is awaited on the blocking pool, so setup returns at once; displayable keeps a NUL
    // in the notes from cutting the toolkit's text short.
    webview::Runtime::get().spawn_blocking([notice = std::move(*decision.notice)] {
        post_update_notice_task(displayable(notice.title), displayable(notice.body));
    });
}

void start_update_loop(webview::App& app) {
    webview::App* a = &app;  // the application outlives every task
    auto ops = std::make_shared<CycleOps>();
    // Each cycle rebuilds the Updater from the current configuration, the package version and
    // kind, and the AppImage setting.
    ops->build_updater = [a] {
        return build_updater(a->context().plugin_config("updater"), a->context().package.version,
                             package_kind_from(package_kind::compiled_package_kind()), a->environment().appimage);
    };
    ops->check_for_update = [a](const Updater& updater) {
        return check_for_update(updater, http_client(client_settings(*a)));
    };
    // A new SystemRunner is made for each install and lives only for this call.
    ops->fetch_and_install_update = [a](const AvailableUpdate& update) {
        SystemRunner runner;
        return fetch_and_install_update(update, http_client(client_settings(*a)), runner);
    };
    ops->load_state = [a] { return load_update_state(*a); };
    ops->save_state = [a](const State& state) { return save_update_state(*a, state); };
    ops->log = log_line;
    ops->notify = [a](const std::string& title, const std::string& body) {
        services::gtk::send_notification(a->context().product_name(), title, body);
    };
    ops->set_badge = [a](bool available) { set_update_badge(*a, available); };
    // spawn and spawn_blocking both go through the global runtime; the sleep is the monotonic wait
    // from the cycle code.
    LoopRuntime runtime{
        [](std::function<void()> task) { webview::Runtime::get().spawn(std::move(task)); },
        [](std::function<void()> task) { webview::Runtime::get().spawn_blocking(std::move(task)); },
        update_wait_task,
    };
    spawn_update_loop(std::move(ops), std::move(runtime));
}

}  // namespace quenmar::updater::gtk
