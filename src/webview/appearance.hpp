#pragma once

namespace quenmar::webview {

// Reads the desktop's colour-scheme preference from the desktop portal and follows its changes,
// so that pages see prefers-color-scheme: dark when the desktop prefers dark. Without a portal the
// toolkit's own setting stays. Call on the main thread after GTK is initialised.
void follow_desktop_color_scheme();

// Portal value -> whether to prefer dark (1 = prefer dark, 0 = no preference, 2 = prefer light).
constexpr bool prefers_dark(unsigned value) { return value == 1; }

}  // namespace quenmar::webview
