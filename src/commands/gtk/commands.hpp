#pragma once
// The application's own page commands, called by their bare names (not "plugin:<service>|...").
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/invoke.hpp"
#include "commands/badge.hpp"

namespace quenmar::commands::gtk {

// The command dispatcher: true for a name it carries out (the command then answers the call
// itself), false for every other name. Runs on the main thread.
bool invoke_handler(bridge::Invoke& call);

// Sets the launcher badge of desktop_id (absent clears it). The request is applied by the main
// loop in a later iteration; a missing libunity or launcher is no error.
void set_launcher_badge(std::optional<std::int64_t> value, std::string desktop_id);

}  // namespace quenmar::commands::gtk
