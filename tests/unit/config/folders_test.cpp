/*
 * Runs app_data_dir and app_config_dir over FolderEnv cases. An absolute XDG folder wins. An
 * unset, empty or relative one falls back to the home folder plus .local/share or .config. Each
 * result ends in the identifier.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"

namespace {

using quenmar::config::FolderEnv;

struct FolderCase {
    const char* name;
    // Fields in order: data folder, config folder, HOME, then the home used when HOME is empty. A
    // relative HOME is used as given.
    FolderEnv env;
    const char* data;    // expected data folder, or nullptr for "unknown path"
    const char* config;  // expected config folder
};

TEST(Folders, XdgRulesAndHomeFallback) {
    const FolderCase cases[] = {
        {"unset", {std::nullopt, std::nullopt, "/home/u", std::nullopt},
         "/home/u/.local/share/com.quenmar.desktop", "/home/u/.config/com.quenmar.desktop"},
        {"empty", {"", "", "/home/u", std::nullopt},
         "/home/u/.local/share/com.quenmar.desktop", "/home/u/.config/com.quenmar.desktop"},
        {"relative ignored", {"data", "conf", "/home/u", std::nullopt},
         "/home/u/.local/share/com.quenmar.desktop", "/home/u/.config/com.quenmar.desktop"},
        {"absolute wins", {"/srv/x", "/srv/c", "/home/u", std::nullopt}, "/srv/x/com.quenmar.desktop",
         "/srv/c/com.quenmar.desktop"},
        {"relative HOME kept", {std::nullopt, std::nullopt, "rel", std::nullopt},
         "rel/.local/share/com.quenmar.desktop", "rel/.config/com.quenmar.desktop"},
        {"empty HOME uses account", {std::nullopt, std::nullopt, "", "/var/acct"},
         "/var/acct/.local/share/com.quenmar.desktop", "/var/acct/.config/com.quenmar.desktop"},
        {"no home at all", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, nullptr, nullptr},
        {"absolute XDG needs no home", {"/srv/x", std::nullopt, std::nullopt, std::nullopt},
         "/srv/x/com.quenmar.desktop", nullptr},
    };
    for (const auto& c : cases) {
        auto data = quenmar::config::app_data_dir("com.quenmar.desktop", c.env);
        auto conf = quenmar::config::app_config_dir("com.quenmar.desktop", c.env);
        // With no usable home and no absolute XDG folder, the result is an error whose message is
        // "unknown path". Data and config are resolved separately, so one can succeed while the
        // other fails.
        if (c.data) EXPECT_EQ(data.value_or("<error>"), c.data) << c.name;
        else EXPECT_EQ(data.error().message, "unknown path") << c.name;
        if (c.config) EXPECT_EQ(conf.value_or("<error>"), c.config) << c.name;
        else EXPECT_EQ(conf.error().message, "unknown path") << c.name;
    }
}

}  // namespace
