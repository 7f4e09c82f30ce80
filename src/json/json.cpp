#include "json/json.hpp"

#include <charconv>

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

    Result<unsigned> hex4() {
        if (s_.size() - pos_ < 4) return error("EOF while parsing a string");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= unsigned(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= unsigned(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= unsigned(c - 'A' + 10);
            } else {
                return error("invalid escape");
            }
            ++pos_;
        }
        return v;
    }

    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Length of the well-formed UTF-8 sequence at pos_ (Unicode table 3-7), or 0.
    std::size_t utf8_sequence() const {
        auto byte = [&](std::size_t i) -> unsigned {
            return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0x100;
        };
        auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
            const unsigned b = byte(i);
            return b >= lo && b <= hi;
        };
        const unsigned b0 = byte(0);
        if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
        if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
        if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no UTF-8 encoded surrogates
        if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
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
                ++pos_;
                if (at_end()) return error("EOF while parsing a string");
                const char e = s_[pos_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        auto hi = hex4();
                        if (!hi) return std::unexpected(hi.error());
                        unsigned cp = *hi;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (s_.substr(pos_, 2) != "\\u") return error("lone leading surrogate in hex escape");
                            pos_ += 2;
                            auto lo = hex4();
                            if (!lo) return std::unexpected(lo.error());
                            if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        --pos_;
                        return error("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += char(c);
                ++pos_;
                continue;
            }
            const std::size_t n = utf8_sequence();
            if (n == 0) return error("invalid unicode code point");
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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace quenmar::json
