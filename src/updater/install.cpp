/*
 * Installs a downloaded package in one of two ways, chosen by the package kind. For deb and rpm,
 * install_system_package checks the file's leading bytes, copies it into a new private temporary
 * folder and runs the package manager through a chain of elevation commands, removing the folder
 * afterwards. For the other kinds, replace_program_file finds a temporary folder on the program
 * file's device, keeps a backup of the old program there, writes the new program (unpacked from a
 * gzip tar or taken as it is) and renames it over the program path, putting the backup back when a
 * step fails. A QuitGate, when given, is asked between steps whether to stop.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <algorithm>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/env.hpp"
#include "common/os_error.hpp"
#include "updater/quit_gate.hpp"
#include "updater/text.hpp"
#include "common/utf8.hpp"

namespace quenmar::updater {
namespace {

constexpr std::string_view kTitleArg = "--title=Authentication Required";
constexpr std::string_view kPrompt = "Enter your password to install the update:";
constexpr std::string_view kBackupName = "current_app.AppImage";
constexpr std::string_view kNewProgramName = "new_app.AppImage";
constexpr std::string_view kProgramFilePrefix = "quenmar-appimage-update-";
// 97 bytes is the smallest head that can pass the rpm check in package_matches_kind (more than 96
// bytes); the deb check needs only 21, so one read serves both kinds.
constexpr std::size_t kRpmHead = 97;

// Closes a descriptor when the scope ends.
struct Fd {
    // -1 marks a descriptor that is already closed, so the destructor skips it.
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // close(2) reports a failed delayed write.
    Result<> close() {
        // The field is cleared before closing, so the destructor never closes the same number a
        // second time, even when close fails.
        int f = fd;
        fd = -1;
        if (::close(f) != 0 && errno != EINTR) return os_error(errno);
        return {};
    }
};

// Everything before the last slash: "/opt/q/app.AppImage" gives "/opt/q", "/app" gives "/", and a
// bare name gives "", which sync_folder reads as the current folder.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The extension of the last path component: "AppImage" for "dir/Quenmar.AppImage"; none for
// ".AppImage" or a name without a dot.
std::optional<std::string_view> extension_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without this, ".." would have its last dot at 1 and yield an empty extension instead of
    // none.
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Tries in order: pkexec, then a password from zenity or kdialog fed to sudo -S, then plain sudo.
// A pkexec or dialog that cannot start or exits with failure only moves on to the next step; an
// error starting either sudo command is returned as it is; a failed sudo -S still falls through to
// plain sudo, and only plain sudo's failure gives "Failed to install package".
Result<> run_package_manager(const SystemPackage& p, const std::string& file, CommandRunner& runner) {
    if (auto first = runner.run_inherited(pkexec_command(p, file)); first && first->success()) return {};
    std::optional<std::string> password;
    // kdialog is asked only when zenity could not run or did not exit successfully.
    if (auto z = runner.run_collected(zenity_password_command()); z && z->exit.success()) {
        password = password_from_output(z->out);
    } else if (auto k = runner.run_collected(kdialog_password_command()); k && k->exit.success()) {
        password = password_from_output(k->out);
    }
    if (password) {
        // sudo -S reads the password as one line from standard input, hence the newline.
        auto with_password = runner.run_with_input(sudo_stdin_command(p, file), *password + "\n");
        if (!with_password) return std::unexpected(with_password.error());
        if (with_password->success()) return {};
    }
    auto last = runner.run_inherited(sudo_command(p, file));
    if (!last) return std::unexpected(last.error());
    if (last->success()) return {};
    return fail("Failed to install package");
}

// The package file in a new folder: created here, never through a link, and filled from the download.
Result<> place_package(const PackageFile& package, const std::string& file) {
    auto fd = create_private_file(file, 0644);
    if (!fd) return std::unexpected(fd.error());
    Fd out(*fd);
    // The explicit close is returned, so a delayed write error fails the placement instead of
    // being lost in the destructor.
    if (auto copied = copy_file_contents(package.fd(), out.fd, nullptr); !copied) return copied;
    return out.close();
}

Result<> install_system_package(const PackageFile& package, const SystemPackage& p, const InstallContext& ctx) {
    auto head = package.head(kRpmHead);
    if (!head) return std::unexpected(head.error());
    // The kind is checked before any copy, so a file of the wrong format never reaches the package
    // manager.
    if (!package_matches_kind(std::span(reinterpret_cast<const std::uint8_t*>(head->data()), head->size()), ctx.kind))
        return fail("invalid updater binary format");
    // For a deb this is "quenmar-deb-update-", and the file becomes "<folder>/package.deb".
    const std::string prefix = "quenmar-" + std::string(p.extension) + "-update-";
    std::optional<std::string> folder;
    std::string file;
    for (const auto& parent : ctx.temp_parents) {
        // Root installs whatever lies here after the signature check: the folder is private from
        // the start, and the file is made by this process.
        auto made = create_temp_folder(parent, prefix, ctx.names);
        // A parent where no folder can be made is skipped; one where the file cannot be filled is
        // removed and skipped too, so only a folder with a whole package survives the loop.
        if (!made) continue;
        file = *made + "/package." + std::string(p.extension);
        if (!place_package(package, file)) {
            remove_tree(*made);
            continue;
        }
        folder = std::move(*made);
        break;
    }
    if (!folder) return fail("failed to create temporary directory");
    // The package manager may wait for a password for as long as the user likes; the end of the
    // program does not wait for it.
    auto installed = ctx.gate ? ctx.gate->outside([&] { return run_package_manager(p, file, *ctx.runner); })
                              : run_package_manager(p, file, *ctx.runner);
    // The folder goes whatever the outcome, once the package manager has ended.
    remove_tree(*folder);
    return installed;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

enum class Unpacked { Done, NotFound };

// Without a gate nothing ever asks to stop.
bool stopping(const InstallContext& ctx) { return ctx.gate && ctx.gate->stopping(); }

// Writes the first regular entry whose name ends in ".AppImage" to the open file `out`, with its
// mode bits.
Result<Unpacked> unpack_appimage(const PackageFile& package, int out, const InstallContext& ctx) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail("cannot create an archive reader");
    // Only gzip-filtered or plain tar input is read; any other format makes opening or the header
    // reads fail, which is reported as NotFound.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // The reader reads from the descriptor's current offset, so it is moved to the start first.
    if (::lseek(package.fd(), 0, SEEK_SET) < 0) return os_error(errno);
    if (archive_read_open_fd(a.get(), package.fd(), 64 * 1024) != ARCHIVE_OK) return Unpacked::NotFound;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        // A fatal read error ends the search as NotFound rather than as an error of its own.
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return Unpacked::NotFound;
        if (r == ARCHIVE_RETRY) continue;  // an entry that cannot be read is skipped
        const char* path = archive_entry_pathname(entry);
        // The match is exact and case-sensitive: "bin/Quenmar.AppImage" is taken,
        // "Quenmar.appimage" and a directory named "x.AppImage/" are passed over.
        if (!path || extension_of(path) != std::optional<std::string_view>("AppImage")) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        // Only the permission bits are kept; set-id and sticky bits from the archive are dropped.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        // The file is sized to the entry first and each block written at its own offset, so blocks
        // that skip over holes still leave a file of the right length.
        if (archive_entry_size_is_set(entry) && ::ftruncate(out, off_t(archive_entry_size(entry))) != 0)
            return os_error(errno);
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            // Checked before every block, so a quit request stops mid-entry; the partly written
            // file is left for the caller to discard.
            if (stopping(ctx)) return fail(kStoppedForQuit);
            int got = archive_read_data_block(a.get(), &block, &size, &offset);
            if (got == ARCHIVE_EOF) break;
            // Warnings are accepted; only results worse than ARCHIVE_WARN stop the unpacking with
            // the reader's text.
            if (got < ARCHIVE_WARN) {
                const char* why = archive_error_string(a.get());
                return fail(why ? why : "cannot read the archive entry");
            }
            if (::lseek(out, off_t(offset), SEEK_SET) < 0) return os_error(errno);
            if (auto written = write_all(out, std::string_view(static_cast<const char*>(block), size)); !written)
                return std::unexpected(written.error());
        }
        if (::fchmod(out, mode) != 0) return os_error(errno);
        // Only the first matching entry is written; the rest of the archive is not read.
        return Unpacked::Done;
    }
}

// The old program stays reachable as the backup while the new one is put in place. A hard link
// costs nothing and leaves the program path as it is; where links are not possible, a copy.
Result<> make_backup(const std::string& program, const std::string& backup) {
    if (::link(program.c_str(), backup.c_str()) == 0) return {};
    // These errors mean a hard link cannot be made here, so a copy follows; any other error fails
    // the backup.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return os_error(errno);
    int in = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return os_error(errno);
    Fd from(in);
    // A copied backup gets mode 0600; a linked one shares the program's own inode and mode.
    auto fd = create_private_file(backup, 0600);
    if (!fd) return std::unexpected(fd.error());
    Fd to(*fd);
    if (auto copied = copy_file_contents(from.fd, to.fd, nullptr); !copied) return copied;
    return to.close();
}

// The new program, whole, in `fresh`: unpacked from a gzip tar, else the package itself (linked
// when it lies on the same file system, else copied), with its permission bits, and on the disk.
Result<> write_new_program(const PackageFile& package, const std::string& fresh, mode_t permissions,
                           const InstallContext& ctx) {
    auto magic = package.head(3);
    if (!magic) return std::unexpected(magic.error());
    // The three leading bytes decide: a match means a gzip tar to unpack, anything else is the
    // program itself.
    const bool gzip = *magic == std::string_view("\x1F\x8B\x08", 3);
    std::optional<Fd> out;
    // The link shares the package's inode, so the fchmod and fsync below act on that file too.
    if (!gzip && ::link(package.path().c_str(), fresh.c_str()) == 0) {
        int fd = ::open(fresh.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return os_error(errno);
        out.emplace(fd);
    } else {
        auto fd = create_private_file(fresh, 0600);
        if (!fd) return std::unexpected(fd.error());
        out.emplace(*fd);
        if (gzip) {
            auto unpacked = unpack_appimage(package, out->fd, ctx);
            if (!unpacked) return std::unexpected(unpacked.error());
            if (*unpacked == Unpacked::NotFound) return fail("binary for the current target not found in the archive");
        } else if (auto copied = copy_file_contents(package.fd(), out->fd, ctx.gate); !copied) {
            return copied;
        }
    }
    // An unpacked program already carries the archive entry's mode; the others take the old
    // program's permission bits.
    if (!gzip && ::fchmod(out->fd, permissions) != 0) return os_error(errno);
    // The contents are on the disk before the rename makes them the program, so a power cut never
    // leaves a half-written program at the path.
    if (::fsync(out->fd) != 0) return os_error(errno);
    return out->close();
}

// Makes a finished rename durable; a folder that cannot be flushed leaves the old or the new entry
// after a power cut, both whole programs.
void sync_folder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Errors are ignored here: the rename has already taken place and is not undone.
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Steps inside one temporary folder on the program file's device. keep_folder is set when the
// backup could not be moved back: it is then the only copy of the old program.
Result<> replace_through(const std::string& folder, const PackageFile& package, const std::string& program,
                         const InstallContext& ctx, bool& keep_folder) {
    // stat follows links and gives the mode of the file the path leads to; lstat records the
    // path's own entry (device and inode), which restore_backup compares to see whether the old
    // program is still in place.
    struct stat st{}, original{};
    if (::stat(program.c_str(), &st) != 0) return os_error(errno);
    const mode_t permissions = st.st_mode & 07777;
    if (::lstat(program.c_str(), &original) != 0) return os_error(errno);
    const std::string backup = folder + "/" + std::string(kBackupName);
    // The backup is made before anything is written; if it fails, nothing has changed.
    if (auto kept = make_backup(program, backup); !kept) return kept;

    const std::string fresh = folder + "/" + std::string(kNewProgramName);
    if (auto written = write_new_program(package, fresh, permissions, ctx); !written)
        return restore_backup(backup, program, original, written.error(), keep_folder);
    // The last moment a quit request can stop the work while the program path still holds the old
    // program.
    if (stopping(ctx)) return restore_backup(backup, program, original, Error{kStoppedForQuit}, keep_folder);
    if (::rename(fresh.c_str(), program.c_str()) != 0)
        return restore_backup(backup, program, original, Error{os_error_text(errno)}, keep_folder);
    sync_folder(parent_of(program));
    return {};
}

Result<> replace_program_file(const PackageFile& package, const InstallContext& ctx) {
    const std::string& program = ctx.program_file_path;
    struct stat target{};
    if (::stat(program.c_str(), &target) != 0) return os_error(errno);
    for (const auto& parent : ctx.temp_parents) {
        auto folder = create_temp_folder(parent, kProgramFilePrefix, ctx.names);
        // A folder that cannot be created ends the search at once, unlike install_system_package,
        // which moves on to the next parent.
        if (!folder) return std::unexpected(folder.error());
        struct stat st{};
        if (::stat(folder->c_str(), &st) != 0) {
            int e = errno;
            remove_tree(*folder);
            return os_error(e);
        }
        // The device compared is that of the file the program path leads to, since stat follows
        // links.
        if (st.st_dev != target.st_dev) {  // a rename cannot cross file systems
            remove_tree(*folder);
            continue;
        }
        bool keep_folder = false;
        auto replaced = replace_through(*folder, package, program, ctx, keep_folder);
        // The folder stays only when it holds the sole copy of the old program.
        if (!keep_folder) remove_tree(*folder);
        return replaced;
    }
    // Reached when every parent lies on another file system than the program.
    return fail("temp directory is not on the same mount point as the AppImage");
}

}  // namespace

std::optional<SystemPackage> system_package(PackageKind kind) {
    // The fields view string literals, so the returned views stay valid.
    if (kind == PackageKind::Deb) return SystemPackage{"dpkg", "-i", "deb"};
    if (kind == PackageKind::Rpm) return SystemPackage{"rpm", "-U", "rpm"};
    return std::nullopt;
}

bool package_matches_kind(std::span<const std::uint8_t> bytes, PackageKind kind) {
    // Each byte is compared as unsigned, so magic bytes above 0x7F in a char literal compare
    // correctly.
    auto starts_with = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                          [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
    };
    if (kind == PackageKind::Deb) return bytes.size() >= 21 && starts_with("!<arch>\ndebian-binary");
    if (kind == PackageKind::Rpm) return bytes.size() > 96 && starts_with("\xED\xAB\xEE\xDB");
    // Kinds that replace the program file accept any bytes here.
    return true;
}

Command pkexec_command(const SystemPackage& p, const std::string& file) {
    return {"pkexec", {std::string(p.manager), std::string(p.flag), file}};
}
Command zenity_password_command() {
    return {"zenity", {"--password", std::string(kTitleArg), "--text=" + std::string(kPrompt)}};
}
Command kdialog_password_command() { return {"kdialog", {"--password", std::string(kPrompt)}}; }
Command sudo_stdin_command(const SystemPackage& p, const std::string& file) {
    return {"sudo", {"-S", std::string(p.manager), std::string(p.flag), file}};
}
Command sudo_command(const SystemPackage& p, const std::string& file) {
    return {"sudo", {std::string(p.manager), std::string(p.flag), file}};
}

// Invalid UTF-8 is repaired first, then surrounding white space, including the dialog's trailing
// newline, is trimmed.
std::string password_from_output(std::string_view out) { return std::string(trim_unicode_space(utf8::repair(out))); }

std::vector<std::string> temp_parents(const env::EnvLookup& env, const std::optional<std::string>& account_home,
                                      const std::string& program_file_path) {
    std::vector<std::string> parents;
    auto tmp = env("TMPDIR");
    // An empty TMPDIR counts as unset.
    parents.push_back(tmp && !tmp->empty() ? *tmp : "/tmp");
    auto cache = env("XDG_CACHE_HOME");
    if (cache && !cache->empty() && cache->front() == '/') {
        parents.push_back(*cache);
    } else {
        auto home = env("HOME");
        // The account's home is used only when HOME is unset or empty; "/home/u/" and "/home/u"
        // both give "/home/u/.cache", and with no home at all there is no cache entry.
        if (!home || home->empty()) home = account_home;
        if (home && !home->empty()) parents.push_back(*home + (home->back() == '/' ? "" : "/") + ".cache");
    }
    // Last comes the program's folder, the one most likely on the program's file system; it is ""
    // for a bare file name.
    parents.push_back(parent_of(program_file_path));
    return parents;
}

std::vector<std::string> temp_parents(const std::string& program_file_path) {
    auto lookup = env::process_env();
    std::optional<std::string> account_home;
    auto home = lookup("HOME");
    // The account's home is looked up only when HOME cannot be used, since only then does
    // temp_parents read it.
    if (!home || home->empty()) account_home = env::account_home();
    return temp_parents(lookup, account_home, program_file_path);
}

Result<> restore_backup(const std::string& backup, const std::string& program, const struct stat& original, Error why,
                        bool& kept) {
    struct stat now{};
    // Same device and inode means the failure came before the rename, so there is nothing to
    // restore.
    if (::lstat(program.c_str(), &now) == 0 && now.st_dev == original.st_dev && now.st_ino == original.st_ino)
        return std::unexpected(std::move(why));  // the old program is still in place
    if (::rename(backup.c_str(), program.c_str()) != 0) {
        kept = true;
        // The rename's own error replaces `why`, and the message names where the old program now
        // lies.
        return failf("{}; the previous program is kept at {}", os_error_text(errno), backup);
    }
    return std::unexpected(std::move(why));
}

Result<> install_update_package(const PackageFile& package, const InstallContext& ctx) {
    if (auto p = system_package(ctx.kind)) return install_system_package(package, *p, ctx);
    return replace_program_file(package, ctx);
}

}  // namespace quenmar::updater
