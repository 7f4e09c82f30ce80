#pragma once
// The update badge: the apply-update item enabled and the tray image with the dot while an
// installed update waits for a restart. Any thread; failures are logged, never returned.
#include "webview/app.hpp"

namespace quenmar::updater::gtk {

void set_update_badge(webview::App& app, bool available);

}  // namespace quenmar::updater::gtk
