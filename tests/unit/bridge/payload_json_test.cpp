// The payload reader and writer against nlohmann's own parse and dump, which they must match
// exactly: the same value of the same kinds, or the same error text; the same written text.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bridge/payload_json.hpp"

namespace {

using nlohmann::json;
using quenmar::bridge::dump_json;
using quenmar::bridge::parse_json;

// "ok <dump>" or "error <what>", for one reader.
template <class F>
std::string outcome(F&& read) {
    try {
        json v = read();
        // The dump shows the kinds too (1 and 1.0 differ), and the strict handler any broken text.
        return "ok " + v.dump(-1, ' ', true, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return std::string("error ") + e.what();
    }
}

void expect_same_reading(const std::string& text, const std::string& label) {
    const std::string ours = outcome([&] { return parse_json(text); });
    const std::string reference = outcome([&] { return json::parse(text); });
    ASSERT_EQ(ours, reference) << label << ": " << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

void expect_same_writing(const json& value, const std::string& label) {
    ASSERT_EQ(dump_json(value), value.dump(-1, ' ', false, json::error_handler_t::replace)) << label;
}

std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += char(b);
    return s;
}

TEST(PayloadJson, ReadsWhatNlohmannReads) {
    const std::string long_text(1 << 20, 'x');
    std::vector<std::string> texts = {
        // values of every kind, nesting, space, repeated keys (the last one wins)
        R"({"count":1})", R"({"count":"5"})", "  [1, 2.5, -3, true, false, null, \"s\", {}, []]\r\n\t",
        R"({"a":{"b":[{"c":[]}]},"a2":{}})", R"({"k":1,"k":2,"j":[1],"j":{"x":0}})", "\"top\"", "0", "-0", "7",
        // numbers at and past the integer ranges, fractions and exponents
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "1e5", "1E+5", "-1.5e-3", "0.0", "1.0", "123456789012345678901234567890", "1e400",
        // escapes, surrogate pairs, NUL, raw multi-byte text, DEL
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", "\"ü€😀\x7f\"",
        R"({"\u00e7":"key"})", "\"" + long_text + "\"", "{\"count\":\"" + long_text + "\"}",
        "{\"count\":\"" + std::string(5000, 'y') + "\\n" + std::string(70000, 'z') + "\\u00e7\"}",
        // malformed: structure
        "", " ", "{", "}", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "[1 2]", R"({"a":1}x)", "[]]",
        // malformed: numbers and literals
        "01", "1.", ".5", "-", "+1", "1e", "1e+", "--1", "0x10", "tru", "nul", "trueX", "[falsey]", "NaN",
        // malformed: strings
        "\"abc", "\"a\x01b\"", "\"\t\"", "\"a\x1fnb\"", R"("\x")", R"("\u12")", R"("\u12G4")", R"("\ud800")",
        R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\ud83d\ud83d")",
        // malformed and edge UTF-8: overlong, surrogates, past U+10FFFF, cut short, a BOM
        "\"" + raw({0xC0, 0x80}) + "\"", "\"" + raw({0xC1, 0xBF}) + "\"", "\"" + raw({0xE0, 0x9F, 0x80}) + "\"",
        "\"" + raw({0xED, 0xA0, 0x80}) + "\"", "\"" + raw({0xED, 0x9F, 0xBF}) + "\"",
        "\"" + raw({0xF0, 0x8F, 0x80, 0x80}) + "\"", "\"" + raw({0xF4, 0x90, 0x80, 0x80}) + "\"",
        "\"" + raw({0xF4, 0x8F, 0xBF, 0xBF}) + "\"", "\"" + raw({0xF5, 0x80, 0x80, 0x80}) + "\"",
        "\"" + raw({0xE2, 0x82}) + "\"", "\"" + raw({0xE2, 0x82, 0xAC}), "\"" + raw({0x80}) + "\"",
        raw({0xEF, 0xBB, 0xBF}) + "[1]", raw({0xEF, 0xBB}) + "[1]", std::string("[1,\0 2]", 7),
    };
    // deeper than the one-pass reader goes: nlohmann's answer all the same
    texts.push_back(std::string(600, '[') + std::string(600, ']'));
    texts.push_back(std::string(600, '[') + std::string(599, ']'));
    for (std::size_t i = 0; i < texts.size(); ++i) expect_same_reading(texts[i], "case " + std::to_string(i));
}

TEST(PayloadJson, WritesWhatNlohmannWrites) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += char(c);
    const std::vector<json> values = {
        json("plain"), json(controls + "\"\\/\x7f"), json("ü€😀"), json(std::string(1 << 20, 'x') + "\n"),
        json::object({{"k\n", controls}, {"ü", {1, 2.5, -3, true, nullptr}}, {"", json::object()}}),
        json::array({json::array(), "a", 1e300, -0.0, 18446744073709551615ull, -9223372036854775807ll - 1}),
        // broken text: nlohmann's replacement rules apply, in strings and in keys
        json(raw({'a', 0xC0, 0x80, 'b'})), json(raw({0xED, 0xA0, 0x80})), json(raw({0xE2, 0x82})),
        json::object({{raw({0xFF}), "v"}}), json::array({"ok", raw({0xF4, 0x90, 0x80, 0x80})}),
        json(nullptr), json(true), json(0), json(2.5),
    };
    for (std::size_t i = 0; i < values.size(); ++i) expect_same_writing(values[i], "case " + std::to_string(i));
}

// Texts built from pieces that matter to a JSON reader, and values written by nlohmann then cut or
// changed at random: every one read and written the same way.
TEST(PayloadJson, RandomTextsAgree) {
    std::mt19937 rng(20261215);
    const std::vector<std::string> pieces = {
        "{", "}", "[", "]", "\"", "\\", ":", ",", " ", "\n", "0", "1", "9", "-", "+", ".", "e", "E", "true",
        "false", "null", "\\u", "d8", "DC", "00", "41", "\\n", "\\\"", "x", "ü", raw({0xC3}), raw({0xA9}),
        raw({0xED}), raw({0xA0}), raw({0xF0}), raw({0x90}), raw({0x80}), raw({0xFF}), raw({0x01}), raw({0x7F}),
        "\"k\":", "\"s\"", "aaaaaaaaaaaaaaaa"};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t n = 1 + pick(24);
        for (std::size_t k = 0; k < n; ++k) text += pieces[pick(pieces.size())];
        expect_same_reading(text, "pieces " + std::to_string(i));
    }
    std::function<json(int)> value = [&](int depth) -> json {
        switch (depth > 3 ? pick(4) : pick(7)) {
            case 0: return json(int(pick(2000)) - 1000);
            case 1: return json(double(pick(100000)) / 7.0);
            case 2: {
                std::string s;
                const std::size_t len = pick(40);
                for (std::size_t k = 0; k < len; ++k) s += pieces[pick(pieces.size())];
                return json(s);
            }
            case 3: return pick(2) ? json(true) : json(nullptr);
            case 4: {
                json a = json::array();
                for (std::size_t k = pick(5); k > 0; --k) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                json o = json::object();
                for (std::size_t k = pick(5); k > 0; --k) o[pieces[pick(pieces.size())]] = value(depth + 1);
                return o;
            }
        }
    };
    for (int i = 0; i < 5000; ++i) {
        const json v = value(0);
        expect_same_writing(v, "value " + std::to_string(i));
        std::string text = v.dump(-1, ' ', pick(2) == 0, json::error_handler_t::replace);
        expect_same_reading(text, "written " + std::to_string(i));
        if (!text.empty()) {
            std::string changed = text;
            changed[pick(changed.size())] = pieces[pick(pieces.size())][0];
            expect_same_reading(changed, "changed " + std::to_string(i));
            expect_same_reading(text.substr(0, pick(text.size())), "cut " + std::to_string(i));
        }
    }
}

}  // namespace
