// Placeholder until the page bridge lands: pages get no bridge and every call fails on the page.
#include "shell/bridge.hpp"

namespace quenmar::shell::bridge {

std::vector<std::string> make_bridge_scripts(const std::string&) { return {}; }
void attach(App&, Window&, WebKitUserContentManager*) {}

}  // namespace quenmar::shell::bridge
