#pragma once
// The update badge: the apply-update item enabled and the tray image with the dot while an
// installed update waits for a restart. Any thread; failures are logged, never returned.
#include "webview/app.hpp"

namespace quenmar::updater {

void set_update_badge(shell::App& app, bool available);

}  // namespace quenmar::updater
