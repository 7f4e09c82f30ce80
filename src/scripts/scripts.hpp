#pragma once
// The page scripts compiled into the program (listed in CMakeLists.txt). Texts are static and
// NUL-terminated.
#include <string_view>
#include <vector>

namespace quenmar::scripts {

// The bridge, first in the injection order. The two templates carry placeholders that
// make_bridge_scripts fills in (see bridge/bridge.hpp).
std::string_view ipc_message_handler();
std::string_view shell_globals();
std::string_view ipc_bridge_template();
std::string_view ipc_message_encoder();
std::string_view metadata_template();
std::string_view core();

// The services' scripts, each injected wrapped in a function.
std::string_view link_click_interceptor();
std::string_view notification_shim();
std::string_view dialog_shim();
std::string_view path_separators();
std::string_view event_unlisten();
std::string_view drag_region();

// The page API in injection order: __SHELL__ first, then the services' page APIs.
std::vector<std::string_view> global_page_scripts();

}  // namespace quenmar::scripts
