// set_badge: the count rules and the texts a page gets for bad arguments.
#include <gtest/gtest.h>

#include "commands/badge.hpp"

namespace {

using namespace quenmar;
using nlohmann::json;

// 0 clears the badge (std::nullopt), and 1 to 9999 pass through. Anything larger, up to the u32
// maximum, is shown as 9999. Keys other than count are ignored.
TEST(SetBadge, CountRules) {
    const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
        {R"({"count":0})", std::nullopt},        {R"({"count":1})", 1},
        {R"({"count":9998})", 9998},             {R"({"count":9999})", 9999},
        {R"({"count":10000})", 9999},            {R"({"count":4294967295})", 9999},
        {R"({"count":7,"other":[1,2]})", 7},
    };
    for (const auto& [args, want] : rows) {
        // Each case is parsed JSON wrapped in a Payload; a failure prints its message before
        // stopping.
        auto badge = commands::badge_from_args(bridge::Payload{json::parse(args)});
        ASSERT_TRUE(badge) << args << ": " << badge.error().message;
        EXPECT_EQ(*badge, want) << args;
    }
}

TEST(SetBadge, TheLauncherEntryOfThePackages) { EXPECT_EQ(commands::badge_desktop_id(), "Quenmar.desktop"); }

// Every message names the key and command first. Values that are negative or beyond u32 are
// refused before the clamp to 9999 applies. Other JSON types report their type, and a payload that
// is not an object counts as missing the key.
TEST(SetBadge, ArgumentErrors) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"count":-1})", "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
        {R"({"count":4294967296})",
         "invalid args `count` for command `set_badge`: invalid value: integer `4294967296`, expected u32"},
        {R"({"count":1.5})", "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, expected u32"},
        {R"({"count":"5"})", "invalid args `count` for command `set_badge`: invalid type: string \"5\", expected u32"},
        {R"({"count":true})", "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected u32"},
        {R"({"count":null})", "invalid args `count` for command `set_badge`: invalid type: null, expected u32"},
        {R"({})", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        {R"("5")", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
    };
    for (const auto& [args, want] : rows) {
        auto badge = commands::badge_from_args(bridge::Payload{json::parse(args)});
        ASSERT_FALSE(badge) << args;
        EXPECT_EQ(badge.error().message, want);
    }
    // A raw Bytes payload has no key to read, and gets its own message.
    auto raw = commands::badge_from_args(bridge::Payload{bridge::Bytes{5}});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message,
              "invalid args `count` for command `set_badge`: command set_badge expected a value for key count but the IPC "
              "call used a bytes payload");
}

}  // namespace
