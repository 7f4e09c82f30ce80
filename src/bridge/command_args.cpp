/*
 * Reads a required unsigned 32-bit argument out of a page call and builds the fixed-wording error
 * texts the page receives on failure. arg_u32 first has arg_value find the key in the argument
 * object, then has to_u32 convert the value. Both of its failure paths end in invalid_args_text.
 * describe_value names the offending value inside those texts.
 */
#include "bridge/command_args.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "common/format.hpp"
#include "json/json.hpp"

namespace quenmar::bridge {

// Fills a json::ValueSummary for json::describe; binary and discarded values are named directly
// without a summary.
std::string describe_value(const nlohmann::json& value) {
    using V = nlohmann::json::value_t;
    json::ValueSummary v;
    // Integers are kept as text here because the summary only views its text, so the string must
    // outlive the describe call.
    std::string digits;  // an integer's text, which the summary only views
    switch (value.type()) {
        case V::null: v.kind = json::Kind::Null; break;
        case V::boolean: v.kind = json::Kind::Boolean, v.boolean = value.get<bool>(); break;
        case V::number_integer: digits = std::to_string(value.get<std::int64_t>()); break;
        case V::number_unsigned: digits = std::to_string(value.get<std::uint64_t>()); break;
        case V::number_float: v.kind = json::Kind::Number, v.number = value.get<double>(); break;
        case V::string: v.kind = json::Kind::String, v.text = value.get_ref<const std::string&>(); break;
        case V::array: v.kind = json::Kind::Array; break;
        case V::object: v.kind = json::Kind::Object; break;
        case V::binary: return "byte array";
        case V::discarded: return "unit";
    }
    // The integer's digits are never empty, so a non-empty string marks exactly the two integer
    // cases; e.g. -1 becomes Number, integer, text "-1".
    if (!digits.empty()) v.kind = json::Kind::Number, v.integer = true, v.text = digits;
    return json::describe(v);
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
    return json::invalid_type_text(describe_value(found), expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
    return json::invalid_value_text(describe_value(found), expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return quenmar::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Result<const nlohmann::json*> arg_value(const Payload& payload, std::string_view command, std::string_view key) {
    if (std::holds_alternative<Bytes>(payload)) {
        return fail(invalid_args_text(
            command, key,
            quenmar::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    }
    const auto& args = std::get<nlohmann::json>(payload);
    if (args.is_object()) {
        // A non-object argument and an absent key both fall through to the same "missing required
        // key" text.
        auto it = args.find(std::string(key));
        // Points into the payload, so it stays valid only while that payload lives.
        if (it != args.end()) return &*it;
    }
    return fail(invalid_args_text(command, key, quenmar::format("command {} missing required key {}", command, key)));
}

// Rejects negatives and anything above 4294967295 as invalid values (e.g. 4294967296 or -1).
// Floats such as 1.5 and strings are invalid types.
Result<std::uint32_t> to_u32(const nlohmann::json& value) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > max) return fail(invalid_value_text(value, "u32"));
        return std::uint32_t(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0 || std::uint64_t(v) > max) return fail(invalid_value_text(value, "u32"));
        return std::uint32_t(v);
    }
    return fail(invalid_type_text(value, "u32"));
}

Result<std::uint32_t> arg_u32(const Payload& payload, std::string_view command, std::string_view key) {
    auto value = arg_value(payload, command, key);
    // arg_value's error already names the key and command, so it is passed on unwrapped.
    if (!value) return std::unexpected(value.error());
    auto n = to_u32(**value);
    if (!n) return fail(invalid_args_text(command, key, n.error().message));
    return *n;
}

}  // namespace quenmar::bridge
