// A caller without the key is turned away before anything it sent is read or parsed, on both
// paths, with one key-mismatch line; a caller with the key gets the checks and texts it always got.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

// The key every context from Logged carries; request_with_key(std::string(kKey)) builds the
// right-key request, and any other text builds a mismatched one.
constexpr std::string_view kKey = "r1ght-Key.0123456789";

// Collects each (kind, line) pair that the code under test passes to the context's log, so a test
// can count lines and check their kind and text.
struct Logged {
    std::vector<std::pair<std::string, std::string>> lines;  // kind, line
    CallContext context() {
        CallContext c;
        c.invoke_key = kKey;
        // The lambda captures this, so the Logged must outlive every copy of the returned context;
        // each test keeps both in the same scope.
        c.log = [this](std::string_view kind, const std::string& line) { lines.emplace_back(kind, line); };
        return c;
    }
};

// Copies the characters of s one byte each, so an embedded NUL, as in the "NUL after the document"
// row, stays in the body.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The five headers keep a fixed order: Content-Type at 0, Shell-Callback at 1, Shell-Error at 2,
// Shell-Invoke-Key at 3 and Origin at 4. MainPathHeadChecksComeBeforeTheKey edits them by these
// indices, so reordering them breaks its rows.
HttpRequest request_with_key(std::string key, std::string content_type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/set_badge";
    r.headers = {{"Content-Type", std::move(content_type)},
                 {"Shell-Callback", "1"},
                 {"Shell-Error", "2"},
                 {"Shell-Invoke-Key", std::move(key)},
                 {"Origin", "https://app.quenmar.com"}};
    return r;
}

// (body, what the right key gets: the call, or the JSON reader's 500)
struct BodyRow {
    const char* what;
    std::string body;
    // True when the right key should reach an IncomingCall; false when it should get the same 500
    // reply that a check of the whole request gives.
    bool parses;
};
// Both the object and the empty body count as parsing. The other four fail, so with the wrong key
// they show that a broken body is never even handed over.
const BodyRow kBodies[] = {
    {"object", R"({"count":1})", true},
    {"empty", "", true},
    {"unclosed", R"({"count":1)", false},
    {"NUL after the document", std::string(R"({"count":1})") + '\0', false},
    {"nesting never closed", std::string(100000, '['), false},
    {"trailing word", R"({"count":1} x)", false},
};

TEST(KeyFirst, MainPathReadsTheBodyOnlyForTheKey) {
    for (const auto& row : kBodies) {
        // Each body is tried once with a wrong key and once with the right one, which gives twelve
        // cases.
        for (const bool right : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (right ? ", right key" : ", wrong key"));
            Logged logged;
            const CallContext context = logged.context();
            int reads = 0;
            // Counts calls to the body reader. Zero proves the wrong-key path never fetches the
            // body; one proves the right key fetches it exactly once.
            const auto read = [&] {
                ++reads;
                return bytes(row.body);
            };
            // This form gets the body only through the read callback, unlike the reference check
            // below, which gets it already placed in the request.
            auto checked = check_request(request_with_key(right ? std::string(kKey) : "wrong"), &context, read);
            if (!right) {
                EXPECT_TRUE(std::holds_alternative<KeyMismatch>(checked));
                EXPECT_EQ(reads, 0);
                ASSERT_EQ(logged.lines.size(), 1u);
                EXPECT_EQ(logged.lines[0].first, kKeyMismatchKind);
                // The mismatch line must start with the kind, then echo the received key in
                // quotes, here "wrong".
                EXPECT_TRUE(logged.lines[0].second.starts_with(std::string(kKeyMismatchKind) + "; gelen anahtar: \"wrong\""))
                    << logged.lines[0].second;
                continue;
            }
            EXPECT_EQ(reads, 1);
            EXPECT_TRUE(logged.lines.empty());
            // With the key, the same outcome as the checks without it.
            HttpRequest whole = request_with_key(std::string(kKey));
            whole.body = bytes(row.body);
            // Reference result: the same request with the body already in place, checked through
            // the other form with true as its second argument. The right-key path must match it.
            auto plain = check_request(whole, true);
            if (row.parses) {
                ASSERT_TRUE(std::holds_alternative<IncomingCall>(checked));
                // For bodies that parse, only the payloads are compared, so both paths must give
                // the same value, including for the empty body.
                EXPECT_EQ(std::get<IncomingCall>(checked).payload, std::get<IncomingCall>(plain).payload);
            } else {
                ASSERT_TRUE(std::holds_alternative<HttpReply>(checked));
                const HttpReply& reply = std::get<HttpReply>(checked);
                EXPECT_EQ(reply.status, 500);
                // A failing body must give a reply equal to the reference as a whole, not only in
                // its 500 status.
                EXPECT_EQ(reply, std::get<HttpReply>(plain));
            }
        }
    }
}

