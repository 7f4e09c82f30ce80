/*
 * Decodes and checks UTF-8 under the Encoding Standard's rules, one sequence at a time.
 * sequence_at does the classifying: it gives a positive length for a well-formed sequence, or
 * minus the length of the maximal ill-formed subsequence. decode_at, is_valid and repair all step
 * through the text by that result, so each error moves past exactly the bytes that one U+FFFD
 * stands for. append does the reverse encoding.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace quenmar::utf8 {

int sequence_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) return 1;
    int len = 0;
    // Only the second byte is narrowed, by four lead bytes: E0 needs A0 or above (no overlong
    // form), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F (nothing above
    // U+10FFFF).
    std::uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else return -1;
    for (int k = 1; k < len; ++k) {
        // Running out of input after k bytes makes those k bytes one ill-formed subsequence, so
        // "\xE2\x82" at the end of the text gives -2 and a single U+FFFD.
        if (i + std::size_t(k) >= s.size()) return -k;
        const auto c = static_cast<std::uint8_t>(s[i + std::size_t(k)]);
        // A bad byte at position k is not consumed: "\xE0\x80" gives -1 because 80 is below A0,
        // and the 80 is then read again as an error of its own.
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return -k;
    }
    return len;
}

CodePoint decode_at(std::string_view s, std::size_t i) {
    const int n = sequence_at(s, i);
    if (n < 0) return {U'\uFFFD', std::size_t(-n)};
    const auto b = static_cast<std::uint8_t>(s[i]);
    // Keeps the payload bits of the lead byte, then each following byte adds six bits: C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + std::size_t(k)]) & 0x3F);
    return {cp, std::size_t(n)};
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        // ASCII bytes skip decode_at, which would give the same code point and length for them.
        if (b < 0x80) {
            out += char32_t(b);
            ++i;
            continue;
        }
        const CodePoint c = decode_at(s, i);
        out += c.value;
        i += c.length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const int n = sequence_at(s, i);
        if (n < 0) return false;
        i += std::size_t(n);
    }
    return true;
}

std::string repair(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const int n = sequence_at(s, i);
        if (n > 0) {
            out.append(s.substr(i, std::size_t(n)));
            i += std::size_t(n);
        } else {
            // One replacement is written per ill-formed subsequence, and i moves past all of its
            // bytes.
            out += "\xEF\xBF\xBD";
            i += std::size_t(-n);
        }
    }
    return out;
}

}  // namespace quenmar::utf8
