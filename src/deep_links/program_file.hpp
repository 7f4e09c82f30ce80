#pragma once
// The program's own file: what the desktop entry starts and what a restart runs.
#include <optional>
#include <string>

#include "common/error.hpp"

namespace quenmar::deep_links {

// appimage when given, else the running executable (/proc/self/exe) made canonical.
Result<std::string> find_program_file(const std::optional<std::string>& appimage);
// find_program_file, worked out on the first call and kept for the process, so that it still
// names the installed file after an update has replaced it.
const Result<std::string>& program_file(const std::optional<std::string>& appimage);

}  // namespace quenmar::deep_links
