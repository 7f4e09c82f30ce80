/*
 * Trims leading and trailing white space from UTF-8 text, decoding one code point at a time from
 * each end.
 */
#include "updater/text.hpp"

#include <cstdint>
#include <optional>

#include "common/utf8.hpp"

namespace quenmar::updater {
namespace {

// The Unicode White_Space code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    // Scan code points from both ends; a broken sequence (U+FFFD) is no space.
    std::size_t begin = 0;
    while (begin < s.size()) {
        const utf8::CodePoint c = utf8::decode_at(s, begin);
        if (!is_white_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte. If that sequence does not end
        // exactly at `end` (a broken tail), trimming stops there.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        const utf8::CodePoint c = utf8::decode_at(s, start);
        if (start + c.length != end || !is_white_space(c.value)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace quenmar::updater
