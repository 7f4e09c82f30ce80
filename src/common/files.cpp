/*
 * Reads small regular files within a byte bound, and replaces files atomically by writing a
 * temporary sibling, flushing it and renaming it over the target. read checks the path with stat
 * before opening and again with fstat on the open descriptor, then reads in chunks while keeping
 * to the limit. replace can first resolve symbolic links through follow_links, then sweeps
 * leftover temporaries of the same name with remove_stale_beside. It registers its own temporary
 * in in_flight so that a sweep running at the same time in this process skips it. The in_flight
 * set and its mutex are the only state shared between calls.
 */
#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "common/format.hpp"

namespace quenmar::files {
namespace {

// Width of the random suffix in a temporary name; the "%016llx" in temp_name and the checks in
// is_temporary_of both depend on it.
constexpr std::size_t kHexDigits = 16;

// Handles partial writes and retries on EINTR; a write that returns zero bytes would loop forever,
// so it is reported as EIO.
Errno<> write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    return {};
}

// Builds "<path>.<16 lowercase hex>~" from a generator kept per thread, so threads never share its
// state; the suffix is 18 characters plus the terminator, which fits in 24 bytes.
std::string temp_name(const std::string& path) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx~", static_cast<unsigned long long>(rng()));
    return path + suffix;
}

// The temporary files this process is writing now; the clean-up leaves them alone.
std::mutex in_flight_mutex;
// Full temporary paths exactly as temp_name built them, guarded by in_flight_mutex.
std::set<std::string> in_flight;

