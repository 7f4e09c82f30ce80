#pragma once
// A JSON string's backslash escapes (RFC 8259 section 7), read and written, shared by the strict
// reader and quote() and by the page bridge's one-pass payload reader and writer. Inline: the
// payload reader and writer call them in their innermost loops (a call per escape costs 10% on
// escape-dense text).
#include <string>

#include "common/utf8.hpp"

namespace quenmar::json {

enum class EscapeError {
    None,
    End,            // the text ends inside the escape
    Invalid,        // not one of the escapes, or not four hex digits after \u
    LoneLeading,    // a leading surrogate not followed by \u and a trailing one
    LoneTrailing,   // a trailing surrogate on its own
};

namespace escape_detail {
// The four hex digits at p as a number, or -1 with p at the first byte that is not one.
[[gnu::always_inline]] inline int hex4(const char*& p) {
    int v = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const char c = *p;
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return -1;
    }
    return v;
}
}  // namespace escape_detail

// p is just after a backslash. Appends what the escape stands for (\u as UTF-8, a surrogate pair
// as one code point) and moves p past it; on an error p is where the error lies: the byte after
// the backslash for an unknown escape, the first non-hex byte, or the end of the digits read.
[[gnu::always_inline]] inline EscapeError decode_escape(const char*& p, const char* end, std::string& out) {
    if (p == end) return EscapeError::End;
    switch (*p++) {
        case '"': out += '"'; return EscapeError::None;
        case '\\': out += '\\'; return EscapeError::None;
        case '/': out += '/'; return EscapeError::None;
        case 'b': out += '\b'; return EscapeError::None;
        case 'f': out += '\f'; return EscapeError::None;
        case 'n': out += '\n'; return EscapeError::None;
        case 'r': out += '\r'; return EscapeError::None;
        case 't': out += '\t'; return EscapeError::None;
        case 'u': break;
        default: --p; return EscapeError::Invalid;
    }
    if (end - p < 4) return EscapeError::End;
    int cp = escape_detail::hex4(p);
    if (cp < 0) return EscapeError::Invalid;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return EscapeError::LoneTrailing;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return EscapeError::LoneLeading;
        p += 2;
        if (end - p < 4) return EscapeError::End;
        const int low = escape_detail::hex4(p);
        if (low < 0) return EscapeError::Invalid;
        if (low < 0xDC00 || low > 0xDFFF) return EscapeError::LoneLeading;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(out, char32_t(cp));
    return EscapeError::None;
}

// Appends the escape of a byte that a JSON string cannot hold as it is ('"', '\\' or a control
// character): \b \t \n \f \r for those five, else \u00 and two lowercase hex digits.
inline void append_escape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
    }
}

}  // namespace quenmar::json
