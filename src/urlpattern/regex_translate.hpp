#pragma once
// Checks an ECMAScript regular expression (as the web compiles it with the 'v' flag) and rewrites
// it for std::regex's ECMAScript grammar, which is older: features it lacks are errors saying so.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenmar::urlpattern {

// The std::regex source for source, or an error: "invalid regular expression ..." for what the
// web rejects too, "unsupported regular expression feature ..." for what only std::regex lacks.
Result<std::string> translate_regexp(std::string_view source);

}  // namespace quenmar::urlpattern
