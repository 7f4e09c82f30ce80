#include "updater/text.hpp"

#include <cstdint>
#include <optional>

namespace quenmar::updater {
namespace {

// Length of the valid sequence at s[i], or of the maximal invalid subpart (negated).
int sequence_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) return 1;
    int n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) { n = 2; lo = 0xA0; }
    else if (c == 0xED) { n = 2; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) n = 2;
    else if (c == 0xF0) { n = 3; lo = 0x90; }
    else if (c == 0xF4) { n = 3; hi = 0x8F; }
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else return -1;
    for (int k = 1; k <= n; ++k) {
        if (i + k >= s.size()) return -k;
        const auto t = static_cast<std::uint8_t>(s[i + k]);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return -k;
    }
    return n + 1;
}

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

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        int n = sequence_at(s, i);
        if (n < 0) return false;
        i += std::size_t(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        int n = sequence_at(s, i);
        if (n > 0) {
            out.append(s.substr(i, std::size_t(n)));
            i += std::size_t(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += std::size_t(-n);
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view s) {
    // Valid UTF-8 is expected (utf8_lossy's output); scan code points from both ends.
    std::size_t begin = 0;
    while (begin < s.size()) {
        int n = sequence_at(s, begin);
        if (n < 0 || !is_white_space(decode(s, begin, n))) break;
        begin += std::size_t(n);
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        int n = sequence_at(s, start);
        if (n < 0 || start + std::size_t(n) != end || !is_white_space(decode(s, start, n))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace quenmar::updater
