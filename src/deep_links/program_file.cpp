/*
 * Finds the program's own file: the AppImage path when given, else the canonical /proc/self/exe;
 * program_file caches the first result for the process, so later calls ignore their argument.
 */
#include "deep_links/program_file.hpp"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quenmar::deep_links {

Result<std::string> find_program_file(const std::optional<std::string>& appimage) {
    if (appimage) return *appimage;
    // With a null buffer realpath allocates the result, which is copied and then freed.
    char* resolved = realpath("/proc/self/exe", nullptr);
    if (!resolved) return failf("/proc/self/exe: {}", std::strerror(errno));
    std::string path(resolved);
    std::free(resolved);
    return path;
}

const Result<std::string>& program_file(const std::optional<std::string>& appimage) {
    static std::once_flag once;
    static Result<std::string> found;
    std::call_once(once, [&] { found = find_program_file(appimage); });
    return found;
}

}  // namespace quenmar::deep_links
