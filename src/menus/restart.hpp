#pragma once
// What a restart starts: the program file and its argument vector. Pure, unit-tested.
#include <optional>
#include <string>
#include <vector>

namespace quenmar::menus {

struct RestartCommand {
    std::string program;            // the file to start
    std::vector<std::string> argv;  // argv[0] is the program file, then the original arguments
    bool operator==(const RestartCommand&) const = default;
};

// The program file (the AppImage, else the running executable) with the process arguments
// without their first element. Nothing when the program file is not known.
std::optional<RestartCommand> restart_command(const std::vector<std::string>& args,
                                              const std::optional<std::string>& program_file);

}  // namespace quenmar::menus
