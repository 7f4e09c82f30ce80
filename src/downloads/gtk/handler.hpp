#pragma once
// The main window's download hook: saves each download into the folder picked once, under a free
// name, reveals it in the file manager and notifies; without a folder it asks for one.
#include "webview/app.hpp"

namespace quenmar::downloads::gtk {

// Runs on the main thread for both events of every download of the window.
bool handle_download_event(webview::App& app, webview::Window& window, webview::DownloadInfo& event);

// The hook for WindowSettings::download, holding the application.
webview::DownloadHook download_hook(webview::App& app);

}  // namespace quenmar::downloads::gtk
