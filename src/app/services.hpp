#pragma once
#include <vector>

#include "webview/app.hpp"

namespace quenmar::app {

// The services and the built-in modules with page scripts, in registration order (the order of
// start-up and of the page scripts).
std::vector<webview::Service> standard_services();
// The application's command dispatcher.
bridge::CommandHandler command_dispatcher();

}  // namespace quenmar::app
