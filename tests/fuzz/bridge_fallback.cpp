// The bridge's fall-back message: a message that parses is one JSON document and nothing after it
// (a NUL neither); its payload answers as one valid script literal of the same value; and an error
// goes to the console as one valid script. The key read before the parse is the message's own, and
// the handler parses only for the key's holder.
#include "fuzz.hpp"
#include "script_literal.hpp"
#include "bridge/bridge.hpp"

using namespace quenmar;
using namespace quenmar::bridge;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto message = parse_fallback_message(text);

    // The key read before the message is parsed: the message's own key whenever it parses; for a
    // text that does not parse, the parser's message unless the text ends as the bridge writes the key.
    auto key = fallback_key(text);
    if (message) {
        PROPERTY(key && *key == message->key, "the key read first is not the message's: " + fuzz::shown(key ? *key : key.error().message));
    } else if (!key && !text.contains('\0')) {
        std::string parser;
        try {
            (void)json::parse(text).is_null();
        } catch (const json::exception& e) {
            parser = e.what();
        }
        PROPERTY(parser.empty() || key.error().message == parser,
                 "a scan error that is not the parser's: " + fuzz::shown(key.error().message));
    }
    // The handler's reading: the key first, the message only for its holder.
    for (const bool right : {true, false}) {
        const std::string expected = key ? *key + (right ? "" : "x") : "k";
        std::size_t lines = 0;
        CallContext context;
        context.invoke_key = expected;
        context.log = [&](std::string_view, const std::string&) { ++lines; };
        auto read = read_fallback_message(text, context);
        if (!key) {
            PROPERTY(std::holds_alternative<ConsoleError>(read) && std::get<ConsoleError>(read).text == key.error().message,
                     "a text without a readable key was not reported with its error");
        } else if (!right) {
            PROPERTY(std::holds_alternative<KeyMismatch>(read) && lines == 1, "a wrong key was not turned away with one line");
        } else if (message) {
            PROPERTY(std::holds_alternative<FallbackMessage>(read) && std::get<FallbackMessage>(read).payload == message->payload,
                     "a message with the key was not read as parsed");
        } else {
            PROPERTY(std::holds_alternative<ConsoleError>(read) && std::get<ConsoleError>(read).text == message.error().message,
                     "a text with the key that does not parse was not reported with the parser's error");
        }
        PROPERTY(right || !key || lines == 1, "lines for a wrong key");
    }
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
