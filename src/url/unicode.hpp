#pragma once
// UTF-8 <-> code points, decoding as the Encoding Standard's UTF-8 decoder does (each maximal
// invalid subpart becomes one U+FFFD), so counts of replacement characters match the web's.
#include <string>
#include <string_view>

namespace quenmar::url::unicode {

std::u32string to_code_points(std::string_view utf8);
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view cps);
// Code points in valid UTF-8 (counts lead bytes).
size_t count_code_points(std::string_view utf8);
bool is_ascii(std::string_view s);

}  // namespace quenmar::url::unicode
