#pragma once
#include <string>

#include "common/error.hpp"

namespace quenmar::downloads::gtk {

// Shows the file in its folder: the file manager's ShowItems, else the desktop portal's
// OpenDirectory. Synchronous on the session bus.
Result<> reveal_in_file_manager(const std::string& canonical_path);

}  // namespace quenmar::downloads::gtk
