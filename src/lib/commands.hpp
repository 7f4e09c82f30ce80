#pragma once
// The application's own page commands: `retry` (the offline page) and `set_badge` (portal pages).
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "shell/invoke.hpp"

namespace quenmar::lib {

// The command dispatcher: true for "retry" and "set_badge" (which then answer the call
// themselves), false for every other name. Runs on the main thread.
bool invoke_handler(shell::Invoke& call);

// The launcher entry the badge belongs to: the package name and ".desktop".
inline constexpr const char* kBadgeDesktopId = "Quenmar.desktop";
// The largest number the badge shows.
inline constexpr std::int64_t kBadgeMax = 9999;

// The badge for a count: none for 0, else at most 9999.
std::optional<std::int64_t> badge_for_count(std::uint32_t count);
// The badge `set_badge` asks for, from the call's arguments; the error text goes to the page.
Result<std::optional<std::int64_t>> badge_from_args(const shell::Payload& args);

// Sets the launcher badge of desktop_id (absent clears it). The request is applied by the main
// loop in a later iteration; a missing libunity or launcher is no error.
void set_launcher_badge(std::optional<std::int64_t> value, std::string desktop_id);

}  // namespace quenmar::lib
