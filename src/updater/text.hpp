#pragma once
// Small text helpers of the updater.
#include <string>
#include <string_view>

namespace quenmar::updater {

// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quenmar::updater
