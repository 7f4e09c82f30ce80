#pragma once
// File names and folders of downloads: the free-name rules, the user's downloads folder and the
// file-system queries the handler makes. No toolkit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenmar::downloads {

// Whether a status query of the path succeeds (symbolic links followed). Injectable for tests.
using StatusQuery = std::function<bool(const std::string& path)>;


// The last normal component of a path: trailing slashes and "." components are passed over; a path
// that ends in ".." or has no component ("", "/") has none.
std::optional<std::string> last_component(std::string_view path);

// `dir` joined with the file name `name` by one slash (none added after a trailing one).
std::string join_path(std::string_view dir, std::string_view name);

struct SplitName {
    std::string stem;
    std::optional<std::string> extension;  // without the dot
};
// At the LAST '.': "a.tar.gz" -> "a.tar" + "gz"; ".bashrc" -> all stem; "x." -> "x" + "".
SplitName split_at_last_dot(std::string_view name);

// The longest file name most Linux file systems take (255 bytes), less the ".wkdownload" that the
// web engine appends to the name while it writes the file.
inline constexpr std::size_t kMaxNameBytes = 255 - 11;
// How many names a free-name search tries ("name", "name (2)", ...) before it gives up: enough for
// any real folder, few enough to stay unnoticed on the main thread.
inline constexpr std::uint32_t kNameCandidates = 4096;

// `name` (UTF-8) made to fit in `max_bytes`: the stem is cut at a character boundary so that the
// extension stays; an extension that leaves no room for the stem is cut with the rest.
std::string fit_file_name(std::string_view name, std::size_t max_bytes = kMaxNameBytes);

// The handler's name in its folder: `name` itself when free, else "stem (n).ext" (or "stem (n)")
// for n = 2, 3, ..., each fitted to kMaxNameBytes. A candidate is free when `taken` says no (a
// status query that fails, or an exclusive create that succeeds). Empty when kNameCandidates
// candidates are all taken.
std::string free_destination(std::string_view dir, std::string_view name, const StatusQuery& taken);

// The web-view layer's proposal: `suggested` reduced to its last component, split at its FIRST
// '.', tried as is and then as "stem (n)ext" for n = 1, 2, ... in `folder`. A name that a data:
// address leaves behind ("plain,...") becomes "Unknown". No usable name gives an empty path.
std::string propose_destination(std::string_view folder, std::string_view suggested, std::string_view url_text,
                                const StatusQuery& exists);

// A folder setting that can name a folder at all: absolute and without a NUL (the file-system calls
// would cut it there and find some other folder).
bool usable_folder_path(std::string_view path);

// The real file system. A path holding a NUL names nothing.
bool status_succeeds(const std::string& path);
enum class Reservation {
    Reserved,  // the file is ours now, empty
    Taken,     // something is there already (a dangling link too)
    Failed,    // it cannot be created here for another reason
};
// Creates `path` exclusively (O_CREAT|O_EXCL), so that two downloads never get the same name.
Reservation reserve_file(const std::string& path);
// The whole file; a folder or an unreadable file is an error, never an exception.
Result<std::string> read_whole_file(const std::string& path);
bool is_directory(const std::string& path);               // follows symbolic links
Result<std::string> canonical_path(const std::string& path);

// Where the XDG folder rules look: XDG_CONFIG_HOME, HOME, the account's home folder.
struct UserDirsEnv {
    std::optional<std::string> xdg_config_home, home, account_home;
    static UserDirsEnv from_process();
    std::optional<std::string> home_folder() const;  // HOME when set and not empty, else the account's
};
// The value of XDG_<key>_DIR in the text of a user-dirs.dirs file: "$HOME/..." or an absolute path
// in double quotes; "$HOME/" alone means the folder is disabled.
std::optional<std::string> parse_user_dir(std::string_view file_text, std::string_view key, std::string_view home);
// The DOWNLOAD entry of user-dirs.dirs in XDG_CONFIG_HOME (absolute), else in ~/.config.
std::optional<std::string> user_download_dir(const UserDirsEnv& env = UserDirsEnv::from_process());
// TMPDIR when set, else "/tmp".
std::string temp_dir();

}  // namespace quenmar::downloads
