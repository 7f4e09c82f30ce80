#pragma once
// Temporary folders and the package files inside them. Folders are made 0700 from the start and
// files with O_CREAT | O_EXCL | O_NOFOLLOW, so nobody else can plant or swap what the updater
// verifies and then installs.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::updater {

class QuitGate;

// A new folder prefix + six random letters or digits inside parent (made absolute first), mode
// 0700; a taken name is drawn again, up to 65,536 times.
using NameSource = std::function<std::string()>;
NameSource random_names();
Result<std::string> create_temp_folder(const std::string& parent, std::string_view prefix, const NameSource& names);
// Removes the folder and what it holds; symbolic links are removed, not followed.
void remove_tree(const std::string& path);

// A new file that did not exist, never through a symbolic link: open(O_RDWR | O_CREAT | O_EXCL |
// O_NOFOLLOW | O_CLOEXEC). The descriptor, or the system error.
Result<int> create_private_file(const std::string& path, mode_t mode);

// Copies the whole of `from` (read from offset 0) to the end of `to`, a piece at a time; stops
// early with kStoppedForQuit when the gate asks.
Result<> copy_file_contents(int from, int to, const QuitGate* gate);
// Writes all of bytes at the descriptor's position.
Result<> write_all(int fd, std::string_view bytes);

// A downloaded package: the file "package" in a private temporary folder of its own, which goes
// with the object.
class PackageFile {
public:
    // In the first parent that takes a new folder prefix + six characters and the file in it;
    // "failed to create temporary directory" when none does.
    static Result<PackageFile> create(const std::vector<std::string>& parents, std::string_view prefix,
                                      const NameSource& names);
    PackageFile(PackageFile&& other) noexcept;
    PackageFile& operator=(PackageFile&&) = delete;
    ~PackageFile();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    Result<> append(std::string_view bytes);
    // The first bytes of the file, at most n.
    Result<std::string> head(std::size_t n) const;

private:
    PackageFile(std::string folder, std::string path, int fd) : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
    std::string folder_, path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace quenmar::updater
