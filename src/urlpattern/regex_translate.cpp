/*
 * Rewrites an ECMAScript regular expression from a pattern into text for std::regex in one
 * left-to-right pass: run copies ordinary characters and hands '\\', '[' and '{' to escape,
 * char_class and brace_quantifier, each leaving i just past what it consumed. Named groups and
 * empty classes are rewritten; back references, lookbehind, property escapes and class set
 * operations fail as unsupported, and malformed syntax fails as invalid, with the whole source in
 * the message.
 */
#include "urlpattern/regex_translate.hpp"

namespace quenmar::urlpattern {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters an identity escape may name outside a class, e.g. "\." or "\/".
constexpr std::string_view kSyntaxChars = "^$\\.*+?()[]{}|/";
// Characters that must be escaped inside a 'v'-mode class, and those that may be.
constexpr std::string_view kClassSyntaxChars = "()[]{}/-\\|";
constexpr std::string_view kClassReservedPunctuators = "&-!#%,:;<=>@`~";
// Doubled inside a class these are reserved, as "&&" is for intersection.
constexpr std::string_view kDoublePunctuators = "&!#$%*+,.:;<=>?@^`~";

struct Translator {
    std::string_view s;
    size_t i = 0;
    std::string out;

    Result<void> invalid(const char* what) const {
        return fail(std::string("invalid regular expression (") + what + "): " + std::string(s));
    }
    Result<void> unsupported(const char* what) const {
        return fail(std::string("unsupported regular expression feature (") + what + "): " + std::string(s));
    }

