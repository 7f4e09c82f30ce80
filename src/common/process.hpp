#pragma once
// Child processes: found on PATH, started with SIGPIPE at its default and an empty signal mask
// (this process ignores SIGPIPE and its threads may block signals), and waited for.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace quenmar {

struct Command {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Command&) const = default;
};

struct Exit {
    int code = 0;           // the exit status, or 128 + the signal that ended it
    bool signaled = false;
    bool success() const { return !signaled && code == 0; }
};

struct Collected {
    Exit exit;
    std::string out, err;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Standard streams shared with this process.
    virtual Result<Exit> run_inherited(const Command& command) = 0;
    // No input; output and error collected.
    virtual Result<Collected> run_collected(const Command& command) = 0;
    // input written to a pipe on its standard input, which is then closed; output and error dropped.
    virtual Result<Exit> run_with_input(const Command& command, std::string_view input) = 0;
};

// Real child processes (posix_spawnp). A program that cannot be started fails with the system
// error.
class SystemRunner : public CommandRunner {
public:
    // The text of a failed start, from the command and the system's error number; by default
    // "{} (os error {})".
    using StartError = std::function<std::string(const Command& command, int errnum)>;
    explicit SystemRunner(StartError start_error = {}) : start_error_(std::move(start_error)) {}

    Result<Exit> run_inherited(const Command& command) override;
    Result<Collected> run_collected(const Command& command) override;
    Result<Exit> run_with_input(const Command& command, std::string_view input) override;

private:
    std::unexpected<Error> start_failed(const Command& command, int errnum) const;
    StartError start_error_;
};

// Starts the command with this process's standard streams and does not wait for it. The program
// is looked up on PATH, or with search_path false taken as the path it is.
Result<pid_t> start(const Command& command, bool search_path = true);

// For a child made with fork: SIGPIPE back at its default and an empty signal mask, as start()
// gives. Async-signal-safe.
void reset_child_signals() noexcept;

}  // namespace quenmar
