#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/app_context.hpp"

namespace quenmar::config {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string join(const std::string& a, std::string_view b) {
    if (a.empty() || a.back() == '/') return a + std::string(b);
    return a + "/" + std::string(b);
}

Result<std::string> folder(const std::optional<std::string>& xdg, std::string_view fallback, std::string_view identifier,
                           const FolderEnv& e) {
    std::optional<std::string> base;
    // A relative XDG value is ignored, not joined to the working folder.
    if (xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else {
        std::optional<std::string> home = (e.home && !e.home->empty()) ? e.home : e.account_home;
        if (home && !home->empty()) base = join(*home, fallback);
    }
    if (!base) return fail("unknown path");
    return join(*base, identifier);
}

}  // namespace

std::optional<std::string> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd record{}, *found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

FolderEnv FolderEnv::from_process() {
    FolderEnv e{env("XDG_DATA_HOME"), env("XDG_CONFIG_HOME"), env("HOME"), std::nullopt};
    if (!e.home || e.home->empty()) e.account_home = config::account_home();
    return e;
}

Result<std::string> app_data_dir(std::string_view identifier, const FolderEnv& e) {
    return folder(e.xdg_data_home, ".local/share", identifier, e);
}

Result<std::string> app_config_dir(std::string_view identifier, const FolderEnv& e) {
    return folder(e.xdg_config_home, ".config", identifier, e);
}

}  // namespace quenmar::config
