#pragma once
// Where the web view keeps its own data: cookies, local storage, IndexedDB and caches, all under the
// application data folder, which holds the login of the portal and so is kept owner-only.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/app_context.hpp"

namespace quenmar::config {

struct WebDataPaths {
    std::string data_dir;     // WebKit's base data folder: the application data folder itself
    std::string cache_dir;    // its base cache folder
    std::string cookie_file;  // SQLite cookie storage
};

WebDataPaths web_data_paths(const std::string& app_data_dir);

struct PreparedWebData {
    std::vector<Error> problems;  // one line each, naming the path
    // False only for a symbolic link at the cookie file's path: SQLite is not given it, and the
    // run keeps its cookies in memory. After any other problem the file is still used, so that
    // the sign-ins already in it are not lost.
    bool use_cookie_file = true;
};

// Creates the application data folder (missing parents as usual) as 0700 and the cookie file as
// 0600, leaving an existing file's content alone, and takes group and other access away from an
// existing folder or cookie file of the user's own. A symbolic link in the cookie file's place is
// refused, its target left alone.
PreparedWebData prepare_web_data(const WebDataPaths& paths);

}  // namespace quenmar::config
