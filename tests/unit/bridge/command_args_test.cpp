// Typed command arguments and their error texts.
#include <gtest/gtest.h>

#include "bridge/command_args.hpp"
#include "json/json.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

// Every row must fail, and every message starts with the key and command names before saying what
// was wrong with the value.
TEST(CommandArgs, U32Texts) {
    // Integers outside 0..4294967295 are invalid values. Non-integers are invalid types, including
    // 5.0, and 18446744073709551616, which no longer fits 64 bits and arrives as a double; floats
    // are written in plain decimal. A missing key, a key in other case, or a payload that is not
    // an object all read as a missing key.
    const std::pair<const char*, std::string> rows[] = {
        {R"({"count":-1})", "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
        {R"({"count":4294967296})",
         "invalid args `count` for command `set_badge`: invalid value: integer `4294967296`, expected u32"},
        {R"({"count":-9223372036854775808})",
         "invalid args `count` for command `set_badge`: invalid value: integer `-9223372036854775808`, expected u32"},
        {R"({"count":1.5})", "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, expected u32"},
        {R"({"count":5.0})", "invalid args `count` for command `set_badge`: invalid type: floating point `5.0`, expected u32"},
        {R"({"count":1e21})",
         "invalid args `count` for command `set_badge`: invalid type: floating point `1000000000000000000000.0`, expected u32"},
        {R"({"count":18446744073709551616})",
         "invalid args `count` for command `set_badge`: invalid type: floating point `18446744073709552000.0`, expected u32"},
        {R"({"count":-0.25})", "invalid args `count` for command `set_badge`: invalid type: floating point `-0.25`, expected u32"},
        {R"({"count":"5"})", "invalid args `count` for command `set_badge`: invalid type: string \"5\", expected u32"},
        {R"({"count":"a\"b\\c\n"})",
         "invalid args `count` for command `set_badge`: invalid type: string \"a\\\"b\\\\c\\n\", expected u32"},
        {R"({"count":true})", "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected u32"},
        {R"({"count":false})", "invalid args `count` for command `set_badge`: invalid type: boolean `false`, expected u32"},
        {R"({"count":null})", "invalid args `count` for command `set_badge`: invalid type: null, expected u32"},
        {R"({"count":[1]})", "invalid args `count` for command `set_badge`: invalid type: sequence, expected u32"},
        {R"({"count":{"n":1}})", "invalid args `count` for command `set_badge`: invalid type: map, expected u32"},
        {R"({})", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        {R"({"Count":1})", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        {R"([1])", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        {R"(7)", "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
    };
    for (const auto& [args, want] : rows) {
        // The command and key names only fill the message here; the key name is also the member
        // that is looked up.
        auto n = arg_u32(Payload{json::parse(args)}, "set_badge", "count");
        ASSERT_FALSE(n) << args;
        EXPECT_EQ(n.error().message, want) << args;
    }
    // A bytes payload has no keys at all, so it gets its own message rather than the missing-key
    // one.
    auto raw = arg_u32(Payload{Bytes{1, 2}}, "set_badge", "count");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message,
              "invalid args `count` for command `set_badge`: command set_badge expected a value for key count but the "
              "IPC call used a bytes payload");
}

// Long strings are copied in runs: every character that needs an escape is found wherever it
// stands, next to plain ASCII and to bytes with the high bit set.
TEST(CommandArgs, LongStringTexts) {
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"},
        {std::string(1, '\0'), "\\0"}, {"\x01", "\\u{1}"}, {"\x1f", "\\u{1f}"}, {"\x7f", "\\u{7f}"},
        {" ", " "}, {"\xc3\xbc", "\xc3\xbc"}, {"\xff", "\xff"}, {"~", "~"},
    };
    for (const auto& [special, escaped] : specials) {
        // The positions put the special at the start, next to 8 and 16 on both sides, and at the
        // last plain slot.
        for (std::size_t at : {0, 1, 7, 8, 9, 15, 16, 39}) {
            // before and after always add up to 40 plain bytes, so the special sits at offset at;
            // with at = 9, that is 9 a's, the special, then 31 b's.
            const std::string before(at, 'a'), after(40 - at, 'b');
            const std::string text = before + special + after;
            // A string value is always the wrong type for a u32, which forces the message that
            // quotes the escaped text.
            auto n = arg_u32(Payload{json{{"count", text}}}, "set_badge", "count");
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().message, "invalid args `count` for command `set_badge`: invalid type: string \"" +
                                             before + escaped + after + "\", expected u32")
                << int(static_cast<unsigned char>(special[0])) << " at " << at;
        }
    }
}

// Both ends of the u32 range are accepted, and members other than the requested key are ignored.
TEST(CommandArgs, U32Values) {
    const std::pair<const char*, std::uint32_t> rows[] = {
        {R"({"count":0})", 0u}, {R"({"count":1})", 1u}, {R"({"count":10000})", 10000u},
        {R"({"count":4294967295})", 4294967295u}, {R"({"count":3,"extra":"ignored"})", 3u},
    };
    for (const auto& [args, want] : rows) {
        auto n = arg_u32(Payload{json::parse(args)}, "set_badge", "count");
        ASSERT_TRUE(n) << args << ": " << n.error().message;
        EXPECT_EQ(*n, want);
    }
}

// format_float never uses an exponent and always writes a fractional part, so 5.0 keeps its .0,
// negative zero keeps its sign, and 1e21 is spelled out as 22 digits plus .0.
TEST(CommandArgs, FloatsInPlainDecimal) {
    const std::pair<double, const char*> rows[] = {
        {1.5, "1.5"}, {5.0, "5.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1e-7, "0.0000001"}, {0.1, "0.1"},
        {123456.789, "123456.789"}, {1e21, "1000000000000000000000.0"}, {-2.5e-3, "-0.0025"},
        {4294967295.5, "4294967295.5"},
    };
    for (const auto& [v, want] : rows) EXPECT_EQ(quenmar::json::format_float(v), want) << v;
}

}  // namespace
