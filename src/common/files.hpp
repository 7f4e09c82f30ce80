#pragma once
// Whole files. Failures are the system's error number, so each caller words its own message.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::files {

template <class T = void>
using Errno = std::expected<T, int>;

// The program's own records are a few hundred bytes; anything larger at their path is not theirs.
inline constexpr std::size_t kSmallFileLimit = std::size_t(1) << 20;

// Why a file was not read.
struct ReadError {
    int error = 0;       // errno; also EISDIR (a folder), EINVAL (another kind of file), EFBIG (too large)
    std::string reason;  // for a diagnostic line: the system's text, or what stands at the path
    // Nothing at the path (ENOENT, or ENOTDIR: a parent is missing or a file).
    bool missing() const;
};

// The whole file, when the path names a regular file of at most `limit` bytes that can be read.
// Opened without blocking (a FIFO without a writer, a device), checked with fstat on the open file;
// anything else is refused unread.
std::expected<std::string, ReadError> read(const std::string& path, std::size_t limit = kSmallFileLimit);

// Why read() would refuse what stands at path; nothing when the path is free or holds a small
// file that can be read. A file the program could not read is never written over: its writers
// ask this first.
std::optional<ReadError> unreadable(const std::string& path, std::size_t limit = kSmallFileLimit);

// What a replace did once its rename was done: the new file is in place. folder_error is 0, or
// the errno of opening or flushing the folder after the rename (the new name may then not
// survive a power cut, but nothing is undone).
struct Committed {
    std::string folder;
    int folder_error = 0;
};

// The file a path names once its symbolic links are followed (relative targets against the
// link's folder), or the path itself; a dangling link gives its target. ELOOP after 40 links.
Errno<std::string> follow_links(const std::string& path);

// What replace() does with a symbolic link at the path: puts the new file in its place, or writes
// through it (the new file is made beside the link's target and renamed over the target, created
// for a dangling link, and the link stays).
enum class Links { Replace, Follow };

// Replaces the file at once: the bytes go to a new file "<path>.<16 hex digits>~" in the same
// folder, which is flushed and then renamed over path (the commit), and the folder is flushed. A
// reader sees the old file or the new one, never a part; a failure before the rename leaves the
// old file as it was. A replaced file keeps its permission bits exactly; a new one gets mode less
// the umask, with owner read and write added. Temporary files of that naming that an earlier run
// left behind (it was killed between create and rename) are removed.
Errno<Committed> replace(const std::string& path, std::string_view bytes, mode_t mode = 0666,
                         Links links = Links::Replace);

// Removes what replace() of path with Links::Follow left behind in earlier runs:
// "<name>.<16 lowercase hex>~" beside it (beside its links' target), and nothing else. A replace
// of the same path running now in this process keeps its file.
void remove_stale_temporaries(const std::string& path);

// The folder and every missing parent (0777 before the umask). An existing folder is fine; an
// existing file in the way is ENOTDIR. error_path, when given, receives the path that failed.
Errno<> make_dirs(const std::string& path, std::string* error_path = nullptr);

}  // namespace quenmar::files
