#pragma once
// Running the installation's helper programs (pkexec, zenity, kdialog, sudo) as child processes,
// found on PATH, and waiting for their end.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::updater {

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
// error; signal dispositions and the signal mask are reset in the child.
class SystemRunner : public CommandRunner {
public:
    Result<Exit> run_inherited(const Command& command) override;
    Result<Collected> run_collected(const Command& command) override;
    Result<Exit> run_with_input(const Command& command, std::string_view input) override;
};

}  // namespace quenmar::updater
