#pragma once
// Z85 (ZeroMQ RFC 32): 4 bytes -> 5 characters, most significant base-85 digit first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::z85 {

// Input length must be a multiple of 4; other lengths give nullopt.
std::optional<std::string> encode(std::span<const std::uint8_t> bytes);
// Input length must be a multiple of 5 and use only the alphabet.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace quenmar::z85
