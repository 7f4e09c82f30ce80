// The bridge's request checks: "method NUL url NUL headers NUL body", headers one "name: value" a
// line. A request is answered at once with a text reply, or passes as a call carrying exactly what
// its headers said; a JSON body passes only when it is one JSON document and nothing after it (a NUL
// neither). Whatever a call's payload is, the script that answers it is one valid script literal of
// the same value. Compared with the key first, a caller with the key gets the same outcome, and one
// without it has its body never read.
#include "fuzz.hpp"
#include "script_literal.hpp"
#include "bridge/bridge.hpp"

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

namespace {

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void check_answer(const Payload& payload, bool ok, std::uint32_t callback, std::uint32_t error) {
    const std::string script = answer_script(Answer{ok, payload}, callback, error);
    fuzz::ScriptValue value;
    auto why = fuzz::check_answer_script(script, value);
    PROPERTY(!why, "answer script " + fuzz::shown(script.substr(0, 400)) + ": " + why.value_or(""));
    PROPERTY(value.id == (ok ? callback : error), "answer goes to the wrong callback");
    json expected;
    if (const auto* bytes = std::get_if<Bytes>(&payload)) {
        expected = json::array();
        for (auto b : *bytes) expected.push_back(b);
    } else {
        expected = std::get<json>(payload);
    }
    PROPERTY(dump(json::parse(value.json)) == dump(expected), "answer script carries another value");
    const bool large = (expected.is_array() || expected.is_object()) && dump(expected).size() > kInlineJsonLimit;
    PROPERTY(value.via_parse == large, "JSON.parse used for a value of " + std::to_string(dump(expected).size()) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    HttpRequest request;
    request.method = std::string(f[0]);
    request.url = std::string(f[1]);
    for (std::string_view rest = f[2]; !rest.empty();) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body.assign(f[3].begin(), f[3].end());
    const bool have_webview = !request.method.starts_with("POST ") ;

    auto checked = check_request(request, have_webview);

    // The program's order: the key compared once the head has passed, the body read only for a
    // caller with it. With the header's own key the outcome is the same; with another, the request
    // is turned away (or answered for its head), one line is logged, and its body is never read.
    const std::optional<std::string> header_key = find_header(request.headers, "Shell-Invoke-Key");
    for (const bool right : {true, false}) {
        const std::string key = header_key ? *header_key + (right ? "" : "x") : "k";
        std::size_t lines = 0, reads = 0;
        CallContext context;
        context.invoke_key = key;
        context.log = [&](std::string_view kind, const std::string&) {
            PROPERTY(kind == kKeyMismatchKind, "a line of another kind");
            ++lines;
        };
        auto keyed = check_request(request, have_webview ? &context : nullptr, [&] {
            ++reads;
            return request.body;
        });
        if (std::holds_alternative<KeyMismatch>(keyed)) {
            PROPERTY(!right && reads == 0 && lines == 1, "a key mismatch for the right key, or its body read");
            PROPERTY(std::holds_alternative<IncomingCall>(checked) ||
                         std::get<HttpReply>(checked).status == 500,
                     "a key mismatch for a request answered before its key");
            continue;
        }
        PROPERTY(lines == 0, "a line for a request that was not turned away");
        if (auto* reply = std::get_if<HttpReply>(&keyed)) {
            PROPERTY(std::holds_alternative<HttpReply>(checked) && *reply == std::get<HttpReply>(checked),
                     "another reply with the key compared first");
            PROPERTY(right || reads == 0, "a body read for a caller without the key");
        } else {
            PROPERTY(right && std::holds_alternative<IncomingCall>(checked) &&
                         std::get<IncomingCall>(keyed).payload == std::get<IncomingCall>(checked).payload,
                     "another call with the key compared first");
        }
    }
    if (auto* reply = std::get_if<HttpReply>(&checked)) {
        PROPERTY(reply->status == 200 || reply->status == 405 || reply->status == 500,
                 "reply status " + std::to_string(reply->status));
        PROPERTY(find_header(reply->headers, "Access-Control-Allow-Origin") == std::optional<std::string>("*"),
                 "a reply the page cannot read");
        return 0;
    }
    const IncomingCall& call = std::get<IncomingCall>(checked);
    PROPERTY(request.method == "POST" && have_webview, "a call from method " + fuzz::shown(request.method));
    PROPERTY(find_header(request.headers, "Shell-Invoke-Key") == call.key, "the call's key is not the header's");
    auto origin = url::parse(*find_header(request.headers, "Origin"));
    PROPERTY(origin && *origin == call.origin, "the call's origin is not the header's");
    PROPERTY(parse_u32_decimal(*find_header(request.headers, "Shell-Callback")) == call.callback &&
                 parse_u32_decimal(*find_header(request.headers, "Shell-Error")) == call.error,
             "the call's ids are not the headers'");
    if (std::holds_alternative<json>(call.payload) && !request.body.empty()) {
        std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
        if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
        auto why = fuzz::check_json_text(body);
        PROPERTY(!why, "a JSON body that is not one document passed: " + fuzz::shown(body.substr(0, 200)) + ": " +
                           why.value_or(""));
    }
    check_answer(call.payload, true, call.callback, call.error);
    check_answer(call.payload, false, call.callback, call.error);
    return 0;
}
