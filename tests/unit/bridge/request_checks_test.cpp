// The checks of an "ipc" request, in their order, and the replies they give.
#include <gtest/gtest.h>

#include <functional>

#include "bridge/bridge.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

// Copies the characters into Bytes with no terminator added, so bytes("{}") holds two bytes and
// the NUL rows must pass an explicit length.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A request that check_request accepts, as AcceptedRequestCarriesItsParts shows. Every row below
// starts from a fresh copy and changes only what it names, so the reply it gets comes from that
// change.
HttpRequest good_request() {
    HttpRequest r;
    r.method = "POST";
    // The path is percent-encoded: %3A and %7C decode to ':' and '|', giving the command
    // plugin:notification|notify.
    r.url = "ipc://localhost/plugin%3Anotification%7Cnotify";
    r.headers = {{"Content-Type", "application/json"},
                 {"Shell-Callback", "12"},
                 {"Shell-Error", "34"},
                 {"Shell-Invoke-Key", "k3y"},
                 {"Origin", "https://app.quenmar.com"}};
    r.body = bytes(R"({"options":{"title":"t"}})");
    return r;
}

// Drops every header whose name matches exactly, case included, then appends the value if one is
// given; std::nullopt leaves the header absent. Because the match is exact, a differently cased
// name is a separate entry, which is why the case row removes the original first.
void set_header(HttpRequest& r, const std::string& name, std::optional<std::string> value) {
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
    if (value) r.headers.emplace_back(name, *value);
}

// One rejected case: the label for SCOPED_TRACE, the change made to good_request, and the status
// and plain-text body the reply must carry.
struct FailRow {
    const char* what;
    std::function<void(HttpRequest&)> change;
    int status;
    std::string body;
};

