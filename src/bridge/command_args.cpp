#include "bridge/command_args.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "common/format.hpp"
#include <limits>

namespace quenmar::shell {
namespace {

// Quotes a text with escapes for quotes, backslashes and control characters. Runs of plain bytes
// are copied whole: a page may send a megabyte-long string, and the text holds all of it.
std::string quoted(std::string_view prefix, const std::string& s) {
    std::string out;
    out.reserve(prefix.size() + s.size() + 2);
    out += prefix;
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        // Eight bytes at a time while none of them is a control character, DEL, '"' or '\\'.
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        while (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            const std::uint64_t below_space = (v - ones * 0x20) & ~v & highs;  // exact for "any byte < 0x20"
            if (below_space | has_zero(v ^ (ones * 0x7f)) | has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\'))) break;
            p += 8;
        }
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') break;
            ++p;
        }
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
                out += buf;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // "-1.5e+00": shortest digits that read back to value
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (exponent >= 0) {
        const std::size_t int_len = std::size_t(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        out = "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    if (out == "0.0" && sign == "-") return "-0.0";
    return sign + out;
}

std::string describe_value(const nlohmann::json& value) {
    using V = nlohmann::json::value_t;
    switch (value.type()) {
        case V::null: return "null";
        case V::boolean: return quenmar::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case V::number_integer: return quenmar::format("integer `{}`", value.get<std::int64_t>());
        case V::number_unsigned: return quenmar::format("integer `{}`", value.get<std::uint64_t>());
        case V::number_float: return quenmar::format("floating point `{}`", format_float(value.get<double>()));
        case V::string: return quoted("string ", value.get_ref<const std::string&>());
        case V::array: return "sequence";
        case V::object: return "map";
        case V::binary: return "byte array";
        case V::discarded: return "unit";
    }
    return "unit";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
    return quenmar::format("invalid type: {}, expected {}", describe_value(found), expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
    return quenmar::format("invalid value: {}, expected {}", describe_value(found), expected);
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
        auto it = args.find(std::string(key));
        if (it != args.end()) return &*it;
    }
    return fail(invalid_args_text(command, key, quenmar::format("command {} missing required key {}", command, key)));
}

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
    if (!value) return std::unexpected(value.error());
    auto n = to_u32(**value);
    if (!n) return fail(invalid_args_text(command, key, n.error().message));
    return *n;
}

}  // namespace quenmar::shell
