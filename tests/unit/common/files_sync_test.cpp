// The order in which files::replace reaches the disk, seen through the linker: this binary is
// linked with --wrap=fsync and --wrap=rename, so the library's calls pass through here first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"

namespace {

std::vector<std::string> calls;

std::string fd_path(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? "?" : std::string(target, std::size_t(n));
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
    calls.push_back("fsync " + fd_path(fd));
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    calls.push_back(std::string("rename ") + from + " " + to);
    return __real_rename(from, to);
}
}

namespace {

namespace fs = std::filesystem;
using namespace quenmar;

// The new bytes are on disk before the name points at them, and the name is on disk before the
// write counts as done: a power cut then leaves the old file or the new one, never an empty one,
// and never the old one back after success was reported.
TEST(FilesSync, ReplaceFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    char pattern[] = "/tmp/q-files-sync-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = fs::canonical(pattern).string();
    const std::string path = root + "/update-state.json";
    for (const char* text : {"first", "second"}) {
        calls.clear();
        ASSERT_TRUE(files::replace(path, text));
        ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
        const std::string temp = calls[0].substr(std::string("fsync ").size());
        EXPECT_TRUE(temp.starts_with(path + ".") && temp.ends_with("~")) << calls[0];
        EXPECT_EQ(calls[1], "rename " + temp + " " + path);
        EXPECT_EQ(calls[2], "fsync " + root);
    }
    fs::remove_all(root);
}

}  // namespace
