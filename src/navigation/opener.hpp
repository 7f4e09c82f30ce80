#pragma once
// The external opener: hands an address to the desktop's default handler (normally the browser).
// Pure POSIX, no toolkit: each launcher runs detached in a session of its own and is never waited for.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace quenmar::navigation {

struct Launcher {
    std::string program;                                     // looked up in PATH
    std::vector<std::string> args;                           // after the program name
    std::vector<std::pair<std::string, std::string>> env;    // set on top of the shell's environment
    bool operator==(const Launcher&) const = default;
};

// The launchers to try for url, in order. wslenv is the shell's WSLENV (used under WSL only).
std::vector<Launcher> launcher_list(std::string_view url, bool wsl, const std::optional<std::string>& wslenv);

// What WSL detection reads: a file's text (nullopt when unreadable) and whether a path exists.
struct SystemFiles {
    std::function<std::optional<std::string>(const char* path)> read;
    std::function<bool(const char* path)> exists;
};
// WSL: the kernel's release or version text names Microsoft, outside a Docker container.
bool detect_wsl(const SystemFiles& files);
// The answer for this process, worked out on first use.
bool running_under_wsl();

// Starts launcher detached: stdio on /dev/null, double fork, new session. Succeeds once the
// launcher's program has been executed; waits for nothing after that.
Result<> spawn_detached(const Launcher& launcher);

// Tries the launchers in order; the first one started ends the search.
Result<> open_url(const std::string& url);

}  // namespace quenmar::navigation
