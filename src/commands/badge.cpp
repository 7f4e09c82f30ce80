// The badge rules of `set_badge`.
#include <algorithm>

#include "commands/badge.hpp"
#include "quenmar/build_config.hpp"
#include "bridge/command_args.hpp"

namespace quenmar::commands {

std::string badge_desktop_id() { return std::string(build::package_name) + ".desktop"; }

// Zero clears the badge; any other count is capped at kBadgeMax, so 42 gives 42 and 12000 gives
// 9999.
std::optional<std::int64_t> badge_for_count(std::uint32_t count) {
    if (count == 0) return std::nullopt;
    return std::min<std::int64_t>(count, kBadgeMax);
}

// A failure to read `count` is passed on unchanged, its text meant for the page; otherwise the
// count goes through badge_for_count.
Result<std::optional<std::int64_t>> badge_from_args(const bridge::Payload& args) {
    auto count = bridge::arg_u32(args, "set_badge", "count");
    if (!count) return std::unexpected(std::move(count.error()));
    return badge_for_count(*count);
}

}  // namespace quenmar::commands