// Only the method check answers 405; every other failure is 500. The rows that change two things
// show that the first failing check wins, in the order content type parsing, key, origin,
// callback, error, body.
TEST(RequestChecks, FailuresAnswerWithTheirTextInOrder) {
    // Builds a change that sets or removes one header. Name and value are captured by copy because
    // the closure is stored in the row and run after this call returns.
    auto header = [](const char* name, std::optional<std::string> value) {
        return [=](HttpRequest& r) { set_header(r, name, value); };
    };
    // Among the callback rows, 4294967296 is one past the largest u32 and must be refused, not
    // wrapped. A JSON type with any parameter, even a charset, parses as a media type but is not
    // implemented, while a string that does not parse as type/subtype is unknown.
    const FailRow rows[] = {
        {"GET", [](HttpRequest& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed"},
        {"PUT", [](HttpRequest& r) { r.method = "PUT"; }, 405, "only POST and OPTIONS are allowed"},
        {"lower-case post", [](HttpRequest& r) { r.method = "post"; }, 405, "only POST and OPTIONS are allowed"},
        {"bad content type", header("Content-Type", "json"), 500, "unknown content type"},
        {"content type without subtype", header("Content-Type", "application/"), 500, "unknown content type"},
        {"missing key", header("Shell-Invoke-Key", std::nullopt), 500, "missing Shell-Invoke-Key header"},
        {"key not text", header("Shell-Invoke-Key", "k\xc3\xbc"), 500, "Shell invoke key header value must be a string"},
        {"key with a control byte", header("Shell-Invoke-Key", "k\x01"), 500,
         "Shell invoke key header value must be a string"},
        {"missing origin", header("Origin", std::nullopt), 500, "missing Origin header"},
        {"origin not text", header("Origin", "https://\xc3\xa9.com"), 500, "Origin header value must be a string"},
        {"opaque origin", header("Origin", "null"), 500, "Origin header is not a valid URL"},
        {"missing callback", header("Shell-Callback", std::nullopt), 500, "missing Shell-Callback header"},
        {"callback not text", header("Shell-Callback", "7\x7f"), 500, "Shell callback header value must be a string"},
        {"negative callback", header("Shell-Callback", "-7"), 500, "Shell callback header value must be a numeric string"},
        {"callback 7a", header("Shell-Callback", "7a"), 500, "Shell callback header value must be a numeric string"},
        {"callback above u32", header("Shell-Callback", "4294967296"), 500,
         "Shell callback header value must be a numeric string"},
        {"callback empty", header("Shell-Callback", ""), 500, "Shell callback header value must be a numeric string"},
        {"callback only a plus", header("Shell-Callback", "+"), 500, "Shell callback header value must be a numeric string"},
        {"callback with blanks", header("Shell-Callback", " 7"), 500, "Shell callback header value must be a numeric string"},
        {"missing error", header("Shell-Error", std::nullopt), 500, "missing Shell-Error header"},
        {"error not text", header("Shell-Error", "\x80"), 500, "Shell error header value must be a string"},
        {"error two plus signs", header("Shell-Error", "++1"), 500, "Shell error header value must be a numeric string"},
        {"json with parameters", header("Content-Type", "application/json; charset=utf-8"), 500,
         "content type application/json; charset=utf-8 is not implemented"},
        {"text body", header("Content-Type", "text/plain"), 500, "content type text/plain is not implemented"},
        // Earlier steps win over later ones.
        {"content type before key",
         [](HttpRequest& r) {
             set_header(r, "Content-Type", "???");
             set_header(r, "Shell-Invoke-Key", std::nullopt);
         },
         500, "unknown content type"},
        {"key before origin",
         [](HttpRequest& r) {
             set_header(r, "Shell-Invoke-Key", std::nullopt);
             set_header(r, "Origin", std::nullopt);
         },
         500, "missing Shell-Invoke-Key header"},
        {"origin before callback",
         [](HttpRequest& r) {
             // Both values are bad, and the origin's error is the one reported.
             set_header(r, "Origin", "nope");
             set_header(r, "Shell-Callback", "x");
         },
         500, "Origin header is not a valid URL"},
        {"callback before error",
         [](HttpRequest& r) {
             set_header(r, "Shell-Callback", std::nullopt);
             set_header(r, "Shell-Error", std::nullopt);
         },
         500, "missing Shell-Callback header"},
        // The JSON library alone would stop at a NUL and take the document before it.
        {"a NUL after the JSON body", [](HttpRequest& r) { r.body = bytes(std::string("{}\0{\"x\":1}", 10)); }, 500,
         "parse error at byte 3: a NUL byte, which no JSON text holds"},
        {"a NUL at the end of the JSON body", [](HttpRequest& r) { r.body.push_back(0); }, 500,
         "parse error at byte 26: a NUL byte, which no JSON text holds"},
        {"error before body",
         [](HttpRequest& r) {
             // "-1" breaks the decimal rule while "{" would be a parse error; the header's reply
             // shows the body is parsed last.
             set_header(r, "Shell-Error", "-1");
             r.body = bytes("{");
         },
         500, "Shell error header value must be a numeric string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own fresh request, so no change carries over to the next row.
        HttpRequest r = good_request();
        row.change(r);
        // true lets the request past the check that, given false, answers "failed to acquire
        // webview reference", as the next test shows.
        auto out = check_request(r, true);
        // Stops this row before std::get could throw, if the request was accepted instead.
        ASSERT_TRUE(std::holds_alternative<HttpReply>(out));
        const auto& reply = std::get<HttpReply>(out);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.body);
        // Every failure reply is plain text, whatever the check that produced it.
        EXPECT_EQ(find_header(reply.headers, "Content-Type"), "text/plain");
        // A page on another origin can read the text only with this header.
        EXPECT_EQ(find_header(reply.headers, "Access-Control-Allow-Origin"), "*");
    }
}

// With false and no headers at all, the reply names the webview, not a missing header. With false
// and GET it is 405, so the method check comes first of all.
TEST(RequestChecks, MethodIsCheckedBeforeTheWebViewAndTheWebViewBeforeTheHeaders) {
    HttpRequest r = good_request();
    r.headers.clear();
    auto gone = check_request(r, false);
    ASSERT_TRUE(std::holds_alternative<HttpReply>(gone));
    EXPECT_EQ(std::get<HttpReply>(gone).status, 500);
    EXPECT_EQ(std::get<HttpReply>(gone).body, "failed to acquire webview reference");

    r.method = "GET";
    auto wrong = check_request(r, false);
    EXPECT_EQ(std::get<HttpReply>(wrong).status, 405);
}

// An OPTIONS request with no URL, headers or body, and false for the webview, still gets 200 with
// an empty body, so it is answered before the method, webview and header checks.
TEST(RequestChecks, OptionsIsAnsweredWithoutChecks) {
    HttpRequest r;
    r.method = "OPTIONS";
    auto out = check_request(r, false);
    ASSERT_TRUE(std::holds_alternative<HttpReply>(out));
    const auto& reply = std::get<HttpReply>(out);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    // Allowing every request header lets a preflight pass for the Shell-* headers a page sends.
    EXPECT_EQ(find_header(reply.headers, "Access-Control-Allow-Headers"), "*");
}

TEST(RequestChecks, AcceptedRequestCarriesItsParts) {
    HttpRequest r = good_request();
    // An unknown header is passed on in call.headers, and is looked up below by its lower-case
    // name.
    set_header(r, "X-Extra", "yes");
    auto out = check_request(r, true);
    ASSERT_TRUE(std::holds_alternative<IncomingCall>(out));
    const auto& call = std::get<IncomingCall>(out);
    // The URL path, percent-decoded, is the command.
    EXPECT_EQ(call.command, "plugin:notification|notify");
    EXPECT_EQ(call.callback, 12u);
    EXPECT_EQ(call.error, 34u);
    EXPECT_EQ(call.key, "k3y");
    // The origin is kept as a parsed URL, whose href gains the trailing slash of an empty path.
    EXPECT_EQ(call.origin.href(), "https://app.quenmar.com/");
    // An application/json body becomes a parsed json value in the payload variant.
    EXPECT_EQ(std::get<json>(call.payload), json::parse(R"({"options":{"title":"t"}})"));
    EXPECT_EQ(call.headers.at("x-extra"), "yes");
}

// Every row must be accepted; its check then looks at one part of the IncomingCall.
TEST(RequestChecks, NumbersAndBodies) {
    struct Row {
        const char* what;
        std::function<void(HttpRequest&)> change;
        std::function<void(const IncomingCall&)> check;
    };
    // Accepted variants: a leading plus, and leading zeros (0004294967295 is still the largest
    // u32), header names in any case, an empty JSON body read as {}, and a JSON type in any case.
    // With no content type, or with one that is not valid text, the body stays raw Bytes. An %FF
    // in the path is not UTF-8 and becomes U+FFFD.
    const Row rows[] = {
        {"callback +7 is 7", [](HttpRequest& r) { set_header(r, "Shell-Callback", "+7"); },
         [](const IncomingCall& c) { EXPECT_EQ(c.callback, 7u); }},
        {"leading zeros", [](HttpRequest& r) { set_header(r, "Shell-Error", "0004294967295"); },
         [](const IncomingCall& c) { EXPECT_EQ(c.error, 4294967295u); }},
        {"header names in any case", [](HttpRequest& r) {
             // Removed first, since set_header only matches names exactly; the lower-case copy
             // alone must still be found.
             set_header(r, "Shell-Callback", std::nullopt);
             set_header(r, "shell-callback", "9");
         },
         [](const IncomingCall& c) { EXPECT_EQ(c.callback, 9u); }},
        {"empty JSON body is an empty object", [](HttpRequest& r) { r.body.clear(); },
         [](const IncomingCall& c) { EXPECT_EQ(std::get<json>(c.payload), json::object()); }},
        {"JSON media type in upper case", [](HttpRequest& r) { set_header(r, "Content-Type", "Application/JSON"); },
         [](const IncomingCall& c) { EXPECT_TRUE(std::holds_alternative<json>(c.payload)); }},
        {"no content type keeps bytes", [](HttpRequest& r) { set_header(r, "Content-Type", std::nullopt); },
         [](const IncomingCall& c) { EXPECT_EQ(std::get<Bytes>(c.payload), bytes(R"({"options":{"title":"t"}})")); }},
        {"content type that is not text keeps bytes",
         [](HttpRequest& r) { set_header(r, "Content-Type", "application/json\xff"); },
         [](const IncomingCall& c) { EXPECT_TRUE(std::holds_alternative<Bytes>(c.payload)); }},
        {"octet-stream keeps bytes", [](HttpRequest& r) {
             set_header(r, "Content-Type", "application/octet-stream");
             // Bytes 0 and 255 show the body is kept as it is, with no text check.
             r.body = Bytes{0, 1, 255};
         },
         [](const IncomingCall& c) { EXPECT_EQ(std::get<Bytes>(c.payload), (Bytes{0, 1, 255})); }},
        {"command percent-decoded", [](HttpRequest& r) { r.url = "ipc://localhost/set_badge"; },
         [](const IncomingCall& c) { EXPECT_EQ(c.command, "set_badge"); }},
        {"invalid UTF-8 in the name is replaced", [](HttpRequest& r) { r.url = "ipc://localhost/a%FFb"; },
         [](const IncomingCall& c) { EXPECT_EQ(c.command, "a\xEF\xBF\xBD" "b"); }},
        {"plugin without bar", [](HttpRequest& r) { r.url = "ipc://localhost/plugin%3Aapp"; },
         [](const IncomingCall& c) { EXPECT_EQ(c.command, "plugin:app"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HttpRequest r = good_request();
        row.change(r);
        auto out = check_request(r, true);
        // The streamed body is built only when the assertion fails. At that point out holds an
        // HttpReply, so the std::get there cannot throw.
        ASSERT_TRUE(std::holds_alternative<IncomingCall>(out))
            << std::get<HttpReply>(out).body;
        row.check(std::get<IncomingCall>(out));
    }
}

// Only "parse error" is required in the text, so the reader's own wording and position may vary.
TEST(RequestChecks, BadJsonFailsWithTheReadersMessage) {
    HttpRequest r = good_request();
    r.body = bytes("{\"count\": ");
    auto out = check_request(r, true);
    ASSERT_TRUE(std::holds_alternative<HttpReply>(out));
    const auto& reply = std::get<HttpReply>(out);
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("parse error"), std::string::npos) << reply.body;
}

// The rule is an optional plus, then one or more ASCII digits, with a value up to 4294967295. A
// minus (even on zero), blanks, a decimal point, an exponent and a 0x prefix are all refused, and
// an overflow of 20 digits is refused, not wrapped.
TEST(RequestChecks, DecimalRule) {
    const std::pair<const char*, std::optional<std::uint32_t>> rows[] = {
        {"0", 0u}, {"+0", 0u}, {"7", 7u}, {"+7", 7u}, {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-0", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt}, {"1.0", std::nullopt},
        {"1e3", std::nullopt}, {"0x10", std::nullopt}, {"7 ", std::nullopt},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(parse_u32_decimal(text), want) << text;
}

TEST(RequestChecks, MediaTypes) {
    // The essence is type/subtype.
    EXPECT_EQ(parse_media_type("application/json")->essence(), "application/json");
    // Blanks around the text and around ';' are skipped, and a quoted parameter value is stored
    // without its quotes.
    EXPECT_EQ(parse_media_type("  Text/Plain ; charset=\"utf-8\" ")->parameters.at(0),
              (std::pair<std::string, std::string>{"charset", "utf-8"}));
    EXPECT_EQ(parse_media_type("multipart/form-data; boundary=a-b")->parameters.size(), 1u);
    // Refused: an empty type or subtype, a blank inside either, a parameter without '=', without a
    // value or without a name, and an unclosed quote.
    for (const char* bad : {"", "json", "/json", "application/", "a b/c", "a/b; x", "a/b; x=", "a/b; x=\"open",
                            "a/b c", "a/b;=v"})
        EXPECT_FALSE(parse_media_type(bad).has_value()) << bad;
}

// Both outcomes answer 200; success or refusal is told by Shell-Response, which
// Access-Control-Expose-Headers makes readable to a page on another origin.
TEST(Replies, AnswerOfTheMainPath) {
    auto ok = answer_reply(Answer{true, json(nullptr)});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "null");
    EXPECT_EQ(find_header(ok.headers, "Shell-Response"), "ok");
    EXPECT_EQ(find_header(ok.headers, "Content-Type"), "application/json");
    EXPECT_EQ(find_header(ok.headers, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(find_header(ok.headers, "Access-Control-Expose-Headers"), "Shell-Response");

    // A refusal's text is sent as a JSON string, quotes included.
    auto refused = answer_reply(Answer{false, json("Command retry not allowed by ACL")});
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body, "\"Command retry not allowed by ACL\"");
    EXPECT_EQ(find_header(refused.headers, "Shell-Response"), "error");
    EXPECT_EQ(find_header(refused.headers, "Content-Type"), "application/json");

    // A Bytes answer goes out raw, typed application/octet-stream.
    auto raw = answer_reply(Answer{true, Bytes{1, 0, 2}});
    // The explicit length keeps the embedded zero byte in the expected string.
    EXPECT_EQ(raw.body, std::string("\x01\x00\x02", 3));
    EXPECT_EQ(find_header(raw.headers, "Content-Type"), "application/octet-stream");

    // Text that is not valid UTF-8 is replaced, not thrown over.
    auto bad = answer_reply(Answer{false, json(std::string("a\xff"))});
    // EF BF BD is U+FFFD in UTF-8, so the bad byte 0xff becomes one replacement character inside
    // the JSON string.
    EXPECT_EQ(bad.body, "\"a\xEF\xBF\xBD\"");
}

}  // namespace
