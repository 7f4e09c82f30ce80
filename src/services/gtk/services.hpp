#pragma once
// The page-facing side of the services: their page scripts and page commands. Start-up registers
// them in its order; the three built-in modules go after the services so that their scripts are
// injected last (path separators, event listener removal, drag regions).
#include <string>

#include "webview/app.hpp"

namespace quenmar::services::gtk {

// "opener": injects the link-click interceptor. Pages are granted none of its commands.
webview::Service opener_service();
// "notification": injects the Notification shim; carries out notify, request_permission and
// is_permission_granted. The desktop shows the product name as the sender.
webview::Service notification_service();
// "dialog": injects the alert/confirm shim. Pages are granted none of its commands.
webview::Service dialog_service();

// Built-in modules of the window shell.
webview::Service path_module();    // publishes the path separator and delimiter
webview::Service event_module();   // the page-side listener removal
webview::Service window_module();  // drag regions; the maximise toggle and a few window queries

// Shows a desktop notification through org.freedesktop.Notifications, from a worker of the async
// runtime; nobody waits for it and a failure is dropped.
void send_notification(std::string app_name, std::string summary, std::string body);

}  // namespace quenmar::services::gtk
