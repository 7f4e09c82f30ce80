/*
 * Reads environment variables as optionals, wraps that reader as an EnvLookup, and finds the home
 * folder in the user database by the process's real user id.
 */
#include "common/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quenmar::env {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

EnvLookup process_env() { return [](const char* name) { return get(name); }; }

std::optional<std::string> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed bound, and a 16384-byte buffer is used then; a
    // record that needs more makes getpwuid_r fail, which yields nullopt.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd record{}, *found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

}  // namespace quenmar::env
