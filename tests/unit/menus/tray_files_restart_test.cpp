// Where the tray images go and what they are called; what a restart starts.
#include <gtest/gtest.h>

#include <map>

#include "menus/restart.hpp"
#include "menus/tray_files.hpp"

namespace {

using namespace quenmar::menus;

quenmar::env::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(TrayFiles, FolderChoice) {
    const std::pair<std::map<std::string, std::string>, const char*> rows[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000/quenmar-tray"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/quenmar-tray"},
        // Not an absolute path, or empty: the temporary folder, named per user.
        {{{"XDG_RUNTIME_DIR", "run/user/1000"}}, "/tmp/quenmar-tray-1000"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/quenmar-tray-1000"},
        {{{"TMPDIR", "/var/tmp/"}}, "/var/tmp/quenmar-tray-1000"},
        {{{"TMPDIR", ""}}, "/tmp/quenmar-tray-1000"},
        {{{"TMPDIR", "/"}}, "/quenmar-tray-1000"},
        {{}, "/tmp/quenmar-tray-1000"},
    };
    for (const auto& [vars, want] : rows) {
        std::string shown;
        for (const auto& [k, v] : vars) shown += k + "=" + v + " ";
        EXPECT_EQ(tray_image_folder(env_of(vars), 1000), want) << shown;
    }
    EXPECT_EQ(tray_image_folder(env_of({}), 0), "/tmp/quenmar-tray-0");
}

TEST(TrayFiles, NamesAndIdentifier) {
    EXPECT_EQ(tray_image_file_name("tray", 0), "quenmar-tray-0.png");
    EXPECT_EQ(tray_image_file_name("tray", 1), "quenmar-tray-1.png");
    EXPECT_EQ(tray_image_file_name("tray", 12), "quenmar-tray-12.png");
    EXPECT_EQ(indicator_id("tray"), "quenmar-tray");
}

TEST(TrayFiles, LibrariesAndTheirFailure) {
    EXPECT_EQ(std::vector<std::string>(kIndicatorLibraries.begin(), kIndicatorLibraries.end()),
              (std::vector<std::string>{"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                        "libayatana-appindicator3.so", "libappindicator3.so"}));
    EXPECT_EQ(indicator_load_failure({"e1: no such file", "e2", "e3", "e4"}),
              "Failed to load ayatana-appindicator3 or appindicator3 dynamic library\n"
              "e1: no such file\ne2\ne3\ne4");
}

TEST(RestartCommand, ProgramAndArguments) {
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> file;
        std::optional<RestartCommand> want;
    };
    const Row rows[] = {
        {{"quenmar-desktop"}, "/usr/bin/quenmar-desktop",
         RestartCommand{"/usr/bin/quenmar-desktop", {"/usr/bin/quenmar-desktop"}}},
        // The first argument is how this process was started; the new one gets the file instead.
        {{"./q", "quenmar://open?url=https%3A%2F%2Fx", "--sync"}, "/opt/Quenmar.AppImage",
         RestartCommand{"/opt/Quenmar.AppImage", {"/opt/Quenmar.AppImage", "quenmar://open?url=https%3A%2F%2Fx", "--sync"}}},
        {{"q", "", "two words"}, "/usr/bin/q", RestartCommand{"/usr/bin/q", {"/usr/bin/q", "", "two words"}}},
        {{}, "/usr/bin/q", RestartCommand{"/usr/bin/q", {"/usr/bin/q"}}},
        {{"q", "x"}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(restart_command(row.args, row.file), row.want) << row.file.value_or("(none)");
}

}  // namespace
