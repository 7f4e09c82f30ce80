#pragma once
// Installing a verified package: a deb or rpm through the system's package manager with elevated
// rights (pkexec, else a password asked with zenity or kdialog for sudo -S, else plain sudo), or,
// for an AppImage or an unset kind, replacing the program file itself: the new program is written
// whole beside it on the same file system, flushed to the disk, and put in its place with one
// rename, so the program path holds the old or the new program at every moment.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "net/probe.hpp"
#include "updater/manifest.hpp"
#include "common/process.hpp"
#include "updater/temp_files.hpp"

namespace quenmar::updater {

struct SystemPackage {
    std::string_view manager;    // "dpkg", "rpm"
    std::string_view flag;       // "-i", "-U"
    std::string_view extension;  // "deb", "rpm"
};
// For deb and rpm; nothing for the kinds that replace the program file.
std::optional<SystemPackage> system_package(PackageKind kind);
// deb: at least 21 bytes starting "!<arch>\ndebian-binary"; rpm: more than 96 bytes starting ED AB EE DB.
bool package_matches_kind(std::span<const std::uint8_t> bytes, PackageKind kind);

// The command lines, in the order they are tried.
Command pkexec_command(const SystemPackage& p, const std::string& file);
Command zenity_password_command();
Command kdialog_password_command();
Command sudo_stdin_command(const SystemPackage& p, const std::string& file);
Command sudo_command(const SystemPackage& p, const std::string& file);
// A password dialog's output as the password: lossy UTF-8 without surrounding white space.
std::string password_from_output(std::string_view out);

// Where temporary folders may go, in order: TMPDIR (else /tmp), the user's cache folder
// (XDG_CACHE_HOME when absolute, else .cache in the home folder), the program file's folder.
std::vector<std::string> temp_parents(const env::EnvLookup& env, const std::optional<std::string>& account_home,
                                      const std::string& program_file_path);
std::vector<std::string> temp_parents(const std::string& program_file_path);  // from the process

struct InstallContext {
    PackageKind kind = PackageKind::Unset;
    std::string program_file_path;
    std::vector<std::string> temp_parents;
    CommandRunner* runner = nullptr;
    NameSource names;
    std::uint64_t package_limit = std::uint64_t(1) << 30;  // largest package downloaded
    QuitGate* gate = nullptr;  // lets the end of the program stop the work early
};

// Blocks until the installation has ended, including every command it runs.
Result<> install_update_package(const PackageFile& package, const InstallContext& context);

// After a failed replacement: when the program path no longer holds the old program (`original`,
// its lstat), the backup is renamed back onto it. The result is `why`, or, when that rename
// fails, its error with the place where the backup stays; `kept` is then set and the backup must
// not be removed.
Result<> restore_backup(const std::string& backup, const std::string& program, const struct stat& original, Error why,
                        bool& kept);

}  // namespace quenmar::updater
