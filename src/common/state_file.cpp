/*
 * Loads and saves the program's state files through files::read and files::replace, adding the
 * path to each error. A failed load records the path and reason in not_read, which is shared
 * across threads under not_read_mutex. save checks that map first and refuses such a path for the
 * rest of the run. It then makes the folder, refuses files that are unreadable or that the owner
 * may not write, and replaces the file through links; a failure to flush the folder only writes a
 * log line.
 */
#include "common/state_file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/diagnostics.hpp"
#include "common/files.hpp"
#include "common/format.hpp"

namespace quenmar::state_file {
namespace {

// The paths whose read failed in this run, with the reason the read's line gave.
std::mutex not_read_mutex;
// Entries are only added or replaced, never erased, so a refusal lasts until the process ends.
std::map<std::string, std::string> not_read;

// Returns a copy of the reason, taken while the lock is held.
std::optional<std::string> read_failed(const std::string& path) {
    std::lock_guard lock(not_read_mutex);
    auto it = not_read.find(path);
    if (it == not_read.end()) return std::nullopt;
    return it->second;
}

// Builds "<path>: <system text>"; for example, EACCES gives "a/b: Permission denied".
Error system_error(const std::string& path, int error) { return Error{path + ": " + std::strerror(error)}; }

// Unlike files::parent_of, this returns an empty string for a bare name or a file in the root,
// which make_folder treats as nothing to make.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

}  // namespace

Result<std::optional<std::string>> load(const std::string& path) {
    auto text = files::read(path);
    if (text) return std::move(*text);
    // A missing file or missing parent is no error; the caller starts from nothing.
    if (text.error().missing()) return std::nullopt;
    {
        std::lock_guard lock(not_read_mutex);
        // If the same path fails twice, the latest reason replaces the earlier one.
        not_read.insert_or_assign(path, text.error().reason);
    }
    return failf("{}: {}", path, text.error().reason);
}

Result<> make_folder(const std::string& path) {
    const std::string folder = parent_of(path);
    if (folder.empty()) return {};
    std::string failed;
    if (auto made = files::make_dirs(folder, &failed); !made) return std::unexpected(system_error(failed, made.error()));
    return {};
}

std::string unsynced_line(std::string_view subject, const std::string& folder, int error) {
    return quenmar::format("{} yazıldı, klasör diske işlenemedi: {}: {}", subject, folder, std::strerror(error));
}

Result<> save(const std::string& path, std::string_view text, std::string_view subject) {
    if (auto made = make_folder(path); !made) return made;
    if (auto reason = read_failed(path))
        return failf("{}: {}; okunamayan dosyanın üzerine yazılmaz", path, *reason);
    if (auto refused = files::unreadable(path))
        return failf("{}: {}; okunamayan dosyanın üzerine yazılmaz", path, refused->reason);
    struct stat st{};
    // stat follows links, so the owner write bit of the link's target decides. The mode is printed
    // as four octal digits, for example 0444.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return failf("{}: sahibinin yazma izni yok (kip {}); yazmaya kapalı dosyanın üzerine yazılmaz", path, mode);
    }
    auto written = files::replace(path, text, 0666, files::Links::Follow);
    if (!written) return std::unexpected(system_error(path, written.error()));
    // The new file is already in place, so a failed folder flush is only logged and save still
    // succeeds.
    if (written->folder_error != 0) log_line(unsynced_line(subject, written->folder, written->folder_error));
    return {};
}

}  // namespace quenmar::state_file
