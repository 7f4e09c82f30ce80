#pragma once
// UTF-8 as the Encoding Standard reads it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#include <string>
#include <string_view>

namespace quenmar::utf8 {

bool is_valid(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD (the standard's UTF-8 decoder); valid
// text comes back unchanged.
std::string repair(std::string_view bytes);

// The length of the well-formed sequence at bytes[i], or minus the length of the ill-formed one
// that one U+FFFD replaces. i < bytes.size().
int sequence_at(std::string_view bytes, std::size_t i);

// The code point at bytes[i] and the bytes it takes: the well-formed sequence there, or U+FFFD
// for the maximal ill-formed subsequence (the standard's decoder). i < bytes.size().
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint decode_at(std::string_view bytes, std::size_t i);

// All code points of `bytes` as the standard's decoder gives them (errors become U+FFFD).
std::u32string decode(std::string_view bytes);

// Appends the UTF-8 form of the code point c (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace quenmar::utf8
