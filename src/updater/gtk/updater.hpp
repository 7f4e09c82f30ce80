#pragma once
// The updater as the shell meets it: its service entry, the announcement at start and the
// background update loop. Called on the GTK main thread.
#include <optional>

#include "common/error.hpp"
#include "webview/app.hpp"
#include "updater/state.hpp"

namespace quenmar::updater::gtk {

// "updater": reads its configuration entry when the application is built, so an endpoint that is
// not https stops the start.
webview::Service updater_service();

// Tells the user once, after a start with a new version, that the program was updated (with the
// release notes recorded for exactly this version), and rewrites the update state. The message
// box is shown later; setup does not wait for it.
void announce_applied_update(webview::App& app);

// Starts the update task on the async runtime: a cycle now, then six hours after each cycle.
void start_update_loop(webview::App& app);

// Before the process ends (the window closed, the restart of apply-update): an installation in
// progress stops at its next point where nothing is half done, or finishes, and this waits for
// that, a few seconds at most. No installation starts afterwards.
void wait_for_installation();

// The update-state file of this application.
std::optional<State> load_update_state(const webview::App& app);
Result<> save_update_state(const webview::App& app, const State& state);

}  // namespace quenmar::updater::gtk