// Header checks stay before the key: their texts still reach a caller without it, and the body
// is not read for them either.
TEST(KeyFirst, MainPathHeadChecksComeBeforeTheKey) {
    // Each row breaks one header of an otherwise valid request that carries the wrong key, and
    // gives the text of the expected 500 reply. The last row removes the key header itself at
    // index 3.
    const std::pair<std::function<void(HttpRequest&)>, std::string> rows[] = {
        {[](HttpRequest& r) { r.headers[0].second = "json"; }, "unknown content type"},
        {[](HttpRequest& r) { r.headers[0].second = "text/plain"; }, "content type text/plain is not implemented"},
        {[](HttpRequest& r) { r.headers[0].second = "application/json; charset=utf-8"; },
         "content type application/json; charset=utf-8 is not implemented"},
        {[](HttpRequest& r) { r.headers[1].second = "-7"; }, "Shell callback header value must be a numeric string"},
        {[](HttpRequest& r) { r.headers[4].second = "null"; }, "Origin header is not a valid URL"},
        {[](HttpRequest& r) { r.headers.erase(r.headers.begin() + 3); }, "missing Shell-Invoke-Key header"},
    };
    for (const auto& [change, text] : rows) {
        Logged logged;
        const CallContext context = logged.context();
        HttpRequest r = request_with_key("wrong");
        change(r);
        int reads = 0;
        // The reader would return an empty body, but it must never be called, since every row
        // fails on its headers alone.
        auto checked = check_request(r, &context, [&] {
            ++reads;
            return Bytes();
        });
        ASSERT_TRUE(std::holds_alternative<HttpReply>(checked)) << text;
        EXPECT_EQ(std::get<HttpReply>(checked), text_reply(500, text));
        EXPECT_EQ(reads, 0) << text;
        // No key-mismatch line is logged, which shows the header check answered before the key was
        // compared.
        EXPECT_TRUE(logged.lines.empty()) << text;
    }
    // The web view is gone: answered before anything else.
    auto gone = check_request(request_with_key("wrong"), nullptr);
    // With nullptr in place of a context, the reply is the web view error, even though the key is
    // wrong as well.
    EXPECT_EQ(std::get<HttpReply>(gone), text_reply(500, "failed to acquire webview reference"));
}

// Puts the key member last, written without spaces; members must be nonempty, or the text starts
// with "{,". Example: bridge_message(R"("a":1)", "k") gives {"a":1,"__SHELL_INVOKE_KEY__":"k"}.
std::string bridge_message(std::string_view members, std::string_view key) {
    return "{" + std::string(members) + ",\"__SHELL_INVOKE_KEY__\":\"" + std::string(key) + "\"}";
}

