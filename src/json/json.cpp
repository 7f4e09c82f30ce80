/*
 * Reads JSON text in two ways over one tokenizer: parse_strict builds a whole Value tree through
 * Parser, and Reader walks the text one value at a time with a stack of open containers instead of
 * recursion. Both own the read position as a size_t and hand Lexer a reference to it, so each
 * Lexer step moves the owner's position and a fresh Lexer can be built for every call. The file
 * also turns values back into text: quote() writes JSON string literals, and format_float() and
 * debug_quote() feed the describe() texts that name a value in error messages.
 */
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

// The text's tokens: whitespace, literals, numbers and strings, with the error texts that name
// where the text went wrong. The position belongs to the user (the tree parser or a Reader).
class Lexer {
public:
    // Holds a reference to the caller's position, not a copy, so the Lexer must not outlive that
    // position.
    Lexer(std::string_view text, std::size_t& pos) : s_(text), pos_(pos) {}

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
    // Yields '\0' at the end, which matches no token start, so callers may test the character
    // before testing at_end().
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    void advance() { ++pos_; }
    std::size_t pos() const { return pos_; }

    // Only the four JSON whitespace bytes; a form feed or a non-breaking space stops the skip and
    // is left for the caller to reject.
    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    // A value that is not an array or an object.
    Result<> scalar(Value& out) {
        switch (peek()) {
            case '"':
                out.kind = Kind::String;
                return string(out.text);
            case 't':
            case 'f':
            case 'n':
                // A prefix check only: "nul" fails all three and gives "expected value", while
                // "trueX" is accepted here and the X is left for the caller's separator check or
                // "trailing characters".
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

    // Checks the RFC 8259 number grammar without converting: "-", "01", "1." and "1e" are errors,
    // "-0" and "1E+5" are accepted. The literal is kept as written in out.text, and integral
    // records that it had neither fraction nor exponent, for as_int64() and as_uint64() to convert
    // later.
    Result<> number(Value& out) {
        const std::size_t start = pos_;
        auto digit = [&] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        if (peek() == '-') ++pos_;
        if (!digit()) return error("invalid number");
        if (s_[pos_] == '0') {
            ++pos_;
            // A zero may only be the whole integer part, so "01" and "-00" are refused here.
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

    // Precondition: the current byte is the opening quote. out is cleared first so that a reused
    // string starts empty, then receives the decoded text.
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
            // Raw bytes below 0x20, tab and newline included, may not appear inside a string and
            // must be escaped.
            if (c < 0x20) return error("control character while parsing a string");
            if (c == '\\') {
                const char* p = s_.data() + pos_ + 1;
                const EscapeError e = decode_escape(p, s_.data() + s_.size(), out);
                pos_ = std::size_t(p - s_.data());
                switch (e) {
                    // Every EscapeError value returns or continues, so control never falls through
                    // to the byte handling below.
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
            // A non-ASCII byte must start a well-formed UTF-8 sequence; a positive result is used
            // as the sequence's byte length and those bytes are copied unchanged, while zero or a
            // negative result is reported as an invalid code point.
            const int n = utf8::sequence_at(s_, pos_);
            if (n <= 0) return error("invalid unicode code point");
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
    }

private:
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::string_view s_;
    std::size_t& pos_;
};

// Builds a Value tree by recursive descent over a Lexer, tracking the nesting depth and, when
// limits_.max_values is non-zero, the number of values read.
class Parser {
public:
    Parser(std::string_view text, ParseLimits limits) : lex_(text, pos_), size_(text.size()), limits_(limits) {}

    Result<Value> document() {
        lex_.skip_ws();
        Value v;
        // depth starts at 0 and each array or object adds one before its check, so the outermost
        // container has depth 1 and, with max_depth 128, a 129th nested level is refused.
        if (auto ok = value(v, 0); !ok) return std::unexpected(ok.error());
        lex_.skip_ws();
        if (pos_ != size_) return lex_.error("trailing characters");
        return v;
    }

private:
    Result<> value(Value& out, std::size_t depth) {
        if (lex_.at_end()) return lex_.error("EOF while parsing a value");
        // Every value is counted before it is read, containers included: with max_values 3,
        // "[1,2,3]" fails on its last element, the fourth value.
        if (limits_.max_values != 0 && ++values_ > limits_.max_values) return lex_.error("too many values");
        if (lex_.peek() == '{') return object(out, depth + 1);
        if (lex_.peek() == '[') return array(out, depth + 1);
        return lex_.scalar(out);
    }

    Result<> object(Value& out, std::size_t depth) {
        if (depth > limits_.max_depth) return lex_.error("recursion limit exceeded");
        out.kind = Kind::Object;
        lex_.advance();  // '{'
        lex_.skip_ws();
        // The empty object is handled here so that the loop below can demand a key on every pass,
        // which refuses "{,}" and a trailing comma as in {"a":1,}.
        if (lex_.peek() == '}') {
            lex_.advance();
            return {};
        }
        for (;;) {
            lex_.skip_ws();
            if (lex_.peek() != '"') return lex_.error(lex_.at_end() ? "EOF while parsing an object" : "key must be a string");
            Member m;
            if (auto ok = lex_.string(m.key); !ok) return ok;
            lex_.skip_ws();
            if (lex_.peek() != ':') return lex_.error(lex_.at_end() ? "EOF while parsing an object" : "expected `:`");
            lex_.advance();
            lex_.skip_ws();
            if (auto ok = value(m.value, depth); !ok) return ok;
            // Members are appended in document order; a repeated key is appended again and never
            // merged.
            out.members.push_back(std::move(m));
            lex_.skip_ws();
            if (lex_.peek() == ',') {
                lex_.advance();
                continue;
            }
            if (lex_.peek() == '}') {
                lex_.advance();
                return {};
            }
            return lex_.error(lex_.at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
        }
    }

    Result<> array(Value& out, std::size_t depth) {
        if (depth > limits_.max_depth) return lex_.error("recursion limit exceeded");
        out.kind = Kind::Array;
        lex_.advance();  // '['
        lex_.skip_ws();
        if (lex_.peek() == ']') {
            lex_.advance();
            return {};
        }
        for (;;) {
            lex_.skip_ws();
            Value item;
            if (auto ok = value(item, depth); !ok) return ok;
            out.items.push_back(std::move(item));
            lex_.skip_ws();
            if (lex_.peek() == ',') {
                lex_.advance();
                continue;
            }
            if (lex_.peek() == ']') {
                lex_.advance();
                return {};
            }
            return lex_.error(lex_.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
        }
    }

    // Declared before lex_, so it is already zero when lex_ is constructed with a reference to it.
    std::size_t pos_ = 0;
    Lexer lex_;
    std::size_t size_;
    ParseLimits limits_;
    std::size_t values_ = 0;
};

}  // namespace

// Converts the kept literal with from_chars. A literal outside the int64 range, such as
// "9223372036854775808", gives nullopt, as does any non-integral literal even when its value is
// whole, such as "1.0" or "1e3".
std::optional<std::int64_t> Value::as_int64() const {
    if (kind != Kind::Number || !integral) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> Value::as_uint64() const {
    if (kind != Kind::Number || !integral) return std::nullopt;
    // from_chars into an unsigned type refuses the minus sign, so "-0" is answered here and any
    // other negative literal, such as "-1", yields nullopt.
    if (text == "-0") return 0;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);  // refuses "-"
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Only a view is stored, so the text must outlive the Reader.
Reader::Reader(std::string_view text) : text_(text) {}

// The kind is decided from the first byte after whitespace, with nothing further checked: "tx"
// reports Boolean, and the error comes later from scalar(). The call does move the position past
// the skipped whitespace.
Result<Kind> Reader::peek() {
    Lexer lex(text_, pos_);
    lex.skip_ws();
    switch (lex.peek()) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Boolean;
        case 'n': return Kind::Null;
        default:
            // The at_end test sits in the default branch because peek() yields '\0' at the end,
            // which no case matches.
            if (lex.at_end()) return lex.error("EOF while parsing a value");
            if (lex.peek() == '-' || (lex.peek() >= '0' && lex.peek() <= '9')) return Kind::Number;
            return lex.error("expected value");
    }
}

// Each Reader method builds a fresh Lexer over text_ and pos_, so its reads advance pos_ and the
// next call starts where this one stopped.
Result<Value> Reader::scalar() {
    Lexer lex(text_, pos_);
    lex.skip_ws();
    if (lex.at_end()) return lex.error("EOF while parsing a value");
    if (lex.peek() == '{' || lex.peek() == '[') return lex.error("expected a value that is not an array or an object");
    Value v;
    if (auto ok = lex.scalar(v); !ok) return std::unexpected(ok.error());
    return v;
}

Result<> Reader::enter() {
    Lexer lex(text_, pos_);
    lex.skip_ws();
    if (lex.peek() != '{' && lex.peek() != '[') return lex.error("expected an array or an object");
    // first starts as true so that the next next_key or next_item expects no comma before the
    // first member or element.
    open_.push_back(Frame{lex.peek() == '{', true});
    lex.advance();
    return {};
}

// The separator before the next member or element, or the end of the innermost container (true).
Result<bool> Reader::closes(char close) {
    // Called only by next_key and next_item, after they have checked that open_ is not empty and
    // that its top is of the right kind, so back() is valid.
    Lexer lex(text_, pos_);
    Frame& top = open_.back();
    lex.skip_ws();
    if (lex.peek() == close) {
        lex.advance();
        open_.pop_back();
        return true;
    }
    // Before the first entry no comma is consumed: for "[,1]" this returns not closed, and the
    // caller then fails on the ',' as a value or a key.
    if (!top.first) {
        if (lex.peek() != ',') {
            if (lex.at_end()) return lex.error(top.object ? "EOF while parsing an object" : "EOF while parsing a list");
            return lex.error(top.object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
        lex.advance();
        lex.skip_ws();
    }
    // After a comma the close character is not checked again. "[1,]" therefore reports another
    // element and fails on ']' with "expected value", and {"a":1,} fails in next_key with "key
    // must be a string".
    top.first = false;
    return false;
}

Result<std::optional<std::string>> Reader::next_key() {
    if (open_.empty() || !open_.back().object) return fail("no object is open");
    auto closed = closes('}');
    if (!closed) return std::unexpected(closed.error());
    if (*closed) return std::nullopt;
    // closes() has already skipped whitespace, so the key's quote must be the very next byte.
    Lexer lex(text_, pos_);
    if (lex.peek() != '"') return lex.error(lex.at_end() ? "EOF while parsing an object" : "key must be a string");
    std::string key;
    if (auto ok = lex.string(key); !ok) return std::unexpected(ok.error());
    lex.skip_ws();
    if (lex.peek() != ':') return lex.error(lex.at_end() ? "EOF while parsing an object" : "expected `:`");
    // The position stops right after ':'; whitespace before the value is skipped by the next
    // peek(), scalar() or enter().
    lex.advance();
    return key;
}

Result<bool> Reader::next_item() {
    if (open_.empty() || open_.back().object) return fail("no array is open");
    auto closed = closes(']');
    if (!closed) return std::unexpected(closed.error());
    // closes() answers whether the array ended; the result is inverted so that true means another
    // element follows.
    return !*closed;
}

// Without recursion: a skipped value may nest as deep as the text is long.
Result<> Reader::skip() {
    // Frames at or below base belong to the caller and are never closed here; the skip ends once
    // the stack is back to this size.
    const std::size_t base = open_.size();
    for (;;) {
        auto kind = peek();
        if (!kind) return std::unexpected(kind.error());
        if (*kind == Kind::Array || *kind == Kind::Object) {
            if (auto ok = enter(); !ok) return ok;
        } else if (auto v = scalar(); !v) {
            return std::unexpected(v.error());
        }
        // On to the next value to read, closing what ends meanwhile.
        for (;;) {
            // Trace for "[1,[2]]" with nothing open: enter makes the size 1, next_item gives true,
            // scalar reads 1, next_item gives true, enter makes the size 2, next_item gives true
            // and scalar reads 2. Then next_item closes both arrays in turn, the size returns to 0
            // and skip returns.
            if (open_.size() == base) return {};
            if (open_.back().object) {
                auto key = next_key();
                if (!key) return std::unexpected(key.error());
                // A key was read, so the member's value comes next and the outer loop reads it.
                if (*key) break;
            } else {
                auto more = next_item();
                if (!more) return std::unexpected(more.error());
                if (*more) break;
            }
        }
    }
}

Result<> Reader::finish() {
    Lexer lex(text_, pos_);
    // Open containers are reported before any whitespace is skipped, so the position in that error
    // is where reading stopped.
    if (!open_.empty()) return lex.error("an array or an object is still open");
    lex.skip_ws();
    if (!lex.at_end()) return lex.error("trailing characters");
    return {};
}

Result<Value> parse_strict(std::string_view text, ParseLimits limits) { return Parser(text, limits).document(); }

std::string quote(std::string_view s) {
    std::string out;
    // The reservation covers only the unescaped size plus two quotes; escapes grow the string
    // beyond it.
    out.reserve(s.size() + 2);
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so valid UTF-8 stays valid, and DEL (0x7f) is not
        // escaped.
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
    // The mantissa digits without the point, and the decimal exponent: "1.25e-03" gives digits
    // "125" and exponent -3. stoi accepts the exponent's leading '+'.
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    // A non-negative exponent puts exponent+1 digits before the point: 1.5 gives "15" with int_len
    // 1, hence "1.5", and 1e21 gives "1" padded with zeros to 22 digits, followed by ".0".
    if (exponent >= 0) {
        const std::size_t int_len = std::size_t(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        // A negative exponent puts -exponent-1 zeros after "0.": 0.00125 has exponent -3, so two
        // zeros, giving "0.00125".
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
    // Each pass copies a run of plain bytes in a single append, then writes the one byte that
    // stopped the run.
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        // Eight bytes at a time while none of them is a control character, DEL, '"' or '\\'.
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        // Non-zero exactly when some byte of v is zero. XOR with a byte repeated eight times turns
        // every byte equal to it into zero, which is how DEL, '"' and '\' are found.
        auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        // A flagged block is not skipped but handed to the byte loop below, which finds the exact
        // stopping byte. Bytes from 0x80 up are never flagged, so UTF-8 text moves in whole
        // blocks.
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
    // Reached only for a kind value outside the enumerators.
    return "unit";
}

std::string describe(const Value& v) {
    // The summary views v.text, so it is valid only while v lives.
    ValueSummary summary{v.kind, v.boolean, {}, false, 0};
    if (v.kind == Kind::String) summary.text = v.text;
    if (v.kind == Kind::Number) {
        // Either conversion counts, so an integer literal from the int64 minimum up to the uint64
        // maximum is shown as written. A larger one, such as 18446744073709551616, goes through
        // strtod and is shown as floating point `18446744073709552000.0`.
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
