#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/format.hpp"
#include "common/utf8.hpp"
#include "json/escape.hpp"

namespace quenmar::json {
namespace {

class Parser {
public:
    Parser(std::string_view text, ParseLimits limits) : s_(text), limits_(limits) {}

    Result<Value> document() {
        skip_ws();
        Value v;
        if (auto ok = value(v, 0); !ok) return std::unexpected(ok.error());
        skip_ws();
        if (pos_ != s_.size()) return error("trailing characters");
        return v;
    }

private:
    std::unexpected<Error> error(std::string_view what) const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return failf("{} at line {} column {}", what, line, column);
    }

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Result<> value(Value& out, std::size_t depth) {
        if (at_end()) return error("EOF while parsing a value");
        if (limits_.max_values != 0 && ++values_ > limits_.max_values) return error("too many values");
        switch (peek()) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"':
                out.kind = Kind::String;
                return string(out.text);
            case 't':
            case 'f':
            case 'n':
                if (literal("true")) {
                    out.kind = Kind::Boolean;
                    out.boolean = true;
                } else if (literal("false")) {
                    out.kind = Kind::Boolean;
                    out.boolean = false;
                } else if (literal("null")) {
                    out.kind = Kind::Null;
                } else {
                    return error("expected value");
                }
                return {};
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
                return error("expected value");
        }
    }

    Result<> object(Value& out, std::size_t depth) {
        if (depth > limits_.max_depth) return error("recursion limit exceeded");
        out.kind = Kind::Object;
        ++pos_;  // '{'
        skip_ws();
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        for (;;) {
            skip_ws();
            if (peek() != '"') return error(at_end() ? "EOF while parsing an object" : "key must be a string");
            Member m;
            if (auto ok = string(m.key); !ok) return ok;
            skip_ws();
            if (peek() != ':') return error(at_end() ? "EOF while parsing an object" : "expected `:`");
            ++pos_;
            skip_ws();
            if (auto ok = value(m.value, depth); !ok) return ok;
            out.members.push_back(std::move(m));
            skip_ws();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return {};
            }
            return error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
        }
    }

    Result<> array(Value& out, std::size_t depth) {
        if (depth > limits_.max_depth) return error("recursion limit exceeded");
        out.kind = Kind::Array;
        ++pos_;  // '['
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        for (;;) {
            skip_ws();
            Value item;
            if (auto ok = value(item, depth); !ok) return ok;
            out.items.push_back(std::move(item));
            skip_ws();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return {};
            }
            return error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
        }
    }

    Result<> number(Value& out) {
        const std::size_t start = pos_;
        auto digit = [&] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        if (peek() == '-') ++pos_;
        if (!digit()) return error("invalid number");
        if (s_[pos_] == '0') {
            ++pos_;
            if (digit()) return error("invalid number");  // leading zero
        } else {
            while (digit()) ++pos_;
        }
        bool integral = true;
        if (peek() == '.') {
            integral = false;
            ++pos_;
            if (!digit()) return error("invalid number");
            while (digit()) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit()) return error("invalid number");
            while (digit()) ++pos_;
        }
        out.kind = Kind::Number;
        out.integral = integral;
        out.text.assign(s_.substr(start, pos_ - start));
        return {};
    }

    Result<> string(std::string& out) {
        ++pos_;  // opening quote
        out.clear();
        for (;;) {
            if (at_end()) return error("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c < 0x20) return error("control character while parsing a string");
            if (c == '\\') {
                const char* p = s_.data() + pos_ + 1;
                const EscapeError e = decode_escape(p, s_.data() + s_.size(), out);
                pos_ = std::size_t(p - s_.data());
                switch (e) {
                    case EscapeError::None: continue;
                    case EscapeError::End: return error("EOF while parsing a string");
                    case EscapeError::Invalid: return error("invalid escape");
                    case EscapeError::LoneLeading: return error("lone leading surrogate in hex escape");
                    case EscapeError::LoneTrailing: return error("lone trailing surrogate in hex escape");
                }
            }
            if (c < 0x80) {
                out += char(c);
                ++pos_;
                continue;
            }
            const int n = utf8::sequence_at(s_, pos_);
            if (n <= 0) return error("invalid unicode code point");
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
    }

    std::string_view s_;
    ParseLimits limits_;
    std::size_t values_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int64_t> Value::as_int64() const {
    if (kind != Kind::Number || !integral) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> Value::as_uint64() const {
    if (kind != Kind::Number || !integral) return std::nullopt;
    if (text == "-0") return 0;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);  // refuses "-"
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

Result<Value> parse_strict(std::string_view text, ParseLimits limits) { return Parser(text, limits).document(); }

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c < 0x20) append_escape(out, c);
        else out += ch;
    }
    out += '"';
    return out;
}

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

// Runs of plain bytes are copied whole: a page may send a megabyte-long string, and the text
// holds all of it.
std::string debug_quote(std::string_view prefix, std::string_view s) {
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

std::string describe(const ValueSummary& v) {
    switch (v.kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return quenmar::format("boolean `{}`", v.boolean ? "true" : "false");
        case Kind::Number:
            if (v.integer) return quenmar::format("integer `{}`", v.text);
            return quenmar::format("floating point `{}`", format_float(v.number));
        case Kind::String: return debug_quote("string ", v.text);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "unit";
}

std::string describe(const Value& v) {
    ValueSummary summary{v.kind, v.boolean, {}, false, 0};
    if (v.kind == Kind::String) summary.text = v.text;
    if (v.kind == Kind::Number) {
        summary.integer = v.as_int64() || v.as_uint64();
        if (summary.integer) summary.text = v.text;
        else summary.number = std::strtod(v.text.c_str(), nullptr);
    }
    return describe(summary);
}

std::string invalid_type_text(std::string_view description, std::string_view expected) {
    return quenmar::format("invalid type: {}, expected {}", description, expected);
}

std::string invalid_value_text(std::string_view description, std::string_view expected) {
    return quenmar::format("invalid value: {}, expected {}", description, expected);
}

}  // namespace quenmar::json
