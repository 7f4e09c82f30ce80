/*
 * Keeps the links of the latest launch in one process-wide state guarded by a mutex. The service's
 * start hook and apply_second_launch_links both go through set_and_announce, which replaces those
 * links and emits kDeepLinkEvent. handle_deep_link_event reads that payload back and navigates the
 * main window. on_second_instance works from argv on its own, and register_deep_link_schemes
 * registers each configured scheme with the desktop.
 */
#include "app/deep_link_service.hpp"

#include <mutex>

#include "config/app_context.hpp"
#include "deep_links/deep_link.hpp"
#include "deep_links/desktop_entry.hpp"
#include "app/main_window.hpp"
#include "deep_links/program_file.hpp"
#include "events/events.hpp"

namespace quenmar::app {
namespace {

struct CurrentLinks {
    std::mutex mutex;
    std::optional<std::vector<url::Url>> links;
};

CurrentLinks& current() {
    static auto* state = new CurrentLinks();  // the bus thread may use it until the process ends
    return *state;
}

// The lock stays held while the event is emitted, so announcements keep their order.
void set_and_announce(url::Url link) {
    CurrentLinks& state = current();
    std::lock_guard lock(state.mutex);
    // The stored links are replaced by this one link, never appended to.
    state.links = std::vector<url::Url>{std::move(link)};
    events::events().emit(deep_links::kDeepLinkEvent, deep_links::deep_link_event_payload(*state.links));
}

}  // namespace

webview::Service deep_link_service() {
    webview::Service s;
    s.name = "deep-link";
    s.start = [](webview::App& app) -> Result<> {
        // When there is no such link, the current links stay as they were and start still
        // succeeds.
        if (auto link = deep_links::sole_link_argument(app.environment().args, app.context().deep_link_schemes()))
            set_and_announce(std::move(*link));
        return {};
    };
    return s;
}

Result<> register_deep_link_schemes(webview::App& app) {
    const auto& program = deep_links::program_file(app.environment().appimage);
    if (!program) return std::unexpected(program.error());
    auto applications = config::app_data_dir("applications");
    if (!applications) return std::unexpected(applications.error());
    for (const auto& scheme : app.context().deep_link_schemes()) {
        deep_links::SchemeRegistration registration{*applications, *program, app.context().product_name(), scheme};
        // Each scheme gets its own runner.
        SystemRunner runner = deep_links::entry_runner();
        // Schemes registered before the failure stay registered, and later ones are not attempted.
        if (auto done = deep_links::register_scheme(registration, runner); !done) return done;
    }
    return {};
}

Result<std::optional<std::vector<url::Url>>> current_deep_links() {
    CurrentLinks& state = current();
    std::lock_guard lock(state.mutex);
    // The caller gets a copy taken under the lock; it is nullopt until a link has been set. This
    // path never yields an error.
    return state.links;
}

void apply_second_launch_links(webview::App& app, const std::vector<std::string>& argv) {
    if (auto link = deep_links::sole_link_argument(argv, app.context().deep_link_schemes())) set_and_announce(std::move(*link));
}

void handle_deep_link_event(webview::App& app, const std::string& payload) {
    auto links = deep_links::read_deep_link_event_payload(payload);
    // A payload that cannot be read is dropped without notice.
    if (!links) return;
    if (auto target = deep_links::first_deep_link_target(*links)) navigate_main_window(app, *target);
}

void on_second_instance(webview::App& app, const std::vector<std::string>& argv, const std::string& /*cwd*/) {
    focus_main_window(app);
    // The target comes from argv directly, not from the stored links. navigate_main_window also
    // focuses the window again after loading.
    if (auto target = deep_links::second_launch_target(argv)) navigate_main_window(app, *target);
}

}  // namespace quenmar::app
