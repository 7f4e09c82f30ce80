#include "updater/text.hpp"

#include <cstdint>
#include <optional>

#include "common/utf8.hpp"

namespace quenmar::updater {
namespace {

// The code point at s[i] of a valid sequence of length n.
char32_t decode(std::string_view s, std::size_t i, int n) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    // Valid UTF-8 is expected (utf8::repair's output); scan code points from both ends.
    std::size_t begin = 0;
    while (begin < s.size()) {
        int n = utf8::sequence_at(s, begin);
        if (n < 0 || !is_white_space(decode(s, begin, n))) break;
        begin += std::size_t(n);
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        int n = utf8::sequence_at(s, start);
        if (n < 0 || start + std::size_t(n) != end || !is_white_space(decode(s, start, n))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace quenmar::updater