TEST(KeyFirst, TailKeyReadsOnlyTheBridgesLastMember) {
    // Each row pairs a text with what tail_key must return. That is the key when the text ends in
    // exactly the bridge's form of the last member, and std::nullopt otherwise, which leaves the
    // text to fallback_key.
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {bridge_message(R"("cmd":"x","callback":1,"error":2,"payload":{})", "abc"), "abc"},
        {R"({"__SHELL_INVOKE_KEY__":"abc"})", "abc"},
        {bridge_message(R"("payload":"\"}")", ""), ""},
        // Not written by the bridge: left to the scan.
        {R"({"cmd":"x","__SHELL_INVOKE_KEY__":"a\"b"})", std::nullopt},
        {R"({"cmd":"x","__SHELL_INVOKE_KEY__":"a\\"})", std::nullopt},
        {R"({"cmd":"x","__SHELL_INVOKE_KEY__": "abc"})", std::nullopt},
        {R"({"cmd":"x","__SHELL_INVOKE_KEY__":"abc"} )", std::nullopt},
        {R"({"cmd":"x","__SHELL_INVOKE_KEY__":1})", std::nullopt},
        {R"({"cmd":"x","x__SHELL_INVOKE_KEY__":"abc"})", std::nullopt},
        {R"({"cmd":"x" "__SHELL_INVOKE_KEY__":"abc"})", std::nullopt},
        {R"("__SHELL_INVOKE_KEY__":"abc"})", std::nullopt},
        {R"("abc"})", std::nullopt},
        {"\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : rows) {
        auto got = tail_key(text);
        // The found key is converted with std::string so it can be compared with the expected
        // optional string.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << text;
    }
}

// Hand-made messages: the key found by a scan that builds no tree, with the errors the page
// console gets for texts that do not parse or have no key.
TEST(KeyFirst, ScanFindsTheTopLevelKeyOrTheError) {
    // A valid array nested 100000 levels deep, placed before the key to show that the scan passes
    // over it and still finds the member after it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Each expected result is either the key text or fail(...) with the exact message the page
    // console would get.
    const std::pair<std::string, Result<std::string>> rows[] = {
        {R"({"__SHELL_INVOKE_KEY__":"first","cmd":"x","callback":1,"error":2,"payload":{}})", "first"},
        {R"({ "cmd" : "x", "__SHELL_INVOKE_KEY__" : "sp" } )", "sp"},
        {R"({"__SHELL_INVOKE_KEY__":"a\"b\u0041"})", "a\"bA"},
        // The last member of that name counts, as in the parsed object.
        {R"({"__SHELL_INVOKE_KEY__":"one","__SHELL_INVOKE_KEY__":"two","x":1})", "two"},
        // Only a member of the top-level object is the key.
        {R"({"payload":{"__SHELL_INVOKE_KEY__":"inner"},"__SHELL_INVOKE_KEY__":"outer","x":[]})", "outer"},
        {R"({"payload":[{"__SHELL_INVOKE_KEY__":"inner"}],"x":1})", fail("missing field `__SHELL_INVOKE_KEY__`")},
        {R"({"payload":)" + deep + R"(,"__SHELL_INVOKE_KEY__":"deep","x":1})", "deep"},
        {R"({"__SHELL_INVOKE_KEY__":null,"x":1})", fail("invalid type: null, expected a string")},
        {R"({"__SHELL_INVOKE_KEY__":{"a":"b"},"x":1})", fail("invalid type: map, expected a string")},
        {R"({"__SHELL_INVOKE_KEY__":[],"x":1})", fail("invalid type: sequence, expected a string")},
        {R"({"__SHELL_INVOKE_KEY__":7,"x":1})", fail("invalid type: integer `7`, expected a string")},
        {"[1,2]", fail("invalid type: sequence, expected struct Message")},
        {"\"text\"", fail("invalid type: string \"text\", expected struct Message")},
        {std::string(R"({"__SHELL_INVOKE_KEY__":"k"})") + '\0',
         fail("parse error at byte 29: a NUL byte, which no JSON text holds")},
    };
    for (const auto& [text, want] : rows) {
        // fallback_key returns a Result: the key on success, otherwise an error whose message is
        // what gets compared.
        auto got = fallback_key(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 200) << ": "
                                                     << (got ? *got : got.error().message);
        if (want) EXPECT_EQ(*got, *want) << text.substr(0, 200);
        else EXPECT_EQ(got.error().message, want.error().message) << text.substr(0, 200);
    }
    // Texts that do not parse get the parser's own message, as a full parse would give it.
    for (const std::string& text : {std::string("{"), std::string(""), std::string(100000, '['),
                                   std::string(R"({"__SHELL_INVOKE_KEY__":"k"} x)"), std::string(R"({"a":01})")}) {
        auto got = fallback_key(text);
        ASSERT_FALSE(got) << text.substr(0, 100);
        std::string reference;
        // The reference message comes from nlohmann's own parse of the same text. These inputs
        // make it throw, so reference holds e.what(), and a text that parsed would give a dump
        // that matches no error.
        try {
            reference = json::parse(text).dump();
        } catch (const json::exception& e) {
            reference = e.what();
        }
        EXPECT_EQ(got.error().message, reference) << text.substr(0, 100);
    }
}

