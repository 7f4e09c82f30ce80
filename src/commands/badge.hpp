#pragma once
// The launcher badge that `set_badge` asks for: its argument rule and its bound.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/invoke.hpp"
#include "common/error.hpp"

namespace quenmar::commands {

// The desktop id of the launcher entry the badge belongs to: "{}.desktop" with the package name of
// config/app.json ("Quenmar.desktop"), the entry the packages install.
std::string badge_desktop_id();
// The largest number the badge shows.
inline constexpr std::int64_t kBadgeMax = 9999;

// The badge for a count: none for 0, else at most 9999.
std::optional<std::int64_t> badge_for_count(std::uint32_t count);
// The badge `set_badge` asks for, from the call's arguments; the error text goes to the page.
Result<std::optional<std::int64_t>> badge_from_args(const bridge::Payload& args);

}  // namespace quenmar::commands
