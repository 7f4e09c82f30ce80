/*
 * Opens a web address by trying launcher programs in a fixed order, adding a PowerShell launcher
 * first under WSL. spawn_detached resolves the program and builds argv and environment before
 * forking, then double-forks so the launcher runs detached. open_url stops at the first launcher
 * whose exec succeeded. Success means only that the program started, not that it opened the
 * address.
 */
#include "navigation/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

extern char** environ;

namespace quenmar::navigation {

std::vector<Launcher> launcher_list(std::string_view url, bool wsl, const std::optional<std::string>& wslenv) {
    const std::string target(url);
    std::vector<Launcher> out;
    if (wsl) {
        // The address crosses into Windows as a variable, so PowerShell never parses it as code.
        std::string shared = "SHELL_OPEN_TARGET";
        // The variable name goes in front of any existing WSLENV list so that it is passed into
        // Windows: WSLENV "FOO/u" becomes "SHELL_OPEN_TARGET:FOO/u".
        if (wslenv && !wslenv->empty()) shared += ":" + *wslenv;
        out.push_back({"powershell.exe",
                       {"-NoProfile", "-NonInteractive", "-Command", "Start-Process -FilePath $env:SHELL_OPEN_TARGET"},
                       {{"SHELL_OPEN_TARGET", target}, {"WSLENV", shared}}});
    }
    out.push_back({"xdg-open", {target}, {}});
    out.push_back({"gio", {"open", target}, {}});
    out.push_back({"gnome-open", {target}, {}});
    // The "--" ends option parsing, so an address starting with "-" is taken as an argument.
    out.push_back({"kde-open", {"--", target}, {}});
    return out;
}

// WSL needs "microsoft" in either kernel text, compared case-insensitively. A /.dockerenv file or
// "docker" in the cgroup text rules it out.
bool detect_wsl(const SystemFiles& files) {
    auto names_microsoft = [](const std::optional<std::string>& text) {
        if (!text) return false;
        return quenmar::text::ascii_lower(*text).find("microsoft") != std::string::npos;
    };
    if (!names_microsoft(files.read("/proc/sys/kernel/osrelease")) && !names_microsoft(files.read("/proc/version")))
        return false;
    if (files.exists("/.dockerenv")) return false;
    auto cgroup = files.read("/proc/self/cgroup");
    return !(cgroup && cgroup->find("docker") != std::string::npos);
}

bool running_under_wsl() {
    // Detected once per process; later calls return the cached answer.
    static const bool wsl = detect_wsl(SystemFiles{
        [](const char* path) -> std::optional<std::string> {
            auto text = files::read(path);
            return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
        },
        [](const char* path) { return ::access(path, F_OK) == 0; },
    });
    return wsl;
}

namespace {

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// PATH lookup in the parent: after fork only async-signal-safe calls are made.
std::optional<std::string> find_program(const std::string& program) {
    // A name containing a slash is checked as given, without PATH. Otherwise an unset or empty
    // PATH falls back to a fixed list, and empty segments are skipped, so PATH "/a::/b" tries
    // /a/prog and then /b/prog.
    if (program.find('/') != std::string::npos)
        return executable_file(program) ? std::optional(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        auto dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        std::string candidate = std::string(dir) + "/" + program;
        if (executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

void report_errno_and_exit(int fd) {
    // errno is saved before write can change it, and the child then exits with status 127.
    int err = errno;
    ssize_t written = ::write(fd, &err, sizeof err);
    (void)written;
    ::_exit(127);
}

}  // namespace

Result<> spawn_detached(const Launcher& launcher) {
    auto path = find_program(launcher.program);
    if (!path) return failf("{}: not found", launcher.program);

    std::vector<std::string> arg_text{launcher.program};
    arg_text.insert(arg_text.end(), launcher.args.begin(), launcher.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Entries named in launcher.env are dropped here and appended below with the launcher's
        // values, so each such name appears once.
        for (const auto& [key, value] : launcher.env) replaced = replaced || name == key;
        if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [key, value] : launcher.env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The launcher's exec closes this pipe (close-on-exec); a failure writes errno into it instead.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return failf("{}: {}", launcher.program, std::strerror(errno));

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        int err = errno;
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return failf("{}: {}", launcher.program, std::strerror(err));
    }
    if (intermediate == 0) {
        ::close(status_pipe[0]);
        const pid_t launcher_pid = ::fork();
        if (launcher_pid < 0) report_errno_and_exit(status_pipe[1]);
        if (launcher_pid > 0) ::_exit(0);  // the launcher is orphaned at once and never our child
        if (::setsid() < 0) report_errno_and_exit(status_pipe[1]);
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) report_errno_and_exit(status_pipe[1]);
        if (::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) report_errno_and_exit(status_pipe[1]);
        // If open returned 0, 1 or 2, that descriptor is now a standard stream and must stay open.
        if (null > 2) ::close(null);
        reset_child_signals();
        ::execve(path->c_str(), argv.data(), envp.data());
        report_errno_and_exit(status_pipe[1]);
    }
    ::close(status_pipe[1]);
    int wait_status = 0;
    // Waiting reaps the intermediate child, which exits as soon as it has forked; EINTR just
    // retries.
    while (::waitpid(intermediate, &wait_status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t got;
    do {
        // Blocks until the launcher execs or fails: the parent closed its write end above, the
        // intermediate's copy went when it exited, and the launcher's closes on exec.
        got = ::read(status_pipe[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    // End of file with no bytes means exec closed the pipe, so the launcher started. A full int is
    // the child's errno, and a short read gives a generic error.
    if (got == 0) return {};
    if (got == static_cast<ssize_t>(sizeof child_errno))
        return failf("{}: {}", launcher.program, std::strerror(child_errno));
    return failf("{}: could not be started", launcher.program);
}

Result<> open_url(const std::string& url) {
    const char* wslenv = std::getenv("WSLENV");
    for (const Launcher& launcher :
         launcher_list(url, running_under_wsl(), wslenv ? std::optional<std::string>(wslenv) : std::nullopt)) {
        // The first launcher that starts wins; errors from earlier ones are discarded.
        if (spawn_detached(launcher)) return {};
    }
    return fail("no launcher could be started");
}

}  // namespace quenmar::navigation