// Keeps a name in in_flight for as long as it lives. replace holds one in an optional, so each
// retry's emplace erases the previous name before inserting the next.
struct InFlight {
    std::string name;
    explicit InFlight(std::string n) : name(std::move(n)) {
        std::lock_guard lock(in_flight_mutex);
        in_flight.insert(name);
    }
    ~InFlight() {
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(name);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

// Returns "." for a bare name and "/" for a name in the root; for example, "a/b/c" gives "a/b".
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Matches only base + "." + 16 lowercase hex digits + "~". For base "s.json" the entry must be
// 6+1+16+1 = 24 characters, such as "s.json.00ff00ff00ff00ff~"; uppercase hex is rejected.
bool is_temporary_of(std::string_view entry, std::string_view base) {
    if (entry.size() != base.size() + 1 + kHexDigits + 1) return false;
    if (!entry.starts_with(base) || entry[base.size()] != '.' || entry.back() != '~') return false;
    for (char c : entry.substr(base.size() + 1, kHexDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Pairs the errno with the C library's text for it.
ReadError from_errno(int error) { return ReadError{error, std::strerror(error)}; }

// What a path that is not a regular file holds, for the line that names it.
std::optional<ReadError> kind_error(mode_t mode) {
    // Folders give EISDIR; FIFOs, devices, sockets and unknown kinds give EINVAL, with the kind
    // named in the reason.
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return ReadError{EISDIR, "düzenli dosya değil: klasör"};
    const char* kind = S_ISFIFO(mode)  ? "FIFO"
                       : S_ISCHR(mode) ? "karakter aygıtı"
                       : S_ISBLK(mode) ? "blok aygıtı"
                       : S_ISSOCK(mode) ? "soket"
                                        : "bilinmeyen tür";
    return ReadError{EINVAL, quenmar::format("düzenli dosya değil: {}", kind)};
}

// EFBIG, with the limit in the reason.
ReadError too_large(std::size_t limit) {
    return ReadError{EFBIG, quenmar::format("{} bayttan büyük", limit)};
}

// Closes its descriptor at scope exit, so every early return in read releases it. It cannot be
// copied, so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool ReadError::missing() const { return error == ENOENT || error == ENOTDIR; }

std::expected<std::string, ReadError> read(const std::string& path, std::size_t limit) {
    // Looked at before it is opened, so that no device is opened; the open file is checked again.
    struct stat st{};
    // stat follows links, so a link to a regular file is accepted. A missing path comes back as
    // ENOENT, which missing() reports.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(from_errno(errno));
    if (auto kind = kind_error(st.st_mode)) return std::unexpected(*kind);
    int raw = -1;
    do {
        // O_NONBLOCK keeps open from hanging if the path became a FIFO without a writer after the
        // stat. O_NOCTTY keeps a terminal from becoming the controlling one.
        raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(from_errno(errno));
    Fd fd(raw);
    // The second check on the open descriptor catches a path that was swapped between stat and
    // open.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno));
    if (auto kind = kind_error(st.st_mode)) return std::unexpected(*kind);
    // Refuses at once when the reported size already exceeds the limit.
    if (std::uintmax_t(st.st_size) > limit) return std::unexpected(too_large(limit));
    // The size may change meanwhile, and files under /proc report none: the bound is kept while reading.
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(from_errno(errno));
        if (n == 0) break;
        // The check comes before appending, so out never grows past limit. A file of exactly limit
        // bytes is accepted.
        if (out.size() + std::size_t(n) > limit) return std::unexpected(too_large(limit));
        out.append(buffer, std::size_t(n));
    }
    return out;
}

std::optional<ReadError> unreadable(const std::string& path, std::size_t limit) {
    auto text = read(path, limit);
    // A missing file counts as free to write. Only something present that read refuses is
    // returned, so checking reads the whole file.
    if (text || text.error().missing()) return std::nullopt;
    return std::move(text.error());
}

Errno<std::string> follow_links(const std::string& path) {
    std::string at = path;
    // Each hop resolves one link; the 41st link is never read, and the loop ends with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;  // nothing there, or a dangling link's target
            return std::unexpected(errno);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        // The buffer is sized from the length lstat reports plus one, or 256 bytes when that
        // length is zero. A result that fills the buffer may be cut short, so the buffer doubles
        // and readlink runs again.
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
            if (n < 0) return std::unexpected(errno);
            if (std::size_t(n) < target.size()) {
                target.resize(std::size_t(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        // An empty link target is reported as nothing there.
        if (target.empty()) return std::unexpected(ENOENT);
        // A relative target resolves against the link's folder; for example, link "d/l" pointing
        // to "x" becomes "d/x".
        at = target.front() == '/' ? target : parent_of(at) + "/" + target;
    }
    return std::unexpected(ELOOP);
}

namespace {

// Deletes regular files beside path whose names match its temporary pattern and that in_flight
// does not list. Any failure to open, stat or unlink is ignored.
void remove_stale_beside(const std::string& path) {
    const std::string folder = parent_of(path);
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in '/' has no base name to match.
    if (base.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Holding the lock for the whole scan means that any replace in this process either already
    // has its name in in_flight or has not yet created its file.
    std::lock_guard lock(in_flight_mutex);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, base)) continue;
        struct stat st{};
        // AT_SYMLINK_NOFOLLOW leaves a link or folder with a matching name alone.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Rebuilds the full name the way temp_name did (path up to and including its last slash,
        // plus the entry), so it matches the keys of in_flight; with no slash the prefix is empty.
        if (in_flight.contains(path.substr(0, slash + 1) + entry->d_name)) continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

void remove_stale_temporaries(const std::string& link_or_path) {
    // If following the links fails with anything but ENOENT, the sweep is skipped.
    if (auto followed = follow_links(link_or_path)) remove_stale_beside(*followed);
}

Errno<Committed> replace(const std::string& link_or_path, std::string_view bytes, mode_t mode, Links links) {
    // Through a symbolic link: its target is replaced (made, for a dangling link) and the link stays.
    std::string path = link_or_path;
    // With Links::Replace, a link at the path is itself renamed over, not written through.
    if (links == Links::Follow) {
        auto followed = follow_links(link_or_path);
        if (!followed) return std::unexpected(followed.error());
        path = std::move(*followed);
    }
    // Runs before this call creates its own temporary.
    remove_stale_beside(path);
    struct stat old{};
    // Only a regular file's bits are carried over; anything else is treated as a new file.
    const bool existed = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temp;
    std::optional<InFlight> mark;
    int fd = -1;
    // Up to 16 names are tried. O_EXCL with O_NOFOLLOW refuses any existing entry, including a
    // link placed at that name, and only EEXIST leads to another try.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temp_name(path);
        // The name is marked before open, so a sweep in this process never finds this file
        // unmarked.
        mark.emplace(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (fd < 0) return std::unexpected(EEXIST);
    // On any failure before the rename, this closes and deletes the temporary, so the old file
    // stays untouched.
    auto failed = [&](int e) -> Errno<Committed> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(e);
    };
    if (existed) {
        // The replaced file's permission bits, exactly: the user's choice stays.
        if (::fchmod(fd, old.st_mode & 07777) != 0) return failed(errno);
    } else {
        // A new file: mode less the umask, and the owner can always read and write it again.
        struct stat made{};
        if (::fstat(fd, &made) != 0) return failed(errno);
        // open has already applied the umask. For example, mode 0666 under umask 0277 gives 0400,
        // which the fchmod below raises to 0600.
        const mode_t bits = made.st_mode & 07777;
        if ((bits & 0600) != 0600 && ::fchmod(fd, bits | S_IRUSR | S_IWUSR) != 0) return failed(errno);
    }
    if (auto written = write_all(fd, bytes); !written) return failed(written.error());
    // The data reaches the disk before the rename, so after a crash the name holds one complete
    // file or the other.
    if (::fsync(fd) != 0) return failed(errno);
    // A failing close can report a delayed write error, so it also aborts the replace.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(e);
    }
    // rename within one folder swaps the name atomically; on failure the temporary is removed and
    // the old file stays.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(e);
    }
    // The rename is the commit: the new file is in place. The folder's entry is flushed so that it
    // survives a power cut; a failure there is reported but undoes nothing.
    Committed done;
    done.folder = parent_of(path);
    // done.folder comes from parent_of, so it is "." for a bare name.
    const int dir = ::open(done.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        done.folder_error = errno;
        return done;
    }
    // EINVAL: a file system that cannot flush a folder.
    if (::fsync(dir) != 0 && errno != EINVAL) done.folder_error = errno;
    ::close(dir);
    return done;
}

// Tries each prefix that ends before a slash, then the whole path; for example, "/a/b" tries "/a"
// and then "/a/b". Starting at 1 skips the empty prefix of an absolute path.
Errno<> make_dirs(const std::string& path, std::string* error_path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        const int error = errno;
        struct stat st{};
        // EEXIST counts as success only when a folder stands there. Any other existing entry
        // becomes ENOTDIR.
        if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (error_path) *error_path = prefix;
        return std::unexpected(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

}  // namespace quenmar::files
