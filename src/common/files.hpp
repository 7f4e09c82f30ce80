#pragma once
// Whole files. Failures are the system's error number, so each caller words its own message.
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace quenmar::files {

template <class T = void>
using Errno = std::expected<T, int>;

// The whole file.
Errno<std::string> read(const std::string& path);

// Replaces the file at once: the bytes go to a new file in the same folder, which is flushed and
// then renamed over path. A reader sees the old file or the new one, never a part; a failure
// leaves the old file as it was. mode is applied before the umask to a file that did not exist;
// a replaced file keeps its permission bits.
Errno<> replace(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// The folder and every missing parent (0777 before the umask). An existing folder is fine; an
// existing file in the way is ENOTDIR. error_path, when given, receives the path that failed.
Errno<> make_dirs(const std::string& path, std::string* error_path = nullptr);

}  // namespace quenmar::files
