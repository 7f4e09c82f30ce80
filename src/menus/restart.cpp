/*
 * Replaces argv[0] with the program file, so args {"app", "--x"} with program file "/a/App" give
 * argv {"/a/App", "--x"}; with no program file there is no command.
 */
#include "menus/restart.hpp"

namespace quenmar::menus {

std::optional<RestartCommand> restart_command(const std::vector<std::string>& args,
                                              const std::optional<std::string>& program_file) {
    if (!program_file) return std::nullopt;
    RestartCommand cmd{*program_file, {*program_file}};
    if (args.size() > 1) cmd.argv.insert(cmd.argv.end(), args.begin() + 1, args.end());
    return cmd;
}

}  // namespace quenmar::menus
