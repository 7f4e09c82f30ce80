#pragma once
// Checks a script that answers a fall-back call: exactly
// "window.__SHELL_INTERNALS__.runCallback(<id>, <value>)", where <value> is one JSON text, or
// JSON.parse('<one single-quoted string literal>') of one; no raw line terminator anywhere (an
// older script grammar ends a line at U+2028 and U+2029). Gives the value's JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::fuzz {

struct ScriptValue {
    std::uint32_t id = 0;
    std::string json;     // the value's JSON text
    bool via_parse = false;  // JSON.parse('...')
};

// The reason the script is not of that form, or the value.
std::optional<std::string> check_answer_script(std::string_view script, ScriptValue& out);
// One JSON document and nothing else (deeply nested documents allowed); the reason when not.
std::optional<std::string> check_json_text(std::string_view text);
// No raw LF, CR, U+2028 or U+2029.
bool has_line_terminator(std::string_view text);

}  // namespace quenmar::fuzz
