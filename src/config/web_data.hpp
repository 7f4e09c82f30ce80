#pragma once
// Where the web view keeps its own data: cookies, local storage, IndexedDB and caches, all under the
// application data folder, which holds the login of the portal and so is kept owner-only.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_context.hpp"

namespace quenmar::config {

struct WebDataPaths {
    std::string data_dir;     // WebKit's base data folder: the application data folder itself
    std::string cache_dir;    // its base cache folder
    std::string cookie_file;  // SQLite cookie storage
};

WebDataPaths web_data_paths(const std::string& app_data_dir);

// Creates the application data folder (missing parents as usual) as 0700 and the cookie file as
// 0600, leaving an existing file's content alone, and takes group and other access away from an
// existing folder or cookie file of the user's own. A symbolic link in the cookie file's place is
// refused (the error names the path), its target left alone.
Result<> prepare_web_data(const WebDataPaths& paths);

}  // namespace quenmar::config
