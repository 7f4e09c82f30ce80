// The bridge's fall-back message: a message that parses is one JSON document and nothing after it
// (a NUL neither); its payload answers as one valid script literal of the same value; and an error
// goes to the console as one valid script.
#include "fuzz.hpp"
#include "script_literal.hpp"
#include "bridge/bridge.hpp"

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto message = parse_fallback_message(text);
    if (!message) {
        const std::string script = console_error_script(message.error().message);
        PROPERTY(script.starts_with("console.error(") && script.ends_with(")") && !fuzz::has_line_terminator(script),
                 "console script " + fuzz::shown(script));
        const std::string_view literal = std::string_view(script).substr(14, script.size() - 15);
        PROPERTY(!fuzz::check_json_text(literal) && literal.starts_with('"'), "console script " + fuzz::shown(script));
        return 0;
    }
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto why = fuzz::check_json_text(body);
    PROPERTY(!why, "a message that is not one JSON document parsed: " + fuzz::shown(body.substr(0, 200)) + ": " +
                       why.value_or(""));
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2)})
        PROPERTY(!parse_fallback_message(std::string(text) + tail), "a message followed by " + fuzz::shown(tail) + " parses");
    for (bool ok : {true, false}) {
        const std::string script = answer_script(Answer{ok, Payload(message->payload)}, message->callback, message->error);
        fuzz::ScriptValue value;
        auto bad = fuzz::check_answer_script(script, value);
        PROPERTY(!bad, "answer script " + fuzz::shown(script.substr(0, 400)) + ": " + bad.value_or(""));
        PROPERTY(value.id == (ok ? message->callback : message->error), "answer goes to the wrong callback");
        const auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
        PROPERTY(dump(json::parse(value.json)) == dump(message->payload), "answer script carries another value");
    }
    return 0;
}
