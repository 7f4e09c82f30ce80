// The tokenizer of the URL Pattern Standard (https://urlpattern.spec.whatwg.org/, "Tokenizing").
#include "urlpattern/internal.hpp"

#include <unicode/uchar.h>

#include "url/unicode.hpp"

namespace quenmar::urlpattern {

namespace uni = quenmar::url::unicode;

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t c, bool first) {
    // '$' and '_' pass in any position before the Unicode identifier properties are consulted;
    // after the first code point, U+200C and U+200D are also accepted.
    if (c == '$' || c == '_') return true;
    if (first) return u_hasBinaryProperty(UChar32(c), UCHAR_ID_START);
    return u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE) || c == 0x200C || c == 0x200D;
}

namespace {
bool is_ascii(char32_t c) { return c < 0x80; }
}  // namespace

// https://urlpattern.spec.whatwg.org/#tokenize
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    std::vector<Token> tokens;
    size_t index = 0;
    // Token values are converted to UTF-8 here, while every index and length stays counted in code
    // points of the UTF-32 input.
    auto sub = [&](size_t from, size_t len) { return uni::to_utf8(std::u32string_view(input).substr(from, len)); };
    // The token takes the current index as its position, not value_pos, and then the scan moves to
    // next; so a name token sits at its ':' while its value starts one past it.
    auto add = [&](TokenType type, size_t next, size_t value_pos, size_t value_len) {
        tokens.push_back(Token{type, index, sub(value_pos, value_len)});
        index = next;
    };
    // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
    auto error = [&](size_t next, size_t value_pos) -> Result<void> {
        // Strict stops at the first error; otherwise the single code point at value_pos becomes an
        // InvalidChar token and the scan resumes at next.
        if (policy == Policy::Strict) return fail("invalid pattern at position " + std::to_string(value_pos));
        add(TokenType::InvalidChar, next, value_pos, 1);
        return {};
    };
    const size_t length = input.size();
    while (index < length) {
        char32_t c = input[index];
        size_t next = index + 1;
        if (c == '*') {
            add(TokenType::Asterisk, next, index, 1);
            continue;
        }
        if (c == '+' || c == '?') {
            add(TokenType::OtherModifier, next, index, 1);
            continue;
        }
        if (c == '\\') {
            // A trailing backslash has nothing to escape, so it is a tokenizing error.
            if (index == length - 1) {
                if (auto r = error(next, index); !r) return std::unexpected(r.error());
                continue;
            }
            size_t escaped = next;
            // Only the escaped code point is the value, and both code points are consumed; e.g.
            // "\\*" at index 0 yields EscapedChar "*" and scanning resumes at 2.
            add(TokenType::EscapedChar, escaped + 1, escaped, 1);
            continue;
        }
        if (c == '{') {
            add(TokenType::Open, next, index, 1);
            continue;
        }
        if (c == '}') {
            add(TokenType::Close, next, index, 1);
            continue;
        }
        if (c == ':') {
            size_t name_pos = next, name_start = name_pos;
            while (name_pos < length && is_valid_name_code_point(input[name_pos], name_pos == name_start)) ++name_pos;
            // A ':' with no valid name after it, as in ":/", is an error at the ':'; lenient mode
            // then resumes right after it.
            if (name_pos <= name_start) {
                if (auto r = error(name_start, index); !r) return std::unexpected(r.error());
                continue;
            }
            add(TokenType::Name, name_pos, name_start, name_pos - name_start);
            continue;
        }
        if (c == '(') {
            int depth = 1;
            size_t pos = next, start = pos;
            bool err = false;
            while (pos < length) {
                char32_t rc = input[pos];
                // The group body must be ASCII and may not open with '?'.
                if (!is_ascii(rc) || (pos == start && rc == '?')) {
                    err = true;
                    break;
                }
                if (rc == '\\') {
                    // An escape inside the group must have an ASCII code point after it; both are
                    // skipped together so an escaped ')' cannot close the group.
                    if (pos == length - 1 || !is_ascii(input[pos + 1])) {
                        err = true;
                        break;
                    }
                    pos += 2;
                    continue;
                }
                if (rc == ')') {
                    if (--depth == 0) {
                        ++pos;
                        break;
                    }
                } else if (rc == '(') {
                    ++depth;
                    // A nested '(' must begin "(?", so a nested capturing group is an error.
                    if (pos == length - 1 || input[pos + 1] != '?') {
                        err = true;
                        break;
                    }
                }
                ++pos;
            }
            // depth != 0 means the input ended before the group closed; pos - start - 1 is the
            // body length without the closing ')', so "()" fails. For "(\\d+)" at 0: start 1, pos
            // ends at 5, length 3, value "\\d+". An error resumes at start, just after '('.
            if (err || depth != 0 || pos - start - 1 == 0) {
                if (auto r = error(start, index); !r) return std::unexpected(r.error());
                continue;
            }
            add(TokenType::Regexp, pos, start, pos - start - 1);
            continue;
        }
        add(TokenType::Char, next, index, 1);
    }
    // An End token positioned at the input's length always closes the list, even for empty input.
    tokens.push_back(Token{TokenType::End, index, ""});
    return tokens;
}

}  // namespace quenmar::urlpattern
