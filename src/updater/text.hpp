#pragma once
// Small text helpers of the updater.
#include <string>
#include <string_view>

namespace quenmar::updater {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD (one per maximal invalid subpart); a BOM stays.
std::string utf8_lossy(std::string_view bytes);
// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quenmar::updater
