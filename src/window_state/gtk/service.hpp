#pragma once
// The `window-state` service: reads the saved state at start, restores each window when it is
// created, follows its moves, resizes and close request, and writes the file when the loop ends.
#include "webview/app.hpp"

namespace quenmar::window_state::gtk {

webview::Service window_state_service();

}  // namespace quenmar::window_state::gtk
