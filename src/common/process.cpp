/*
 * Runs child processes with posix_spawn, wiring their standard streams to this process's, to
 * /dev/null or to pipes. spawn builds the file actions and signal attributes shared by the runner
 * methods and start. Each runner method then drains or feeds its pipes and reaps the child with
 * wait_for. Pipe ends are owned by the move-only Fd, and this process closes its copies of the
 * child's ends right after spawning; without that, reads would never see end of file. Start
 * failures in the runner go through start_failed, which uses the StartError text when one was
 * given.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/os_error.hpp"

// The current environment, passed unchanged to each child.
extern char** environ;

namespace quenmar {
namespace {

// Move-only owner of a descriptor, where -1 means empty. reset closes the held descriptor before
// taking the new one.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // Moving leaves the source empty, so only one owner ever closes a descriptor.
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
private:
    int fd_ = -1;
};

// Both ends are opened close-on-exec, so an unrelated child does not inherit them; the dup2 in
// spawn gives the child its own copy on 0, 1 or 2.
Result<std::pair<Fd, Fd>> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return os_error(errno);
    return std::pair<Fd, Fd>(Fd(p[0]), Fd(p[1]));
}

// What the child's three standard streams are: -2 shares ours, -1 is /dev/null, else that fd.
struct Streams {
    // The defaults share all three streams.
    int in = -2, out = -2, err = -2;
};

// Initialises both spawn objects and destroys them on every return from spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The error is the system's error number.
std::expected<pid_t, int> spawn(const Command& command, Streams streams, bool search_path = true) {
    SpawnSetup setup;
    // Returns 0 for a shared stream. For /dev/null, the child's standard input opens read-only and
    // its output and error open write-only.
    auto stream = [&](int fd, int target) {
        if (fd == -2) return 0;
        if (fd == -1) return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
        return posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
    };
    // The bitwise OR means all three actions are added before the result is checked; any nonzero
    // result stops the spawn.
    if (int e = stream(streams.in, 0) | stream(streams.out, 1) | stream(streams.err, 2); e != 0)
        return std::unexpected(e);
    // Only SIGPIPE is reset to its default in the child; POSIX_SPAWN_SETSIGMASK installs the empty
    // mask.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &mask);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv[0] is the program as given, then each argument, then a terminating null; the pointers
    // borrow from command, which outlives the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash; posix_spawn takes the name as a path.
    const auto how = search_path ? posix_spawnp : posix_spawn;
    if (int e = how(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ); e != 0)
        return std::unexpected(e);
    return pid;
}

Result<Exit> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return os_error(errno);
    }
    // A death by signal maps to 128 + the signal, with signaled set; for example, SIGKILL (9)
    // gives 137.
    if (WIFSIGNALED(status)) return Exit{128 + WTERMSIG(status), true};
    return Exit{WEXITSTATUS(status), false};
}

// Reads both pipes to their end, whichever has data.
Result<> drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text) {
    // One buffer is shared by both pipes; each read appends only the bytes it returned.
    char buffer[4096];
    // Runs until both ends are closed. A closed end holds -1, which poll ignores.
    while (out.get() >= 0 || err.get() >= 0) {
        pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so end of file is seen and that end is
            // closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // EINTR skips this end for now; poll reports it again on the next round.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error(errno);
            if (n == 0) {
                (i == 0 ? out : err).reset();
            } else {
                (i == 0 ? out_text : err_text).append(buffer, std::size_t(n));
            }
        }
    }
    return {};
}

}  // namespace

std::unexpected<Error> SystemRunner::start_failed(const Command& command, int errnum) const {
    return fail(start_error_ ? start_error_(command, errnum) : os_error_text(errnum));
}

// The child shares this process's standard streams, and the call blocks until the child ends.
Result<Exit> SystemRunner::run_inherited(const Command& command) {
    auto pid = spawn(command, Streams{});
    if (!pid) return start_failed(command, pid.error());
    return wait_for(*pid);
}

Result<Collected> SystemRunner::run_collected(const Command& command) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    // The child's standard input is /dev/null, and the two write ends become its output and error.
    auto pid = spawn(command, Streams{-1, out->second.get(), err->second.get()});
    // Closing the parent's write ends at once is what lets drain see end of file when the child
    // exits.
    out->second.reset();
    err->second.reset();
    if (!pid) return start_failed(command, pid.error());
    Collected c;
    // Draining both pipes together keeps the child from blocking on one full pipe while this
    // process reads the other.
    auto drained = drain(out->first, err->first, c.out, c.err);
    // The child is reaped even when drain failed, and before either error is returned.
    auto exit = wait_for(*pid);
    if (!drained) return std::unexpected(drained.error());
    if (!exit) return std::unexpected(exit.error());
    c.exit = *exit;
    return c;
}

Result<Exit> SystemRunner::run_with_input(const Command& command, std::string_view input) {
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    auto pid = spawn(command, Streams{in->first.get(), -1, -1});
    // With the parent's read end closed, a child that exits early makes the writes below fail
    // rather than block.
    in->first.reset();
    if (!pid) return start_failed(command, pid.error());
    Fd writer = std::move(in->second);
    std::optional<Error> failed;
    // A failed write stops the loop, but the pipe is still closed and the child reaped below.
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = ::write(writer.get(), input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = Error{os_error_text(errno)};
            break;
        }
        done += std::size_t(n);
    }
    // Closing the write end gives the child end of file on its input.
    writer.reset();
    auto exit = wait_for(*pid);  // reaped in every case
    if (failed) return std::unexpected(*failed);
    return exit;
}

Result<pid_t> start(const Command& command, bool search_path) {
    // The child is not waited for; the caller gets the pid. A failed start uses os_error text, not
    // a StartError.
    auto pid = spawn(command, Streams{}, search_path);
    if (!pid) return os_error(pid.error());
    return *pid;
}

// Uses only signal, sigemptyset and sigprocmask, which are all async-signal-safe.
void reset_child_signals() noexcept {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quenmar