// A message is read for its shape only when its key matches. Otherwise the result is KeyMismatch
// with one logged line, whatever else is wrong with the message.
TEST(KeyFirst, FallbackMessageIsParsedOnlyForTheKey) {
    const std::string members = R"("cmd":"set_badge","callback":11,"error":12,"payload":{"count":1})";
    struct Row {
        const char* what;
        std::string text;
        // Message means a parsed call and no log; Console means a ConsoleError with the text in
        // console and no log; Mismatch means a KeyMismatch and exactly one log line.
        enum { Message, Console, Mismatch } want;
        // Left empty for rows that expect no console error.
        std::string console = {};
    };
    const Row rows[] = {
        {"the bridge's message", bridge_message(members, kKey), Row::Message},
        {"hand-made, key first", R"({"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(",)" + members + "}",
         Row::Message},
        {"wrong key", bridge_message(members, "wrong"), Row::Mismatch},
        {"wrong key, hand-made", R"({"__SHELL_INVOKE_KEY__":"wrong",)" + members + "}", Row::Mismatch},
        // The message's shape is looked at only for the key's holder.
        {"wrong key, bad callback", bridge_message(R"("cmd":"x","callback":-1,"error":2,"payload":{})", "wrong"),
         Row::Mismatch},
        {"wrong key, text that does not parse", bridge_message(R"("cmd":"x",)" + std::string(100000, '['), "wrong"),
         Row::Mismatch},
        {"right key, bad callback", bridge_message(R"("cmd":"x","callback":-1,"error":2,"payload":{})", kKey),
         Row::Console, "invalid value: integer `-1`, expected u32"},
        {"right key, no payload", bridge_message(R"("cmd":"x","callback":1,"error":2)", kKey), Row::Console,
         "missing field `payload`"},
        {"no key", "{" + members + "}", Row::Console, "missing field `__SHELL_INVOKE_KEY__`"},
        {"key not a text", "{" + members + R"(,"__SHELL_INVOKE_KEY__":null})", Row::Console,
         "invalid type: null, expected a string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Logged logged;
        const CallContext context = logged.context();
        // The context is passed in, and only a mismatch writes to its log; the other two outcomes
        // must leave logged.lines empty.
        auto read = read_fallback_message(row.text, context);
        switch (row.want) {
            case Row::Message: {
                ASSERT_TRUE(std::holds_alternative<FallbackMessage>(read));
                const auto& m = std::get<FallbackMessage>(read);
                EXPECT_EQ(m.cmd, "set_badge");
                // The payload is compared as parsed JSON, so member order and spacing in the
                // message do not affect the result.
                EXPECT_EQ(m.payload, json::parse(R"({"count":1})"));
                EXPECT_EQ(m.key, kKey);
                EXPECT_TRUE(logged.lines.empty());
                break;
            }
            case Row::Console:
                ASSERT_TRUE(std::holds_alternative<ConsoleError>(read));
                EXPECT_EQ(std::get<ConsoleError>(read).text, row.console);
                EXPECT_TRUE(logged.lines.empty());
                break;
            case Row::Mismatch:
                EXPECT_TRUE(std::holds_alternative<KeyMismatch>(read));
                ASSERT_EQ(logged.lines.size(), 1u);
                EXPECT_EQ(logged.lines[0].first, kKeyMismatchKind);
                // This only checks that the quoted received key appears somewhere in the line,
                // unlike the main-path test, which checks how the line starts.
                EXPECT_NE(logged.lines[0].second.find("\"wrong\""), std::string::npos) << logged.lines[0].second;
                break;
        }
    }
}

}  // namespace
