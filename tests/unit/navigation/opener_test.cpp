#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "navigation/opener.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenmar::navigation::Launcher;

const std::string odd_url = "https://outside.example/a b?x=1&y='2'#\"q\"";

std::vector<Launcher> desktop_launchers(const std::string& url) {
    return {
        {"xdg-open", {url}, {}},
        {"gio", {"open", url}, {}},
        {"gnome-open", {url}, {}},
        {"kde-open", {"--", url}, {}},
    };
}

TEST(LauncherList, DesktopLaunchersInOrder) {
    EXPECT_EQ(quenmar::navigation::launcher_list(odd_url, false, std::nullopt), desktop_launchers(odd_url));
    // WSLENV is only looked at under WSL.
    EXPECT_EQ(quenmar::navigation::launcher_list(odd_url, false, "FOO"), desktop_launchers(odd_url));
}

TEST(LauncherList, PowerShellFirstUnderWsl) {
    const std::pair<std::optional<std::string>, std::string> wslenv_cases[] = {
        {std::nullopt, "SHELL_OPEN_TARGET"},
        {"", "SHELL_OPEN_TARGET"},
        {"FOO/u:BAR/p", "SHELL_OPEN_TARGET:FOO/u:BAR/p"},
    };
    for (const auto& [before, after] : wslenv_cases) {
        auto list = quenmar::navigation::launcher_list(odd_url, true, before);
        ASSERT_EQ(list.size(), 5u);
        // The address travels only in the variable, never inside the PowerShell command text.
        EXPECT_EQ(list[0], (Launcher{"powershell.exe",
                                     {"-NoProfile", "-NonInteractive", "-Command",
                                      "Start-Process -FilePath $env:SHELL_OPEN_TARGET"},
                                     {{"SHELL_OPEN_TARGET", odd_url}, {"WSLENV", after}}}));
        EXPECT_EQ(std::vector<Launcher>(list.begin() + 1, list.end()), desktop_launchers(odd_url));
    }
}

struct WslCase {
    const char* name;
    std::map<std::string, std::string> files;
    bool expected;
};
void PrintTo(const WslCase& c, std::ostream* os) { *os << c.name; }

const WslCase wsl_cases[] = {
    {"plain linux", {{"/proc/sys/kernel/osrelease", "6.1.0-13-amd64\n"}, {"/proc/version", "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)"}}, false},
    {"wsl2 release", {{"/proc/sys/kernel/osrelease", "5.15.90.1-microsoft-standard-WSL2\n"}}, true},
    {"wsl1 release in capitals", {{"/proc/sys/kernel/osrelease", "4.4.0-19041-Microsoft\n"}}, true},
    {"only the version names it", {{"/proc/sys/kernel/osrelease", "4.4.0\n"}, {"/proc/version", "Linux version 4.4.0 (Microsoft@Microsoft.com)"}}, true},
    {"release unreadable, version names it", {{"/proc/version", "Linux version 5.15 (MICROSOFT)"}}, true},
    {"nothing readable", {}, false},
    {"wsl inside docker by dockerenv", {{"/proc/sys/kernel/osrelease", "5.15-microsoft-standard"}, {"/.dockerenv", ""}}, false},
    {"wsl inside docker by cgroup", {{"/proc/sys/kernel/osrelease", "5.15-microsoft-standard"}, {"/proc/self/cgroup", "0::/docker/3f2a\n"}}, false},
    {"wsl with an ordinary cgroup", {{"/proc/sys/kernel/osrelease", "5.15-microsoft-standard"}, {"/proc/self/cgroup", "0::/user.slice\n"}}, true},
};

class WslDetection : public testing::TestWithParam<WslCase> {};

TEST_P(WslDetection, Table) {
    const auto& files = GetParam().files;
    quenmar::navigation::SystemFiles fake{
        [&](const char* path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        },
        [&](const char* path) { return files.contains(path); },
    };
    EXPECT_EQ(quenmar::navigation::detect_wsl(fake), GetParam().expected) << GetParam().name;
}

// CTest lists each row by its number and its description, not by the bytes of the case.
std::string wsl_case_name(const testing::TestParamInfo<WslCase>& info) {
    std::string name = std::to_string(info.index) + "_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, WslDetection, testing::ValuesIn(wsl_cases), wsl_case_name);

// A temporary folder with fake launcher programs.
class FakeLaunchers : public testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/q-opener-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write_program(const std::string& name, const std::string& text, bool executable = true) {
        fs::path p = dir / name;
        std::ofstream(p) << text;
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
    // Waits for a file that the fake launcher writes last.
    static std::string wait_for(const fs::path& p, std::chrono::milliseconds limit = 10s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = quenmar::testing::read_file(p);
            if (text.ends_with("done\n")) return text;
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }
};

// Reports what the launcher sees: its process ids, stdio, arguments and one variable.
const char* reporter = R"sh(#!/bin/sh
read -r stat < /proc/$$/stat
fds="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
{
  printf 'stat=%s\n' "$stat"
  printf 'fds=%s\n' "$fds"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'target=%s\n' "$SHELL_OPEN_TARGET"
  sleep "${FAKE_SLEEP:-0}"
  printf 'done\n'
} > "$FAKE_OUT.part"
mv "$FAKE_OUT.part" "$FAKE_OUT"
)sh";

