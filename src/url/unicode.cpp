#include "url/unicode.hpp"

#include "common/utf8.hpp"

namespace quenmar::url::unicode {

std::u32string to_code_points(std::string_view in) { return utf8::decode(in); }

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
