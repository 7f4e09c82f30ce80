// The fall-back path: parsing the posted message, and the script that carries an answer back.
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

// A message with every field. The ids reach the u32 maximum, the header name X-A is looked up as
// x-a, and the flag is read from inside options.
TEST(FallbackMessage, FullMessage) {
    auto m = parse_fallback_message(R"({"cmd":"set_badge","callback":1,"error":4294967295,"payload":{"count":3},
        "options":{"headers":{"X-A":"b"},"customProtocolIpcBlocked":true},"__SHELL_INVOKE_KEY__":"abc"})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->cmd, "set_badge");
    EXPECT_EQ(m->callback, 1u);
    EXPECT_EQ(m->error, 4294967295u);
    EXPECT_EQ(m->payload, json::parse(R"({"count":3})"));
    EXPECT_EQ(m->headers.at("x-a"), "b");
    EXPECT_TRUE(m->custom_protocol_ipc_blocked);
    EXPECT_EQ(m->key, "abc");
}

// options may be absent, which leaves no headers and the flag false. A null payload is kept as
// null, unlike a missing payload, which is rejected.
TEST(FallbackMessage, OptionsMayBeLeftOut) {
    auto m = parse_fallback_message(R"({"cmd":"retry","callback":0,"error":2,"payload":null,"__SHELL_INVOKE_KEY__":"k"})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_TRUE(m->payload.is_null());
    EXPECT_FALSE(m->custom_protocol_ipc_blocked);
    EXPECT_TRUE(m->headers.empty());
}

// Writes open depth times, then inner, then close depth times, so nested(2, "[", "x", "]") gives
// [[x]]. reserve sizes the string once for the 100,000-level inputs.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += inner;
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

// cmd must bring its own trailing comma, and an empty cmd leaves the cmd member out of the message
// entirely.
std::string message_with_cmd(std::string_view cmd) {
    return "{" + std::string(cmd) + R"("callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})";
}

// A command that is not a text is named as JavaScript's String() names what JSON.parse makes of
// it, as the main path's URL would name it; the access decision then judges that name. Arrays as
// deep as a page likes are named without a stack frame per level.
TEST(FallbackMessage, CommandThatIsNotATextIsNamedAsStringNamesIt) {
    // Each of these is a little over 200,000 bytes; a parser that recursed once per level would
    // run out of a small stack.
    const std::string deep_array = nested(100000, "[", R"("set_badge")", "]");
    const std::string deep_object = nested(100000, R"({"a":)", "1", "}");
    // Numbers follow JavaScript's number-to-text rule: plain digits below 1e21, exponent form from
    // 1e21 up and below 1e-6, -0 as 0, and integers past 2^53 rounded to a double, so
    // 9007199254740993 gives ...992. Arrays join their elements with commas, null and empty arrays
    // give empty text, and objects give [object Object].
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"("set_badge")", "set_badge"},
        {R"(["set_badge"])", "set_badge"},
        {R"([[["set_badge"]]])", "set_badge"},
        {R"(["plugin:notification","notify"])", "plugin:notification,notify"},
        {R"([1,null,[true,"x"],{},[]])", "1,,true,x,[object Object],"},
        {"[null]", ""},
        {"[]", ""},
        {"[[],[]]", ","},
        {"{}", "[object Object]"},
        {R"({"a":{"b":[1]},"valueOf":2})", "[object Object]"},
        {"5", "5"},
        {"-1.5", "-1.5"},
        {"1.0", "1"},
        {"-0", "0"},
        {"-0.0", "0"},
        {"1E+2", "100"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"123456789012345678901", "123456789012345680000"},
        {"12345678901234567890", "12345678901234567000"},
        {"9007199254740993", "9007199254740992"},
        {"-9223372036854775808", "-9223372036854776000"},
        {"0.1", "0.1"},
        {"123.456", "123.456"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"1.5e-10", "1.5e-10"},
        {"2.5e+25", "2.5e+25"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"5e-324", "5e-324"},
        {"[0.5,-2e-7,1e300]", "0.5,-2e-7,1e+300"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {deep_array, "set_badge"},
        {deep_object, "[object Object]"},
        {"[" + deep_object + "," + deep_array + ",null]", "[object Object],set_badge,"},
    };
    // Only the parsing runs on the small stack; the results are kept here and checked after it
    // returns.
    std::vector<Result<FallbackMessage>> parsed;
    quenmar::testing::on_small_stack([&] {
        for (const auto& [cmd, name] : rows) parsed.push_back(parse_fallback_message(message_with_cmd(R"("cmd":)" + cmd + ",")));
        // This last message has no cmd member at all.
        parsed.push_back(parse_fallback_message(message_with_cmd("")));
    });
    // The + 1 is the message without a cmd member.
    ASSERT_EQ(parsed.size(), rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& m = parsed[i];
        // The deep rows are over 200,000 bytes long, so only their first 60 characters go into
        // failure messages.
        const std::string shown = rows[i].first.substr(0, 60);
        ASSERT_TRUE(m) << shown << ": " << m.error().message;
        EXPECT_EQ(m->cmd, rows[i].second) << shown;
        EXPECT_EQ(m->error, 2u) << shown;
        EXPECT_EQ(m->key, "k") << shown;
    }
    ASSERT_TRUE(parsed.back());
    EXPECT_EQ(parsed.back()->cmd, "undefined");  // no member: what String(undefined) gives
}