TEST_F(FakeLaunchers, StartsDetachedInItsOwnSessionWithoutWaiting) {
    auto program = write_program("reporter", reporter);
    const fs::path out = dir / "report";
    Launcher launcher{program.string(), {"--", odd_url}, {{"FAKE_OUT", out.string()}, {"FAKE_SLEEP", "4"}, {"SHELL_OPEN_TARGET", "T"}}};

    auto start = std::chrono::steady_clock::now();
    auto result = quenmar::navigation::spawn_detached(launcher);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // the launcher sleeps 4 s
    // The intermediate process has been reaped and the launcher is nobody's child of ours.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    std::string report = wait_for(out);
    ASSERT_FALSE(report.empty());
    std::istringstream lines(report);
    std::string line;
    std::vector<std::string> args;
    std::map<std::string, std::string> seen;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.starts_with("arg=")) args.push_back(line.substr(4));
        else seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(args, (std::vector<std::string>{"--", odd_url}));
    EXPECT_EQ(seen["fds"], "/dev/null /dev/null /dev/null");
    EXPECT_EQ(seen["target"], "T");
    // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...
    std::istringstream stat(seen["stat"].substr(seen["stat"].rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    stat >> state >> ppid >> pgrp >> session;
    const long pid = std::stol(seen["stat"]);
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_EQ(pgrp, pid);
    EXPECT_NE(ppid, static_cast<long>(::getpid()));
}

TEST_F(FakeLaunchers, ReportsWhatCannotBeStarted) {
    EXPECT_FALSE(quenmar::navigation::spawn_detached({(dir / "missing").string(), {}, {}}));
    EXPECT_FALSE(quenmar::navigation::spawn_detached({write_program("plain", "#!/bin/sh\n", false).string(), {}, {}}));
    // Executable bit but no interpreter line: the exec itself fails, in the detached child.
    auto garbage = quenmar::navigation::spawn_detached({write_program("garbage", "\x7f" "ELF nonsense").string(), {}, {}});
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().message.find("garbage"), std::string::npos) << garbage.error().message;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// open_url looks launchers up in PATH; a folder of fakes stands in for the desktop's tools.
class OpenUrl : public FakeLaunchers {
protected:
    std::string saved_path;
    void SetUp() override {
        FakeLaunchers::SetUp();
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", dir.c_str(), 1);
        ::setenv("FAKE_OUT_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("FAKE_OUT_DIR");
        FakeLaunchers::TearDown();
    }
    // Only shell built-ins: PATH holds nothing but the fakes.
    void fake(const std::string& name) {
        write_program(name, "#!/bin/sh\n{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'done\\n'; } > \"$FAKE_OUT_DIR/" +
                                name + ".out\"\n");
    }
};

TEST_F(OpenUrl, FirstInstalledLauncherWins) {
    fake("gio");
    fake("kde-open");
    ASSERT_TRUE(quenmar::navigation::open_url(odd_url));
    EXPECT_EQ(wait_for(dir / "gio.out"), "arg=open\narg=" + odd_url + "\ndone\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(dir / "kde-open.out"));
}

TEST_F(OpenUrl, XdgOpenComesFirst) {
    fake("xdg-open");
    fake("gio");
    ASSERT_TRUE(quenmar::navigation::open_url(odd_url));
    EXPECT_EQ(wait_for(dir / "xdg-open.out"), "arg=" + odd_url + "\ndone\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(dir / "gio.out"));
}

TEST_F(OpenUrl, KdeOpenGetsTheEndOfOptions) {
    fake("kde-open");
    ASSERT_TRUE(quenmar::navigation::open_url("https://outside.example/-x"));
    EXPECT_EQ(wait_for(dir / "kde-open.out"), "arg=--\narg=https://outside.example/-x\ndone\n");
}

TEST_F(OpenUrl, NoLauncherIsAnError) {
    write_program("xdg-open", "#!/bin/sh\n", false);  // present but not executable
    EXPECT_FALSE(quenmar::navigation::open_url(odd_url));
}

}  // namespace
