#pragma once
#include <vector>

#include "webview/app.hpp"

namespace quenmar::lib {

// The services and the built-in modules with page scripts, in registration order (the order of
// start-up and of the page scripts).
std::vector<shell::Service> standard_services();
// The application's command dispatcher.
shell::CommandHandler command_dispatcher();

}  // namespace quenmar::lib