// String() throws on an object with a member `toString` (no JSON value is a function, and the
// object's own valueOf gives no text): such a message names no command and does not parse.
TEST(FallbackMessage, CommandThatStringCannotNameIsNoMessage) {
    // A toString member makes the whole message fail, whether the object is the command itself or
    // sits inside nested arrays.
    for (const char* cmd : {R"({"toString":{}})", R"({"toString":"set_badge"})", R"([1,[{"toString":null}]])"}) {
        auto m = parse_fallback_message(message_with_cmd(R"("cmd":)" + std::string(cmd) + ","));
        ASSERT_FALSE(m) << cmd;
        EXPECT_TRUE(m.error().message.starts_with("invalid value: ")) << m.error().message;
        EXPECT_NE(m.error().message.find("expected a command name"), std::string::npos) << m.error().message;
    }
}

// Each row spoils one field, and the error states the missing field, or the type found and the
// type expected. The last row shows that a top-level array is not accepted as a message.
TEST(FallbackMessage, Rejections) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"cmd":"x","error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})", "missing field `callback`"},
        {R"({"cmd":"x","callback":-1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"cmd":"x","callback":1.5,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"cmd":"x","callback":1,"error":"2","payload":{},"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type: string \"2\", expected u32"},
        {R"({"cmd":"x","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `payload`"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{"headers":{"a":1}},"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":{},"options":{"customProtocolIpcBlocked":"yes"},"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":{}})", "missing field `__SHELL_INVOKE_KEY__`"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":null})",
         "invalid type: null, expected a string"},
        {R"([1,2])", "invalid type: sequence, expected struct Message"},
    };
    for (const auto& [text, want] : rows) {
        auto m = parse_fallback_message(text);
        ASSERT_FALSE(m) << text;
        EXPECT_EQ(m.error().message, want) << text;
    }
    // Malformed JSON gives the library's parse error text.
    auto syntax = parse_fallback_message("{not json");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().message.find("parse error"), std::string::npos);
    // The JSON library alone would stop at a NUL and take the message before it.
    const std::string good = R"({"cmd":"x","callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})";
    ASSERT_TRUE(parse_fallback_message(good));
    // good is 74 bytes, so the NUL is its 75th byte counting from one. A NUL is refused whether or
    // not anything follows it.
    for (const std::string& text : {good + '\0', good + '\0' + R"({"cmd":"other"})"}) {
        auto nul = parse_fallback_message(text);
        ASSERT_FALSE(nul);
        EXPECT_EQ(nul.error().message, "parse error at byte 75: a NUL byte, which no JSON text holds");
    }
}

// Reads a JavaScript single-quoted string literal the way a script engine would; fails on anything
// that would end the literal or the line early.
std::optional<std::string> read_js_literal(std::string_view s) {
    // The quote at each end is required and stripped. An unescaped quote, CR, LF, or the UTF-8
    // bytes of U+2028 or U+2029 inside cause a failure, since each would end the literal or the
    // line.
    if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'' || c == '\n' || c == '\r') return std::nullopt;
        // i + 2 < s.size() makes sure both continuation bytes exist before they are read.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
            return std::nullopt;
        if (c != '\\') {
            out += char(c);
            continue;
        }
        // A backslash as the last character escapes nothing and fails.
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                // The four hex digits must sit at i+1..i+4, so i + 4 has to be a valid index.
                if (i + 4 >= s.size()) return std::nullopt;
                const auto cp = std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16);
                // Skips the four digits; the loop's ++i then moves past the last one.
                i += 4;
                if (cp == 0x2028) out += "\xE2\x80\xA8";
                else if (cp == 0x2029) out += "\xE2\x80\xA9";
                else return std::nullopt;  // the escaper writes no other \u escapes
                break;
            }
            // Any other escape, for example \t or \x, fails.
            default: return std::nullopt;
        }
    }
    return out;
}

