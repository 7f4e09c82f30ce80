#include "config/web_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenmar::config {
namespace {

Error os_error(const std::string& path) { return Error{path + ": " + std::strerror(errno)}; }

// Missing parents with the usual mode, the folder itself owner-only.
Result<> make_folder(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(os_error(prefix));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(dir));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_error(dir));
    if (!S_ISDIR(st.st_mode)) return failf("{}: {}", dir, std::strerror(ENOTDIR));
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        return std::unexpected(os_error(dir));
    return {};
}

}  // namespace

WebDataPaths web_data_paths(const std::string& app_data_dir) {
    const std::string base = (!app_data_dir.empty() && app_data_dir.back() == '/') ? app_data_dir : app_data_dir + "/";
    return {app_data_dir, base + "cache", base + "cookies.sqlite"};
}

PreparedWebData prepare_web_data(const WebDataPaths& paths) {
    PreparedWebData prepared;
    auto made = make_folder(paths.data_dir);
    if (!made) prepared.problems.push_back(made.error());
    // Never through a symbolic link: the mode change below would reach whatever it points at, and
    // SQLite would follow it too. A link is the one case in which the file is withheld.
    const int fd = ::open(paths.cookie_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without its folder the file cannot be there either: the folder's line says it.
        if (errno == ELOOP) prepared.use_cookie_file = false;
        if (errno == ELOOP || made) prepared.problems.push_back(os_error(paths.cookie_file));
        return prepared;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0))
        prepared.problems.push_back(os_error(paths.cookie_file));
    ::close(fd);
    return prepared;
}

}  // namespace quenmar::config
