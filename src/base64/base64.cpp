/*
 * Converts bytes to padded standard Base64 three at a time, and converts text back, rejecting any
 * length, letter, padding or leftover bit that is not canonical.
 */
#include "base64/base64.hpp"

namespace quenmar::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Every full or partial group of 3 bytes becomes 4 letters; for example, 4 bytes give (6/3)*4
    // = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two letters and "==", while two give three letters and "=". For
    // example, 0xFF gives v=0xFF0000, indices 63 and 48, which is "/w==".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // The empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // '=' counts only in the last group of four; anywhere else value_of rejects it.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            if (k >= 4 - pad) {
                if (text[i + k] != '=') return std::nullopt;
            } else if ((d = value_of(text[i + k])) < 0) {
                return std::nullopt;
            }
            v = (v << 6) | std::uint32_t(d);
        }
        // Padding must not hide set bits: the encoding is canonical.
        if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
        out.push_back(std::uint8_t(v >> 16));
        if (pad < 2) out.push_back(std::uint8_t(v >> 8));
        if (pad < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

}  // namespace quenmar::base64