// The value text inlined into the script, decoded back to the JSON value it stands for.
json evaluate_inline(const std::string& expr) {
    // Accepts two forms. JSON.parse('...') must have a literal that reads back and then parses as
    // JSON. Bare JSON text must hold no raw newline, U+2028 or U+2029 before it is parsed.
    constexpr std::string_view prefix = "JSON.parse(";
    if (expr.starts_with(prefix) && expr.ends_with(")")) {
        auto literal = read_js_literal(std::string_view(expr).substr(prefix.size(), expr.size() - prefix.size() - 1));
        if (!literal) {
            // Records a failure without stopping the test. It returns null, so the comparison that
            // follows also fails unless null was expected.
            ADD_FAILURE() << "not a safe literal: " << expr.substr(0, 200);
            return nullptr;
        }
        return json::parse(*literal);
    }
    for (unsigned char c : expr) EXPECT_NE(c, '\n');
    EXPECT_EQ(expr.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(expr.find("\xE2\x80\xA9"), std::string::npos);
    return json::parse(expr);
}

// Holds both quote kinds, a backslash, a backslash before a quote, LF, CR, both separators, an
// HTML end tag and a comment opener.
const std::string kNasty = "quote ' double \" backslash \\ \\' line\nreturn\r sep\xE2\x80\xA8para\xE2\x80\xA9 </script><!-- end";

// Small values are their own JSON text, and bytes become a JSON array of numbers.
TEST(InlineAnswers, SmallValuesGoAsJsonText) {
    EXPECT_EQ(inline_value(json(nullptr)), "null");
    EXPECT_EQ(inline_value(json(true)), "true");
    EXPECT_EQ(inline_value(json("ulaşılamıyor")), "\"ulaşılamıyor\"");
    EXPECT_EQ(inline_value(json::parse(R"({"a":[1,2]})")), R"({"a":[1,2]})");
    EXPECT_EQ(inline_value(Bytes{0, 7, 255}), "[0,7,255]");
    // Line and paragraph separators go as escapes, never raw.
    EXPECT_EQ(inline_value(json("a\xE2\x80\xA8" "b\xE2\x80\xA9")), R"("a\u2028b\u2029")");
    // The round trip shows that the inlined text decodes back to exactly the same string.
    EXPECT_EQ(evaluate_inline(inline_value(json(kNasty))), json(kNasty));
}

TEST(InlineAnswers, ScriptEndTagNeedsNothingInEvaluatedScript) {
    // The script is evaluated, never parsed as HTML, so "</script>" stays as it is.
    EXPECT_EQ(inline_value(json("</script>")), "\"</script>\"");
}

TEST(InlineAnswers, LargeObjectsAndArraysGoThroughJsonParse) {
    json big = json::object();
    big["text"] = kNasty;
    big["pad"] = std::string(kInlineJsonLimit, 'x');
    const std::string expr = inline_value(big);
    ASSERT_TRUE(expr.starts_with("JSON.parse('")) << expr.substr(0, 40);
    EXPECT_EQ(evaluate_inline(expr), big);

    json list = json::array();
    for (int i = 0; i < 3000; ++i) list.push_back("it's \\ " + std::to_string(i));
    const std::string list_expr = inline_value(list);
    ASSERT_TRUE(list_expr.starts_with("JSON.parse('"));
    EXPECT_EQ(evaluate_inline(list_expr), list);

    Bytes raw(6000, 200);
    const std::string raw_expr = inline_value(raw);
    ASSERT_TRUE(raw_expr.starts_with("JSON.parse('"));
    EXPECT_EQ(evaluate_inline(raw_expr).size(), 6000u);
}

TEST(InlineAnswers, TheLimitIsOnTheJsonText) {
    // {"p":"xxx..."} is 8 bytes plus the padding.
    json at_limit = {{"p", std::string(kInlineJsonLimit - 8, 'x')}};
    ASSERT_EQ(at_limit.dump().size(), kInlineJsonLimit);
    EXPECT_FALSE(inline_value(at_limit).starts_with("JSON.parse("));
    json over = {{"p", std::string(kInlineJsonLimit - 7, 'x')}};
    EXPECT_TRUE(inline_value(over).starts_with("JSON.parse("));
    // A long string is not an object or array: it stays JSON text however long.
    EXPECT_FALSE(inline_value(json(std::string(50000, 'y'))).starts_with("JSON.parse("));
}

// The quote, backslash, LF, CR and both separators are escaped, and read_js_literal gets kNasty
// back unchanged.
TEST(InlineAnswers, SingleQuotedLiteral) {
    EXPECT_EQ(js_single_quoted("it's"), R"('it\'s')");
    EXPECT_EQ(js_single_quoted("a\\b"), R"('a\\b')");
    EXPECT_EQ(js_single_quoted("l\nr\r"), R"('l\nr\r')");
    EXPECT_EQ(js_single_quoted("\xE2\x80\xA8\xE2\x80\xA9"), R"('\u2028\u2029')");
    EXPECT_EQ(read_js_literal(js_single_quoted(kNasty)), kNasty);
}

// A resolved answer calls the first id and a rejection the second. Ids are written as plain
// decimals up to the u32 maximum.
TEST(InlineAnswers, AnswerScriptPicksTheId) {
    EXPECT_EQ(answer_script(Answer{true, json(nullptr)}, 11, 22), "window.__SHELL_INTERNALS__.runCallback(11, null)");
    EXPECT_EQ(answer_script(Answer{false, json("Command show not found")}, 11, 22),
              "window.__SHELL_INTERNALS__.runCallback(22, \"Command show not found\")");
    EXPECT_EQ(answer_script(Answer{true, Bytes{1}}, 4294967295u, 0),
              "window.__SHELL_INTERNALS__.runCallback(4294967295, [1])");
}

// The text goes in as a JSON string, so its quotes and newline are escaped the way JSON escapes
// them.
TEST(InlineAnswers, ConsoleErrorCarriesTheTextAsJson) {
    EXPECT_EQ(console_error_script("bad \"x\"\n"), R"(console.error("bad \"x\"\n"))");
}

}  // namespace
