#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "common/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenmar;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string root;
};

TEST_F(Files, ReplaceWritesANewFileAndReplacesAnOldOneWhole) {
    const std::string path = root + "/state.json";
    ASSERT_TRUE(files::replace(path, "first"));
    EXPECT_EQ(files::read(path).value_or("?"), "first");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(files::replace(path, std::string("se\0cond", 7)));
    EXPECT_EQ(files::read(path).value_or("?"), std::string("se\0cond", 7));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"}) << "no temporary file is left";
}

// The new bytes go to a new file: a reader holding the old one (here a second link) still sees it
// whole, and a write that fails half-way leaves the old file as it was.
TEST_F(Files, TheOldFileIsNeverWrittenInPlace) {
    const std::string path = root + "/settings.json", link = root + "/reader";
    ASSERT_TRUE(files::replace(path, "old text"));
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(files::replace(path, "new text"));
    EXPECT_EQ(files::read(link).value_or("?"), "old text");
    EXPECT_EQ(files::read(path).value_or("?"), "new text");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto done = files::replace(path, "a text longer than four bytes");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), EFBIG);
    EXPECT_EQ(files::read(path).value_or("?"), "new text");
    EXPECT_EQ(names(), (std::vector<std::string>{"reader", "settings.json"}));
}

TEST_F(Files, AFailedReplaceLeavesNothingBehind) {
    fs::create_directory(root + "/taken");  // a folder where the file should be
    auto done = files::replace(root + "/taken", "x");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), EISDIR);
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    EXPECT_EQ(files::replace(root + "/missing/file", "x").error(), ENOENT);
}

TEST_F(Files, ReadAndMakeDirsGiveTheSystemError) {
    EXPECT_EQ(files::read(root + "/none").error(), ENOENT);
    EXPECT_EQ(files::read(root).error(), EISDIR);

    ASSERT_TRUE(files::make_dirs(root + "/a/b/c"));
    ASSERT_TRUE(files::make_dirs(root + "/a/b/c")) << "an existing folder is fine";
    std::ofstream(root + "/file") << "x";
    std::string failed;
    auto made = files::make_dirs(root + "/file/sub", &failed);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ENOTDIR);
    EXPECT_EQ(failed, root + "/file");
}

}  // namespace
