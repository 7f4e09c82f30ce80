/*
 * Lists the shell services the application enables, each given only its name, and supplies a
 * command handler that answers false for every call.
 */
#include "lib/services.hpp"

namespace quenmar::lib {

std::vector<shell::Service> standard_services() {
    std::vector<shell::Service> out;
    for (const char* name : {"single-instance", "deep-link", "opener", "notification", "window-state", "updater", "dialog"}) {
        shell::Service s;
        s.name = name;
        out.push_back(std::move(s));
    }
    return out;
}

shell::CommandHandler command_dispatcher() {
    return [](shell::Invoke&) { return false; };
}

}  // namespace quenmar::lib
