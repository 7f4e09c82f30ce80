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

// Appends the UTF-8 form of the code point c (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace quenmar::utf8
