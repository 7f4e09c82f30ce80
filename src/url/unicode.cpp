#include "url/unicode.hpp"

#include "common/utf8.hpp"

namespace quenmar::url::unicode {

// UTF-8 decode (Encoding Standard, "UTF-8 decoder"), errors replaced by U+FFFD.
std::u32string to_code_points(std::string_view in) {
    std::u32string out;
    out.reserve(in.size());
    char32_t cp = 0;
    int needed = 0, seen = 0;
    unsigned lower = 0x80, upper = 0xBF;
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned b = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            if (b <= 0x7F) {
                out += char32_t(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0xF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x7;
            } else {
                out += char32_t(0xFFFD);
            }
            continue;
        }
        if (b < lower || b > upper) {
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += char32_t(0xFFFD);
            --i;  // the byte starts over
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            out += cp;
            cp = 0;
            needed = seen = 0;
        }
    }
    if (needed) out += char32_t(0xFFFD);
    return out;
}

void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

size_t count_code_points(std::string_view s) {
    size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

bool is_ascii(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

}  // namespace quenmar::url::unicode
