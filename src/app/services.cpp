#include "app/services.hpp"

#include "commands/gtk/commands.hpp"
#include "app/deep_link_service.hpp"
#include "app/single_instance.hpp"
#include "services/gtk/services.hpp"
#include "window_state/gtk/service.hpp"
#include "updater/gtk/updater.hpp"

namespace quenmar::app {

std::vector<webview::Service> standard_services() {
    // Each service names itself. The built-in modules with page scripts come after the services,
    // so their scripts go last.
    std::vector<webview::Service> out;
    out.push_back(single_instance_service(on_second_instance));
    out.push_back(deep_link_service());
    out.push_back(services::gtk::opener_service());
    out.push_back(services::gtk::notification_service());
    out.push_back(window_state::gtk::window_state_service());
    out.push_back(updater::gtk::updater_service());
    out.push_back(services::gtk::dialog_service());
    out.push_back(services::gtk::path_module());
    out.push_back(services::gtk::event_module());
    out.push_back(services::gtk::window_module());
    return out;
}

bridge::CommandHandler command_dispatcher() { return commands::gtk::invoke_handler; }

}  // namespace quenmar::app
