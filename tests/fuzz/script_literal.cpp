/*
 * Checks the text of a script that hands a value back to a callback and extracts that value's JSON
 * text. check_answer_script peels the fixed call prefix, a decimal id and ", " off the front and
 * one ")" off the back. It then either unwraps a JSON.parse('...') literal through single_quoted,
 * which decodes its escapes, or takes the rest as the value itself. The value must pass
 * check_json_text. Every check gives the reason for a failure or nullopt for a pass, and out is
 * filled as parsing goes, so after a failure it may hold partial values.
 */
#include "script_literal.hpp"

#include "json/json.hpp"

namespace quenmar::fuzz {

bool has_line_terminator(std::string_view text) {
    // The two three-byte sequences are the UTF-8 encodings of U+2028 and U+2029.
    return text.find_first_of("\r\n") != std::string_view::npos ||
           text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

std::optional<std::string> check_json_text(std::string_view text) {
    json::ParseLimits limits;
    // The depth limit is raised so that deeply nested documents are not rejected for depth alone.
    limits.max_depth = 100000;
    auto v = json::parse_strict(text, limits);
    if (!v) return v.error().message;
    return std::nullopt;
}

namespace {

// Gives the value of one hex digit in either case, or -1 for anything else.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A single-quoted literal at the start of s, with the escapes the shell writes (and the others a
// script engine reads); its text and the rest of s.
std::optional<std::string> single_quoted(std::string_view& s, std::string& text) {
    // s is advanced only past a closing quote, so on failure it still starts at the quote, while
    // text may hold a partial decoding.
    if (s.empty() || s[0] != '\'') return "no opening quote";
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            s.remove_prefix(i + 1);
            return std::nullopt;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return "escape at the end";
            const char e = s[i + 1];
            i += 2;
            switch (e) {
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'v': text += '\v'; break;
                case '0': text += '\0'; break;
                case '\\': text += '\\'; break;
                case '\'': text += '\''; break;
                case '"': text += '"'; break;
                case 'u': {
                    if (i + 4 > s.size()) return "short \\u escape";
                    std::uint32_t cp = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex(s[i + k]);
                        if (h < 0) return "bad \\u escape";
                        cp = cp * 16 + std::uint32_t(h);
                    }
                    // A lone surrogate has no UTF-8 encoding, so it is rejected.
                    if (cp >= 0xD800 && cp <= 0xDFFF) return "surrogate escape";
                    append_utf8(text, cp);
                    i += 4;
                    break;
                }
                // Any escape not listed, such as \x, is a failure.
                default: return std::string("escape \\") + e;
            }
            continue;
        }
        text += c;
        ++i;
    }
    return "no closing quote";
}

}  // namespace

std::optional<std::string> check_answer_script(std::string_view s, ScriptValue& out) {
    // Checked over the whole script first, so a terminator inside the literal is caught too.
    if (has_line_terminator(s)) return "raw line terminator";
    constexpr std::string_view head = "window.__SHELL_INTERNALS__.runCallback(";
    if (!s.starts_with(head)) return "does not call runCallback";
    s.remove_prefix(head.size());
    std::size_t digits = 0;
    std::uint64_t id = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') id = id * 10 + std::uint64_t(s[digits++] - '0');
    // The id has 1 to 10 digits, no leading zero except "0" itself, and fits in 32 bits;
    // "4294967296" has ten digits but is too large.
    if (digits == 0 || digits > 10 || id > 0xFFFFFFFFull || (digits > 1 && s[0] == '0')) return "bad callback id";
    out.id = std::uint32_t(id);
    s.remove_prefix(digits);
    if (!s.starts_with(", ")) return "no ', ' after the id";
    s.remove_prefix(2);
    if (!s.ends_with(")")) return "no closing parenthesis";
    s.remove_suffix(1);
    constexpr std::string_view parse = "JSON.parse(";
    if (s.starts_with(parse)) {
        s.remove_prefix(parse.size());
        std::string text;
        if (auto why = single_quoted(s, text)) return "JSON.parse argument: " + *why;
        // The call's own ")" was already stripped, so only JSON.parse's ")" may remain.
        if (s != ")") return "text after the JSON.parse argument";
        out.via_parse = true;
        out.json = std::move(text);
    } else {
        out.json = std::string(s);
    }
    if (auto why = check_json_text(out.json)) return "value is not one JSON text: " + *why;
    return std::nullopt;
}

}  // namespace quenmar::fuzz
