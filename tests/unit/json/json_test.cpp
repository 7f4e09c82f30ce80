// The strict reader: what it accepts, what it refuses, and what it keeps of the document.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace {

using namespace quenmar;
using json::Kind;

// The whole text passed over by the one-value-at-a-time reader.
Result<> skim(std::string_view text) {
    // The reader passes over one complete value and then must reach the end, so it refuses the
    // same trailing text that parse_strict refuses.
    json::Reader reader(text);
    if (auto ok = reader.skip(); !ok) return ok;
    return reader.finish();
}

// Every row has to be refused by the tree parser and by the value-by-value reader.
TEST(JsonStrict, Refused) {
    const std::pair<std::string, const char*> rows[] = {
        {"", "empty input"},
        {"   ", "only whitespace"},
        {"{} x", "text after the value"},
        {"{}{}", "a second value"},
        {std::string("{}\0", 3), "a NUL after the value"},
        {std::string("[1]\0[2]", 7), "a NUL and a second value"},
        {"\xEF\xBB\xBF{}", "byte order mark"},
        {"{\"a\":1,}", "trailing comma in an object"},
        {"[1,]", "trailing comma in a list"},
        {"{a:1}", "unquoted key"},
        {"{'a':1}", "single quotes"},
        {"{\"a\" 1}", "missing colon"},
        {"{\"a\":1 \"b\":2}", "missing comma"},
        {"// c\n{}", "comment"},
        {"[01]", "leading zero"},
        {"[-]", "lone minus"},
        {"[1.]", "fraction without digits"},
        {"[.5]", "fraction without integer part"},
        {"[1e]", "exponent without digits"},
        {"[+1]", "plus sign"},
        {"[NaN]", "NaN"},
        {"[Infinity]", "Infinity"},
        {"[tru]", "cut literal"},
        {"[True]", "capitalised literal"},
        {"[\"a\tb\"]", "raw tab in a string"},
        {"[\"a\nb\"]", "raw line break in a string"},
        {"[\"\\x41\"]", "unknown escape"},
        {"[\"\\u12\"]", "short \\u escape"},
        {"[\"\\uD800\"]", "lone leading surrogate"},
        {"[\"\\uD800\\u0041\"]", "leading surrogate without trailing one"},
        {"[\"\\uDC00\"]", "lone trailing surrogate"},
        {"[\"abc", "unterminated string"},
        {"[1", "unterminated list"},
        {"{\"a\":1", "unterminated object"},
        {"[\"\xC0\x80\"]", "overlong UTF-8"},
        {"[\"\xE0\x80\xAF\"]", "overlong three-byte UTF-8"},
        {"[\"\xED\xA0\x80\"]", "UTF-8 encoded surrogate"},
        {"[\"\xF4\x90\x80\x80\"]", "beyond U+10FFFF"},
        {"[\"\xF5\x80\x80\x80\"]", "invalid lead byte"},
        {"[\"\xC3\"]", "cut sequence"},
        {"[\"\x80\"]", "lone continuation byte"},
        {"[\"\xFF\"]", "0xFF"},
        {"{\"\xC3(\":1}", "invalid UTF-8 in a key"},
    };
    for (const auto& [text, why] : rows) {
        auto v = json::parse_strict(text);
        EXPECT_FALSE(v) << why;
        EXPECT_FALSE(skim(text)) << why << ": the value-by-value reader takes it";
    }
}

TEST(JsonStrict, ErrorNamesThePlace) {
    auto v = json::parse_strict("{\n  \"a\": 1,\n}");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "key must be a string at line 3 column 1");
}

// The escape decoder says what is wrong and leaves the place at the fault.
TEST(JsonStrict, EscapeErrorsNameThePlace) {
    const std::pair<const char*, const char*> rows[] = {
        {"[\"\\x41\"]", "invalid escape at line 1 column 4"},
        {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
        {"[\"\\", "EOF while parsing a string at line 1 column 4"},
        {"[\"\\u00", "EOF while parsing a string at line 1 column 5"},
        {"[\"\\uD800\"]", "lone leading surrogate in hex escape at line 1 column 9"},
        {"[\"\\uD800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 15"},
        {"[\"\\uD800\\u00\"]", "invalid escape at line 1 column 13"},
        {"[\"\\uD800\\uZ\"]", "EOF while parsing a string at line 1 column 11"},
        {"[\"\\uDC00\"]", "lone trailing surrogate in hex escape at line 1 column 9"},
    };
    for (const auto& [text, message] : rows) {
        auto v = json::parse_strict(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().message, message) << text;
    }
}

// Whitespace around the value and a top-level scalar are both accepted, and DEL may stand raw
// inside a string.
TEST(JsonStrict, Accepted) {
    const std::pair<std::string, const char*> rows[] = {
        {" \t\r\n{} \t\r\n", "whitespace around the value"},
        {"0", "a bare number"},
        {"-0", "minus zero"},
        {"[1.5e-3, 2E+2, -0.0]", "fractions and exponents"},
        {"[true,false,null]", "literals"},
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "every short escape"},
        {"[\"\\ud83d\\ude00\"]", "surrogate pair"},
        {"[\"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]", "two- to four-byte UTF-8"},
        {"\"\x7f\"", "DEL in a string"},
    };
    for (const auto& [text, why] : rows) {
        auto v = json::parse_strict(text);
        EXPECT_TRUE(v) << why << ": " << (v ? "" : v.error().message);
        auto skimmed = skim(text);
        EXPECT_TRUE(skimmed) << why << ": " << (skimmed ? "" : skimmed.error().message);
    }
}

