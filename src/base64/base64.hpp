#pragma once
// Standard-alphabet Base64 with padding (RFC 4648 section 4). Decoding is strict: no whitespace,
// correct padding, no bits left over.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::base64 {

// The 64 letters in value order; the first 62 are the letters and digits.
inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace quenmar::base64
