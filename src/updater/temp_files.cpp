/*
 * Creates private temporary folders with random names, writes and copies data through file
 * descriptors, and removes folder trees. PackageFile::create tries each parent folder in turn: it
 * makes a 0700 folder there, then creates the file "package" inside it exclusively. The object
 * then owns both the descriptor and the folder. It appends at the descriptor's position while
 * counting bytes, and reads the start of the file back by offset. Destruction closes the
 * descriptor and removes the whole folder; a moved-from object gives up both.
 */
#include "updater/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "base64/base64.hpp"
#include "common/os_error.hpp"
#include "updater/quit_gate.hpp"

namespace quenmar::updater {
namespace {

// Names tried per parent folder before that parent counts as full.
constexpr int kNameAttempts = 65536;
// Copy buffer of 1 MiB, allocated on the heap once per copy.
constexpr std::size_t kCopyPiece = std::size_t(1) << 20;

// A relative path gets the working directory in front: "tmp" under /var becomes "/var/tmp". An
// empty path gives the directory itself, and if getcwd fails the path is returned unchanged.
std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string base(cwd);
    if (path.empty()) return base;
    return base + (base.back() == '/' ? "" : "/") + path;
}

}  // namespace

NameSource random_names() {
    return [] {
        // Letters and digits only.
        constexpr std::string_view letters(base64::kAlphabet, 62);
        std::string name;
        while (name.size() < 6) {
            unsigned char bytes[16];
            ssize_t n = getrandom(bytes, sizeof bytes, 0);
            // A failed or empty read is simply drawn again.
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
        // 0700 at once (the umask only removes bits): no moment in which others may enter.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        // Only a taken name (EEXIST) leads to another try; any other error, such as a missing
        // parent, ends the search at once.
        if (errno != EEXIST) return os_error(errno);
    }
    return fail("too many temporary files exist");
}

// lstat sees the link itself, so a symbolic link to a folder is unlinked, not entered. Failures
// are ignored, so whatever cannot be removed stays.
void remove_tree(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            // Entry names are gathered and the stream closed before recursing, so only one
            // directory stream is open at a time.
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

Result<int> create_private_file(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return os_error(errno);
    return fd;
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A short write continues with the rest; an interrupted write is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

// pread reads at its own offset, so `from`'s file position is neither used nor moved. The gate is
// checked before each piece, so a stop takes effect after at most one piece.
Result<> copy_file_contents(int from, int to, const QuitGate* gate) {
    std::unique_ptr<char[]> piece(new char[kCopyPiece]);
    for (off_t at = 0;;) {
        if (gate && gate->stopping()) return fail(kStoppedForQuit);
        ssize_t n = ::pread(from, piece.get(), kCopyPiece, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return {};
        // Bytes already written stay in `to` when a later write fails.
        if (auto written = write_all(to, std::string_view(piece.get(), std::size_t(n))); !written) return written;
        at += n;
    }
}

// A parent where either step fails is skipped without reporting why; a folder made there is
// removed first when the file cannot be created in it.
Result<PackageFile> PackageFile::create(const std::vector<std::string>& parents, std::string_view prefix,
                                        const NameSource& names) {
    for (const auto& parent : parents) {
        auto folder = create_temp_folder(parent, prefix, names);
        if (!folder) continue;
        std::string path = *folder + "/package";
        auto fd = create_private_file(path, 0600);
        if (!fd) {
            remove_tree(*folder);
            continue;
        }
        return PackageFile(std::move(*folder), std::move(path), *fd);
    }
    return fail("failed to create temporary directory");
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
    // With fd -1 and an empty folder, the moved-from object's destructor does nothing.
    other.fd_ = -1;
    other.folder_.clear();
}

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!folder_.empty()) remove_tree(folder_);
}

Result<> PackageFile::append(std::string_view bytes) {
    if (auto written = write_all(fd_, bytes); !written) return written;
    // The count grows only when every byte was written; after an error the file may hold part of
    // them.
    size_ += bytes.size();
    return {};
}

// Reads from offset 0 with pread, so later appends at the descriptor's position are unaffected. A
// file shorter than n gives what it has: n = 4 on a 2-byte file yields 2 bytes.
Result<std::string> PackageFile::head(std::size_t n) const {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out.data() + got, n - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return os_error(errno);
        if (r == 0) break;
        got += std::size_t(r);
    }
    out.resize(got);
    return out;
}

}  // namespace quenmar::updater