// A file's reader walks the document in order, takes the values it knows and passes over the rest,
// however deep, without a tree.
TEST(JsonReader, WalksKnownValuesAndSkipsTheRest) {
    // The value is a million arrays deep, past the tree parser's nesting bound, yet the reader
    // skips it without building anything.
    std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const std::string text = R"( {"a": "x", "deep": )" + deep + R"(, "b": [1, null, {"c": true}], "e": {}} )";
    json::Reader r(text);
    // peek, next_key, next_item and scalar each return a result, and value_or picks a fallback
    // that differs from the expected value, so an error fails the check.
    ASSERT_EQ(r.peek().value_or(Kind::Null), Kind::Object);
    ASSERT_TRUE(r.enter());
    // next_key gives the next key, or std::nullopt when the object closes.
    EXPECT_EQ(r.next_key().value_or(std::nullopt), "a");
    EXPECT_EQ(r.scalar().value_or(json::Value{}).text, "x");
    EXPECT_EQ(r.next_key().value_or(std::nullopt), "deep");
    ASSERT_TRUE(r.skip());
    EXPECT_EQ(r.next_key().value_or(std::nullopt), "b");
    ASSERT_TRUE(r.enter());
    // next_item is true while another element follows, and false once the array closes.
    EXPECT_TRUE(r.next_item().value_or(false));
    EXPECT_EQ(r.scalar().value_or(json::Value{}).text, "1");
    EXPECT_TRUE(r.next_item().value_or(false));
    EXPECT_EQ(r.peek().value_or(Kind::Number), Kind::Null);
    // A finish that fails while containers are still open does not stop the walk, which goes on
    // from the same place.
    EXPECT_FALSE(r.finish()) << "the array and the object are still open";
    ASSERT_TRUE(r.skip());
    EXPECT_TRUE(r.next_item().value_or(false));
    // A scalar call on an object fails and leaves the object in place, so the skip that follows
    // passes over it.
    EXPECT_FALSE(r.scalar()) << "an object is no scalar";
    ASSERT_TRUE(r.skip());
    // false closes the array b and returns the walk to the enclosing object.
    EXPECT_EQ(r.next_item(), false);
    EXPECT_EQ(r.next_key().value_or(std::nullopt), "e");
    ASSERT_TRUE(r.enter());
    // The first std::nullopt closes the empty object e, and the second closes the outer object.
    EXPECT_EQ(r.next_key(), std::nullopt) << "an empty object";
    EXPECT_EQ(r.next_key(), std::nullopt);
    // Only trailing whitespace remains, so finish succeeds.
    EXPECT_TRUE(r.finish());
    EXPECT_FALSE(json::parse_strict(deep)) << "the tree reader keeps its nesting bound";
}

// Each misstep names its place, as the tree reader's errors do.
TEST(JsonReader, Errors) {
    struct Row {
        std::string text;
        std::string error;
    };
    // A column past the text marks the end of input, so in [[[1]] column 7 is one past the last
    // character.
    const Row rows[] = {
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1,\n}", "key must be a string at line 2 column 1"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[[[1]]", "EOF while parsing a list at line 1 column 7"},
        {"[1] x", "trailing characters at line 1 column 5"},
    };
    for (const auto& r : rows) {
        auto got = skim(r.text);
        ASSERT_FALSE(got) << r.text;
        EXPECT_EQ(got.error().message, r.error) << r.text;
    }
    // Nothing has been entered yet, so there is no open container for next_key or next_item to
    // read from.
    json::Reader r("[1]");
    EXPECT_FALSE(r.next_key()) << "no object open";
    EXPECT_FALSE(r.next_item()) << "no array open";
}

// The default bound allows 128 levels of nesting and refuses 129. The first ParseLimits field sets
// that bound.
TEST(JsonStrict, NestingLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse_strict(nested(128)));
    EXPECT_FALSE(json::parse_strict(nested(129)));
    // Far deeper than any stack would allow if it recursed on.
    EXPECT_FALSE(json::parse_strict(std::string(1'000'000, '[')));
    std::string objects;
    for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
    // Nesting through objects counts toward the same bound as nesting through arrays.
    EXPECT_FALSE(json::parse_strict(objects));
    EXPECT_TRUE(json::parse_strict(nested(3), json::ParseLimits{3}));
    EXPECT_FALSE(json::parse_strict(nested(4), json::ParseLimits{3}));
}

