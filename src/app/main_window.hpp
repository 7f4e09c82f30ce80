#pragma once
// Bringing the main window forward and opening an address in it, from any thread: each step is a
// request posted to the main thread, and a main window that is gone makes it do nothing.
#include "webview/app.hpp"
#include "url/url.hpp"

namespace quenmar::app {

// Show, un-minimise, set focus.
void focus_main_window(webview::App& app);
// Loads target in the main window's web view, then focus_main_window.
void navigate_main_window(webview::App& app, const url::Url& target);

}  // namespace quenmar::app