    // An escape after '\', at s[i] (the character after the backslash). in_class: inside [...].
    Result<void> escape(bool in_class) {
        if (i >= s.size()) return invalid("trailing backslash");
        char c = s[i];
        // Class escapes and control letters pass through unchanged; \b and \B outside a class are
        // word boundaries.
        if (std::string_view("dDwWsSfnrtv").find(c) != std::string_view::npos ||
            (!in_class && (c == 'b' || c == 'B'))) {
            out += '\\';
            out += c;
            ++i;
            return {};
        }
        if (c == 'b' && in_class) {  // backspace inside a class
            out += "\\x08";
            ++i;
            return {};
        }
        if (c == '0') {
            // "\0" is NUL only when no digit follows; "\01" would be an octal escape and is
            // rejected.
            if (i + 1 < s.size() && is_digit(s[i + 1])) return invalid("octal escape");
            out += "\\0";
            ++i;
            return {};
        }
        if (is_digit(c)) {
            if (in_class) return invalid("back reference in a class");
            // The polynomial matcher has no back references.
            return unsupported("back reference");
        }
        if (c == 'c') {
            // "\cJ" is copied with its letter; "\c" at the end or before a non-letter fails.
            if (i + 1 >= s.size() || !is_alpha(s[i + 1])) return invalid("control escape");
            out += "\\c";
            out += s[i + 1];
            i += 2;
            return {};
        }
        if (c == 'x') {
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return invalid("hex escape");
            // Copies four characters from the backslash at i - 1, e.g. "\x41"; the check requires
            // both hex digits to be present.
            out.append(s.substr(i - 1, 4));
            i += 3;
            return {};
        }
        if (c == 'u') {
            if (i + 1 < s.size() && s[i + 1] == '{') return unsupported("\\u{...} code point escape");
            if (i + 4 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2]) || !is_hex(s[i + 3]) ||
                !is_hex(s[i + 4]))
                return invalid("unicode escape");
            out.append(s.substr(i - 1, 6));
            i += 5;
            return {};
        }
        if (c == 'p' || c == 'P') return unsupported("\\p{...} property escape");
        if (c == 'k') return unsupported("\\k<...> named back reference");
        if (c == 'q' && in_class) return unsupported("\\q{...} string literal in a class");
        // Syntax characters may be escaped anywhere, reserved punctuators only in a class; any
        // other identity escape, such as "\a", fails.
        if (kSyntaxChars.find(c) != std::string_view::npos ||
            (in_class && kClassReservedPunctuators.find(c) != std::string_view::npos)) {
            out += '\\';
            out += c;
            ++i;
            return {};
        }
        return invalid("identity escape");
    }

    // Called with i just past '['; copies the class item by item and returns with i past its ']'.
    Result<void> char_class() {
        // s[i] is just past '['.
        out += '[';
        if (i < s.size() && s[i] == '^') {
            out += '^';
            ++i;
        }
        if (i < s.size() && s[i] == ']') {
            // "[]" matches nothing, "[^]" anything; std::regex wants a non-empty class.
            if (out.back() == '^') {
                out.pop_back();
                out.pop_back();
                out += "[\\s\\S]";
            } else {
                out.pop_back();
                out += "(?!)";
            }
            ++i;
            return {};
        }
        while (i < s.size()) {
            char c = s[i];
            if (c == ']') {
                out += ']';
                ++i;
                return {};
            }
            if (c == '[') return unsupported("nested class (set notation)");
            if (c == '\\') {
                ++i;
                if (auto r = escape(true); !r) return r;
                continue;
            }
            // "[a&&b]" is unsupported and "[a!!]" invalid.
            if (i + 1 < s.size() && s[i + 1] == c && kDoublePunctuators.find(c) != std::string_view::npos) {
                if (c == '&') return unsupported("class intersection '&&'");
                return invalid("doubled punctuator in a class");
            }
            if (c == '-') {
                if (i + 1 < s.size() && s[i + 1] == '-') return unsupported("class subtraction '--'");
                // A range: the previous item and the next one are single characters.
                bool has_prev = out.back() != '[' && out.back() != '^';
                // A '-' right after the opening '[' or '^', or before ']' or the end, is rejected,
                // e.g. "[-a]" and "[a-]".
                if (!has_prev || i + 1 >= s.size() || s[i + 1] == ']') return invalid("'-' in a class");
                out += '-';
                ++i;
                continue;
            }
            // Syntax characters must be escaped inside a class, so "[(]" fails.
            if (kClassSyntaxChars.find(c) != std::string_view::npos) return invalid("unescaped syntax character in a class");
            out += c;
            ++i;
        }
        return invalid("unterminated class");
    }

    // Quantifier braces: {n}, {n,}, {n,m}.
    bool brace_quantifier() {
        // Called with i at '{'; on false nothing is consumed or written.
        size_t j = i + 1;
        size_t start = j;
        while (j < s.size() && is_digit(s[j])) ++j;
        // At least one digit is needed: "{2}", "{2,}" and "{2,5}" are copied as written, while
        // "{,5}" is not a quantifier.
        if (j == start) return false;
        if (j < s.size() && s[j] == ',') {
            ++j;
            while (j < s.size() && is_digit(s[j])) ++j;
        }
        if (j >= s.size() || s[j] != '}') return false;
        out.append(s.substr(i, j + 1 - i));
        i = j + 1;
        return true;
    }

    Result<void> run() {
        while (i < s.size()) {
            char c = s[i];
            if (c == '\\') {
                ++i;
                if (auto r = escape(false); !r) return r;
            } else if (c == '[') {
                ++i;
                if (auto r = char_class(); !r) return r;
            } else if (c == '(') {
                // Non-capturing groups and lookaheads are copied as they are.
                if (s.substr(i, 3) == "(?:" || s.substr(i, 3) == "(?=" || s.substr(i, 3) == "(?!") {
                    out.append(s.substr(i, 3));
                    i += 3;
                } else if (s.substr(i, 4) == "(?<=" || s.substr(i, 4) == "(?<!") {
                    return unsupported("lookbehind");
                } else if (s.substr(i, 3) == "(?<") {
                    // A named group: std::regex numbers it like the web does, by its '('.
                    size_t end = s.find('>', i + 3);
                    // "(?<>" and a name without '>' fail; otherwise the name is dropped and only
                    // '(' is written.
                    if (end == std::string_view::npos || end == i + 3) return invalid("group name");
                    out += '(';
                    i = end + 1;
                } else if (s.substr(i, 2) == "(?") {
                    return invalid("group");
                } else {
                    out += '(';
                    ++i;
                }
            } else if (c == '{') {
                if (!brace_quantifier()) return invalid("lone '{'");
            } else if (c == '}' || c == ']') {
                return invalid("lone closing bracket");
            } else {
                // Other characters, ')', '|' and quantifiers among them, are copied unchanged.
                out += c;
                ++i;
            }
        }
        return {};
    }
};

}  // namespace

Result<std::string> translate_regexp(std::string_view source) {
    Translator t{source, 0, {}};
    if (auto r = t.run(); !r) return std::unexpected(r.error());
    return std::move(t.out);
}

}  // namespace quenmar::urlpattern
