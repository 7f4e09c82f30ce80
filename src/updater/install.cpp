#include "updater/install.hpp"

#include <archive.h>
#include <algorithm>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "updater/os_error.hpp"
#include "updater/text.hpp"

namespace quenmar::updater {
namespace {

constexpr std::string_view kTitleArg = "--title=Authentication Required";
constexpr std::string_view kPrompt = "Enter your password to install the update:";
constexpr std::string_view kBackupName = "current_app.AppImage";
constexpr std::string_view kProgramFilePrefix = "quenmar-appimage-update-";
constexpr int kNameAttempts = 65536;

Result<> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return os_error(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string base(cwd);
    if (path.empty()) return base;
    return base + (base.back() == '/' ? "" : "/") + path;
}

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
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

Result<> run_package_manager(const SystemPackage& p, const std::string& file, CommandRunner& runner) {
    if (auto first = runner.run_inherited(pkexec_command(p, file)); first && first->success()) return {};
    std::optional<std::string> password;
    if (auto z = runner.run_collected(zenity_password_command()); z && z->exit.success()) {
        password = password_from_output(z->out);
    } else if (auto k = runner.run_collected(kdialog_password_command()); k && k->exit.success()) {
        password = password_from_output(k->out);
    }
    if (password) {
        auto with_password = runner.run_with_input(sudo_stdin_command(p, file), *password + "\n");
        if (!with_password) return std::unexpected(with_password.error());
        if (with_password->success()) return {};
    }
    auto last = runner.run_inherited(sudo_command(p, file));
    if (!last) return std::unexpected(last.error());
    if (last->success()) return {};
    return fail("Failed to install package");
}

Result<> install_system_package(std::span<const std::uint8_t> bytes, const SystemPackage& p, const InstallContext& ctx) {
    if (!package_matches_kind(bytes, ctx.kind)) return fail("invalid updater binary format");
    const std::string prefix = "quenmar-" + std::string(p.extension) + "-update-";
    std::optional<std::string> folder;
    std::string file;
    for (const auto& parent : ctx.temp_parents) {
        auto made = create_temp_folder(parent, prefix, ctx.names);
        if (!made) continue;
        // Root installs whatever lies here after the signature check: nobody else may swap it.
        file = *made + "/package." + std::string(p.extension);
        if (::chmod(made->c_str(), 0700) != 0 || !write_whole_file(file, bytes, 0666)) {
            remove_tree(*made);
            continue;
        }
        folder = std::move(*made);
        break;
    }
    if (!folder) return fail("failed to create temporary directory");
    auto installed = run_package_manager(p, file, *ctx.runner);
    remove_tree(*folder);
    return installed;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

enum class Unpacked { Done, NotFound };

// Writes the first regular entry whose name ends in ".AppImage" to target, with its mode bits.
Result<Unpacked> unpack_appimage(std::span<const std::uint8_t> bytes, const std::string& target) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail("cannot create an archive reader");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return Unpacked::NotFound;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) return Unpacked::NotFound;
        if (r == ARCHIVE_RETRY) continue;  // an entry that cannot be read is skipped
        const char* path = archive_entry_pathname(entry);
        if (!path || extension_of(path) != std::optional<std::string_view>("AppImage")) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const mode_t mode = archive_entry_perm(entry) & 0777;
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return os_error(errno);
        if (archive_entry_size_is_set(entry) && ::ftruncate(fd, off_t(archive_entry_size(entry))) != 0) {
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        std::optional<Error> failed;
        for (;;) {
            int got = archive_read_data_block(a.get(), &block, &size, &offset);
            if (got == ARCHIVE_EOF) break;
            if (got < ARCHIVE_WARN) {
                const char* why = archive_error_string(a.get());
                failed = Error{why ? why : "cannot read the archive entry"};
                break;
            }
            if (::lseek(fd, off_t(offset), SEEK_SET) < 0) {
                failed = Error{os_error_text(errno)};
                break;
            }
            auto data = std::span(static_cast<const std::uint8_t*>(block), size);
            std::size_t done = 0;
            while (done < data.size()) {
                ssize_t n = ::write(fd, data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                done += std::size_t(n);
            }
            if (done < data.size()) {
                failed = Error{os_error_text(errno)};
                break;
            }
        }
        if (!failed && ::fchmod(fd, mode) != 0) failed = Error{os_error_text(errno)};
        if (::close(fd) != 0 && !failed && errno != EINTR) failed = Error{os_error_text(errno)};
        if (failed) return std::unexpected(*failed);
        return Unpacked::Done;
    }
}

// Steps inside one temporary folder on the program file's device. keep_folder is set when the
// backup could not be moved back: it is then the only copy of the old program.
Result<> replace_through(const std::string& folder, std::span<const std::uint8_t> bytes, const std::string& program,
                         bool& keep_folder) {
    if (::chmod(folder.c_str(), 0700) != 0) return os_error(errno);
    struct stat st{};
    if (::stat(program.c_str(), &st) != 0) return os_error(errno);
    const mode_t permissions = st.st_mode & 07777;
    const std::string backup = folder + "/" + std::string(kBackupName);
    if (::rename(program.c_str(), backup.c_str()) != 0) return os_error(errno);

    auto restore = [&](Error why) -> Result<> {
        if (::rename(backup.c_str(), program.c_str()) != 0) {
            keep_folder = true;
            return os_error(errno);
        }
        return std::unexpected(std::move(why));
    };

    const bool gzip = bytes.size() >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08;
    if (gzip) {
        auto unpacked = unpack_appimage(bytes, program);
        if (!unpacked) return restore(unpacked.error());
        if (*unpacked == Unpacked::NotFound) return restore(Error{"binary for the current target not found in the archive"});
        return {};
    }
    if (auto written = write_whole_file(program, bytes, 0666); !written) return restore(written.error());
    if (::chmod(program.c_str(), permissions) != 0) return restore(Error{os_error_text(errno)});
    return {};
}

Result<> replace_program_file(std::span<const std::uint8_t> bytes, const InstallContext& ctx) {
    const std::string& program = ctx.program_file_path;
    struct stat target{};
    if (::stat(program.c_str(), &target) != 0) return os_error(errno);
    for (const auto& parent : ctx.temp_parents) {
        auto folder = create_temp_folder(parent, kProgramFilePrefix, ctx.names);
        if (!folder) return std::unexpected(folder.error());
        struct stat st{};
        if (::stat(folder->c_str(), &st) != 0) {
            int e = errno;
            remove_tree(*folder);
            return os_error(e);
        }
        if (st.st_dev != target.st_dev) {  // a rename cannot cross file systems
            remove_tree(*folder);
            continue;
        }
        bool keep_folder = false;
        auto replaced = replace_through(*folder, bytes, program, keep_folder);
        if (!keep_folder) remove_tree(*folder);
        return replaced;
    }
    return fail("temp directory is not on the same mount point as the AppImage");
}

}  // namespace

std::optional<SystemPackage> system_package(PackageKind kind) {
    if (kind == PackageKind::Deb) return SystemPackage{"dpkg", "-i", "deb"};
    if (kind == PackageKind::Rpm) return SystemPackage{"rpm", "-U", "rpm"};
    return std::nullopt;
}

bool package_matches_kind(std::span<const std::uint8_t> bytes, PackageKind kind) {
    auto starts_with = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                          [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
    };
    if (kind == PackageKind::Deb) return bytes.size() >= 21 && starts_with("!<arch>\ndebian-binary");
    if (kind == PackageKind::Rpm) return bytes.size() > 96 && starts_with("\xED\xAB\xEE\xDB");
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

std::string password_from_output(std::string_view out) { return std::string(trim_unicode_space(utf8_lossy(out))); }

std::vector<std::string> temp_parents(const net::EnvLookup& env, const std::optional<std::string>& account_home,
                                      const std::string& program_file_path) {
    std::vector<std::string> parents;
    auto tmp = env("TMPDIR");
    parents.push_back(tmp && !tmp->empty() ? *tmp : "/tmp");
    auto cache = env("XDG_CACHE_HOME");
    if (cache && !cache->empty() && cache->front() == '/') {
        parents.push_back(*cache);
    } else {
        auto home = env("HOME");
        if (!home || home->empty()) home = account_home;
        if (home && !home->empty()) parents.push_back(*home + (home->back() == '/' ? "" : "/") + ".cache");
    }
    parents.push_back(parent_of(program_file_path));
    return parents;
}

std::vector<std::string> temp_parents(const std::string& program_file_path) {
    auto env = net::process_env();
    std::optional<std::string> account_home;
    auto home = env("HOME");
    if (!home || home->empty()) {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
        passwd record{}, *found = nullptr;
        if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            account_home = found->pw_dir;
    }
    return temp_parents(env, account_home, program_file_path);
}

NameSource random_names() {
    return [] {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string name;
        while (name.size() < 6) {
            unsigned char bytes[16];
            ssize_t n = getrandom(bytes, sizeof bytes, 0);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n && name.size() < 6; ++i)
                if (bytes[i] < 248) name += letters[bytes[i] % 62];  // 248 = 4 * 62: no bias
        }
        return name;
    };
}

Result<std::string> create_temp_folder(const std::string& parent, std::string_view prefix, const NameSource& names) {
    std::string base = absolute(parent);
    if (base.back() != '/') base += '/';
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string path = base + std::string(prefix) + names();
        if (::mkdir(path.c_str(), 0777) == 0) return path;
        if (errno != EEXIST) return os_error(errno);
    }
    return fail("too many temporary files exist");
}

void remove_tree(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir)) {
                std::string_view n = e->d_name;
                if (n != "." && n != "..") names.emplace_back(n);
            }
            ::closedir(dir);
            for (const auto& n : names) remove_tree(path + "/" + n);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

Result<> install_update_package(std::span<const std::uint8_t> bytes, const InstallContext& ctx) {
    if (auto p = system_package(ctx.kind)) return install_system_package(bytes, *p, ctx);
    return replace_program_file(bytes, ctx);
}

}  // namespace quenmar::updater