// The second ParseLimits field caps the number of values. In {"a":[1,2],"b":null} the object, the
// array, 1, 2 and null make 5, and the keys are not counted.
TEST(JsonStrict, ValueLimit) {
    // Scalars, arrays and objects count; keys do not. Each document holds five values.
    const json::ParseLimits five{128, 5};
    for (const char* text : {R"({"a":[1,2],"b":null})", "[[[[[]]]]]", R"(["a","b",{"k":"v"}])"}) {
        auto v = json::parse_strict(text, five);
        EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message);
        auto tighter = json::parse_strict(text, json::ParseLimits{128, 4});
        ASSERT_FALSE(tighter) << text;
        // Only the start of the message is fixed; the rest may add detail.
        EXPECT_TRUE(tighter.error().message.starts_with("too many values")) << tighter.error().message;
    }
    // Each text holds one value more than its counterpart above, so six is over the cap of five.
    for (const char* text : {R"({"a":[1,2],"b":null,"c":0})", "[[[[[[]]]]]]", R"(["a","b",{"k":"v"},1])"})
        EXPECT_FALSE(json::parse_strict(text, five)) << text;
    // 0: no bound.
    std::string many = "[0";
    for (int i = 0; i < 100'000; ++i) many += ",0";
    // 100,001 numbers in one array pass when the cap is 0.
    EXPECT_TRUE(json::parse_strict(many + "]", json::ParseLimits{128, 0}));
}

// members keeps keys in document order and keeps repeated keys as separate entries, unlike the
// settings reader, which refuses a repeated download_dir.
TEST(JsonStrict, KeepsDocumentOrderAndRepeatedKeys) {
    auto v = json::parse_strict(R"({"b":1,"a":{"x":[true,null]},"b":"two"})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->kind, Kind::Object);
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[1].key, "a");
    EXPECT_EQ(v->members[2].key, "b");
    EXPECT_EQ(v->members[2].value.kind, Kind::String);
    EXPECT_EQ(v->members[2].value.text, "two");
    // The first member of the object a is x, holding the two-element array.
    const auto& inner = v->members[1].value.members.at(0).value;
    ASSERT_EQ(inner.kind, Kind::Array);
    ASSERT_EQ(inner.items.size(), 2u);
    EXPECT_TRUE(inner.items[0].boolean);
    EXPECT_EQ(inner.items[1].kind, Kind::Null);
}

TEST(JsonStrict, DecodesStrings) {
    auto v = json::parse_strict(R"(["a\u00e9\ud83d\ude00\u0000\/"])");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->items.at(0).text, std::string("a\xC3\xA9\xF0\x9F\x98\x80", 7) + std::string(1, '\0') + "/");
}

// A number keeps its text exactly as written. integral is false whenever there is a fraction or an
// exponent, even for 1.0 and 1e2. as_int64 and as_uint64 give std::nullopt for a value outside
// their range, and as_uint64 does so for any negative value; -0 gives 0 for both.
TEST(JsonStrict, Numbers) {
    struct Row {
        const char* text;
        bool integral;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
    };
    const Row rows[] = {
        {"0", true, 0, 0u},
        {"-0", true, 0, 0u},
        {"42", true, 42, 42u},
        {"-7", true, -7, std::nullopt},
        {"9223372036854775807", true, INT64_MAX, 9223372036854775807u},
        {"9223372036854775808", true, std::nullopt, 9223372036854775808u},
        {"-9223372036854775808", true, INT64_MIN, std::nullopt},
        {"-9223372036854775809", true, std::nullopt, std::nullopt},
        {"18446744073709551615", true, std::nullopt, UINT64_MAX},
        {"18446744073709551616", true, std::nullopt, std::nullopt},
        {"1.0", false, std::nullopt, std::nullopt},
        {"1e2", false, std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        auto v = json::parse_strict(r.text);
        ASSERT_TRUE(v) << r.text;
        ASSERT_EQ(v->kind, Kind::Number);
        EXPECT_EQ(v->text, r.text);
        EXPECT_EQ(v->integral, r.integral) << r.text;
        EXPECT_EQ(v->as_int64(), r.i64) << r.text;
        EXPECT_EQ(v->as_uint64(), r.u64) << r.text;
    }
}

// quote escapes only the quote, the backslash and bytes below 0x20. A slash, DEL and UTF-8 stay
// raw. Each quoted form also parses back to the original string.
TEST(JsonQuote, Escapes) {
    const std::pair<std::string, std::string> rows[] = {
        {"main", "\"main\""},
        {"", "\"\""},
        {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f\xC3\xA7", "\"\x7f\xC3\xA7\""},
    };
    for (const auto& [in, want] : rows) {
        EXPECT_EQ(json::quote(in), want);
        auto back = json::parse_strict(want);
        ASSERT_TRUE(back) << want;
        EXPECT_EQ(back->text, in);
    }
}

}  // namespace
