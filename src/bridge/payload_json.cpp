#include "bridge/payload_json.hpp"

#include "common/utf8.hpp"
#include "json/escape.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quenmar::bridge {
namespace {

using nlohmann::json;
using quenmar::json::append_escape;
using quenmar::json::decode_escape;
using quenmar::json::EscapeError;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is zero, below 0x20, or has its high bit set (exact, no false
// negatives; a hit is then looked at byte by byte).
inline std::uint64_t zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline bool needs_look(std::uint64_t v, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHighs;
    return ((v & kHighs) | below_space | zero_byte(v ^ (kOnes * a)) | zero_byte(v ^ (kOnes * b))) != 0;
}

// The first byte at or after p that is '"', '\\', a control character or not ASCII.
const char* plain_run(const char* p, const char* end, unsigned char a = '"', unsigned char b = '\\') {
    while (end - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if (needs_look(v, a, b)) break;
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == a || c == b || c < 0x20 || c >= 0x80) break;
        ++p;
    }
    return p;
}

// The length of the UTF-8 sequence at p when it is well formed (what nlohmann's reader accepts),
// else 0. Only called for a byte of 0x80 or above.
std::size_t utf8_length(const char* p, std::size_t left) {
    return std::size_t(std::max(0, utf8::sequence_at(std::string_view(p, left), 0)));
}

// One pass over the text; any doubt (malformed input, deep nesting) gives up and leaves the text to
// nlohmann. A byte-order mark, which nlohmann skips, is not the start of a value here.
class Reader {
public:
    Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(json& out) {
        return value(out, 0) && (skip_space(), p_ == end_);
    }

private:
    static constexpr int kMaxDepth = 512;
    const char* p_;
    const char* end_;

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
        p_ += word.size();
        return true;
    }

    bool value(json& out, int depth) {
        skip_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '"': {
                ++p_;
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            default: return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = json::object();
        skip_space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (p_ == end_ || *p_ != '"') return false;
            ++p_;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            json member;
            if (!value(member, depth)) return false;
            out[key] = std::move(member);  // a repeated key: the last one wins, as in nlohmann
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    bool array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = json::array();
        skip_space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            json element;
            if (!value(element, depth)) return false;
            out.push_back(std::move(element));
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    // The number's text is checked against the grammar here and converted by nlohmann, so integer
    // and float kinds and their ranges are its own.
    bool number(json& out) {
        const char* start = p_;
        auto digits = [&] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > from;
        };
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        out = json::parse(start, p_);
        return true;
    }

    // After the opening quote, up to and with the closing one.
    bool string(std::string& out) {
        for (;;) {
            const char* run = p_;
            p_ = plain_run(p_, end_);
            out.append(run, p_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n = utf8_length(p_, std::size_t(end_ - p_));
                if (n == 0) return false;
                out.append(p_, n);
                p_ += n;
                continue;
            }
            // A backslash; a local cursor stays in a register while `out` grows.
            const char* p = p_ + 1;
            if (decode_escape(p, end_, out) != EscapeError::None) return false;
            p_ = p;
        }
    }
};

// A string as nlohmann's dump writes it when the text is valid UTF-8; false when it is not (the
// replacement rules for broken text are then nlohmann's to apply).
bool write_string(std::string& out, const std::string& s) {
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        p = plain_run(p, end);
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const std::size_t n = utf8_length(p, std::size_t(end - p));
            if (n == 0) return false;
            out.append(p, n);
            p += n;
            continue;
        }
        ++p;
        append_escape(out, c);
    }
    out += '"';
    return true;
}

bool write(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::string: return write_string(out, value.get_ref<const std::string&>());
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                if (!write_string(out, key)) return false;
                out += ':';
                if (!write(out, member)) return false;
            }
            out += '}';
            return true;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                if (!write(out, element)) return false;
            }
            out += ']';
            return true;
        }
        case json::value_t::binary:
        case json::value_t::discarded: return false;
        default: out += value.dump(); return true;  // numbers, booleans, null
    }
}

}  // namespace

json parse_json(std::string_view text) {
    json out;
    if (Reader(text).document(out)) return out;
    return json::parse(text.begin(), text.end());
}

std::string dump_json(const json& value) {
    std::string out;
    if (value.is_string()) out.reserve(value.get_ref<const std::string&>().size() + 32);
    if (write(out, value)) return out;
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quenmar::bridge
