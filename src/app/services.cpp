#include "app/services.hpp"

#include "commands/gtk/commands.hpp"
#include "app/deep_link_service.hpp"
#include "app/single_instance.hpp"
#include "services/gtk/services.hpp"
#include "window_state/gtk/service.hpp"
#include "updater/gtk/updater.hpp"

namespace quenmar::lib {

std::vector<shell::Service> standard_services() {
    std::vector<shell::Service> out;
    for (const char* name : {"single-instance", "deep-link", "opener", "notification", "window-state", "updater", "dialog"}) {
        shell::Service s;
        if (std::string_view(name) == "single-instance") {
            s = single_instance_service(on_second_instance);
        } else if (std::string_view(name) == "deep-link") {
            s = deep_link_service();
        } else if (std::string_view(name) == "opener") {
            s = shell::services::opener_service();
        } else if (std::string_view(name) == "notification") {
            s = shell::services::notification_service();
        } else if (std::string_view(name) == "window-state") {
            s = shell::window_state::window_state_service();
        } else if (std::string_view(name) == "updater") {
            s = updater::updater_service();
        } else if (std::string_view(name) == "dialog") {
            s = shell::services::dialog_service();
        }
        s.name = name;
        out.push_back(std::move(s));
    }
    // The built-in modules with page scripts come after the services, so their scripts go last.
    out.push_back(shell::services::path_module());
    out.push_back(shell::services::event_module());
    out.push_back(shell::services::window_module());
    return out;
}

shell::CommandHandler command_dispatcher() { return invoke_handler; }

}  // namespace quenmar::lib
