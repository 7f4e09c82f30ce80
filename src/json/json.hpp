#pragma once
// A strict JSON reader for files whose exact form matters: RFC 8259 only (no comments, no trailing
// commas, no leading zeros, no NaN), strings must be valid UTF-8 and \u escapes must pair their
// surrogates, only whitespace may follow the value, and nesting is bounded so that a hostile file
// cannot exhaust the stack. Objects keep their members in document order with duplicates, so each
// caller decides what a repeated key means. Numbers keep their literal text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::json {

enum class Kind { Null, Boolean, Number, String, Array, Object };

struct Member;

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;          // Boolean
    std::string text;              // String: the decoded text; Number: the literal as written
    bool integral = false;         // Number: written without fraction and exponent
    std::vector<Value> items;      // Array
    std::vector<Member> members;   // Object, in document order, repeated keys included

    // The integer a Number written without fraction or exponent stands for, when it fits.
    std::optional<std::int64_t> as_int64() const;
    std::optional<std::uint64_t> as_uint64() const;
};

struct Member {
    std::string key;
    Value value;
};

struct ParseLimits {
    std::size_t max_depth = 128;  // arrays and objects nested deeper are an error
    // More values than this (scalars, arrays and objects alike) are an error, so that a small text
    // cannot grow into a large tree; 0: no bound.
    std::size_t max_values = 0;
};

// The one value of `text`, or an error naming what was wrong and where ("... at line L column C").
Result<Value> parse_strict(std::string_view text, ParseLimits limits = {});

// The same strict reading, one value at a time, for a file read by its own rules: the caller asks
// for what it expects and passes over what it does not know, which is checked but not kept and may
// nest as deep as the text is long (no recursion, no tree).
class Reader {
public:
    explicit Reader(std::string_view text);

    // The kind of the next value; an error at the end of the text or at a character no value
    // starts with. Reads nothing.
    Result<Kind> peek();
    // The next value, which must not be an array or an object.
    Result<Value> scalar();
    // Opens the next value, which must be an array or an object.
    Result<> enter();
    // In the object opened last: the next member's key (its value comes next), or nullopt once the
    // object has ended.
    Result<std::optional<std::string>> next_key();
    // In the array opened last: whether another element comes (false once the array has ended).
    Result<bool> next_item();
    // Passes over the next value, whatever it holds.
    Result<> skip();
    // Every container closed and only whitespace left.
    Result<> finish();

private:
    struct Frame {
        bool object;
        bool first;  // nothing read in it yet
    };
    Result<bool> closes(char close);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Frame> open_;
};

// `s` as a JSON string literal: '"' and '\' escaped with a backslash, control characters as \b \t \n
// \f \r or \u00XX (lowercase hex); everything else, non-ASCII included, as it is.
std::string quote(std::string_view s);

// How a value is named in an error of a page command's arguments or of the update manifest:
// "null", "boolean `true`", "integer `-1`", "floating point `1.5`" (format_float), "string " and
// the text quoted by debug_quote, "sequence", "map". The summary views the value's text.
struct ValueSummary {
    Kind kind = Kind::Null;
    bool boolean = false;   // Boolean
    std::string_view text;  // String: the text; Number with `integer`: its digits
    bool integer = false;   // Number: an integer within 64 bits
    double number = 0;      // Number otherwise
};
std::string describe(const ValueSummary& value);
std::string describe(const Value& value);
// "invalid type: {description}, expected {expected}" and "invalid value: ..., expected ...".
std::string invalid_type_text(std::string_view description, std::string_view expected);
std::string invalid_value_text(std::string_view description, std::string_view expected);

// A double in plain decimal: the shortest digits that read back to the same value, with ".0" when
// it has no fraction (1e21 -> "1000000000000000000000.0"); "NaN", "inf", "-inf".
std::string format_float(double value);
// prefix, then `s` in double quotes: '"' and '\' take a backslash, newline, carriage return, tab and
// NUL are written \n \r \t \0, other control characters and DEL \u{XX} (lowercase hex).
std::string debug_quote(std::string_view prefix, std::string_view s);

}  // namespace quenmar::json
