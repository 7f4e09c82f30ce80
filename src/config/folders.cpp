/*
 * Resolves the per-application data and config folders. An absolute XDG variable is used when set,
 * otherwise a fixed folder under the home directory. The environment comes in as a FolderEnv so
 * that it can be replaced.
 */
#include "config/app_context.hpp"

#include "common/env.hpp"

namespace quenmar::config {
namespace {

std::string join(const std::string& a, std::string_view b) {
    // An empty base gives b unchanged, and a trailing slash on the base is not doubled.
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
        // An empty HOME counts as unset and the account's home is used instead. With HOME=/home/u
        // and no XDG value, the data folder for "x" is /home/u/.local/share/x.
        std::optional<std::string> home = (e.home && !e.home->empty()) ? e.home : e.account_home;
        if (home && !home->empty()) base = join(*home, fallback);
    }
    if (!base) return fail("unknown path");
    return join(*base, identifier);
}

}  // namespace

FolderEnv FolderEnv::from_process() {
    FolderEnv e{env::get("XDG_DATA_HOME"), env::get("XDG_CONFIG_HOME"), env::get("HOME"), std::nullopt};
    if (!e.home || e.home->empty()) e.account_home = env::account_home();
    return e;
}

Result<std::string> app_data_dir(std::string_view identifier, const FolderEnv& e) {
    return folder(e.xdg_data_home, ".local/share", identifier, e);
}

Result<std::string> app_config_dir(std::string_view identifier, const FolderEnv& e) {
    return folder(e.xdg_config_home, ".config", identifier, e);
}

}  // namespace quenmar::config
