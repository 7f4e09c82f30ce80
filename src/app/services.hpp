#pragma once
#include <vector>

#include "webview/app.hpp"

namespace quenmar::lib {

// The seven services in registration order: single-instance, deep-link, opener, notification,
// window-state, updater, dialog.
std::vector<shell::Service> standard_services();
// The application's command dispatcher.
shell::CommandHandler command_dispatcher();

}  // namespace quenmar::lib
