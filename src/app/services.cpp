#include "app/services.hpp"

#include "commands/gtk/commands.hpp"
#include "app/deep_link_service.hpp"
#include "app/single_instance.hpp"
#include "services/gtk/services.hpp"
#include "window_state/gtk/service.hpp"
#include "updater/gtk/updater.hpp"

namespace quenmar::lib {

std::vector<shell::Service> standard_services() {
    // Each service names itself. The built-in modules with page scripts come after the services,
    // so their scripts go last.
    std::vector<shell::Service> out;
    out.push_back(single_instance_service(on_second_instance));
    out.push_back(deep_link_service());
    out.push_back(shell::services::opener_service());
    out.push_back(shell::services::notification_service());
    out.push_back(shell::window_state::window_state_service());
    out.push_back(updater::updater_service());
    out.push_back(shell::services::dialog_service());
    out.push_back(shell::services::path_module());
    out.push_back(shell::services::event_module());
    out.push_back(shell::services::window_module());
    return out;
}

shell::CommandHandler command_dispatcher() { return invoke_handler; }

}  // namespace quenmar::lib
