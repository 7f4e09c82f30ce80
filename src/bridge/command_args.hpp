#pragma once
// Typed arguments of a page command, taken from the call's JSON argument object. The error texts
// reach the calling page as the rejection value, so they follow one fixed wording:
//   invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, expected u32
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "bridge/invoke.hpp"

namespace quenmar::bridge {

// How a JSON value is named in a type or value error: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"5\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}" / "invalid value: ..., expected ..."
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

// The value under `key` of the argument object: a JSON value, or the error naming the key and the
// command (missing key, not an object, bytes payload).
Result<const nlohmann::json*> arg_value(const Payload& payload, std::string_view command, std::string_view key);

// The value as an unsigned 32-bit integer (integers only: no fraction, no string).
Result<std::uint32_t> to_u32(const nlohmann::json& value);

Result<std::uint32_t> arg_u32(const Payload& payload, std::string_view command, std::string_view key);

}  // namespace quenmar::bridge
