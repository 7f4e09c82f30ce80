/*
 * Converts between bytes and text, four bytes at a time. Each group is read as a big-endian 32-bit
 * number and written as five base-85 digits from the alphabet, most significant first. Decoding
 * reverses this. Each function returns nullopt on a wrong length, and decode also on a foreign
 * character or an overlarge group.
 */
#include "z85/z85.hpp"

namespace quenmar::z85 {
namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::optional<std::string> encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                              (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
        char group[5];
        // Digits fill from the end. The value 85 gives the digits 0,0,0,1,0, that is "00010".
        for (int d = 4; d >= 0; --d) {
            group[d] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        std::uint64_t value = 0;
        for (std::size_t d = 0; d < 5; ++d) {
            const char* hit = nullptr;
            // The scan stops at the alphabet's terminating NUL, so a NUL in the text is never
            // matched and is refused.
            for (const char* p = kAlphabet; *p; ++p)
                if (*p == text[i + d]) hit = p;
            if (!hit) return std::nullopt;
            value = value * 85 + std::uint64_t(hit - kAlphabet);
        }
        // Five digits reach 4437053124, more than 32 bits hold, so larger groups are refused.
        if (value > 0xFFFFFFFFull) return std::nullopt;
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(value >> s));
    }
    return out;
}

}  // namespace quenmar::z85
