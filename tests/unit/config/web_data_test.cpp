// The web view's data folder and cookie file: made owner-only, existing data kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/web_data.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using quenmar::config::prepare_web_data;
using quenmar::config::web_data_paths;

unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

using quenmar::testing::read_file;

class WebData : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quenmar-webdata-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        old_mask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_mask);
        fs::remove_all(root);
    }
    fs::path root;
    mode_t old_mask = 0;
};

TEST_F(WebData, PathsUnderTheApplicationDataFolder) {
    for (const std::string base : {"/d/com.quenmar.desktop", "/d/com.quenmar.desktop/"}) {
        auto p = web_data_paths(base);
        EXPECT_EQ(p.data_dir, base);
        EXPECT_EQ(p.cache_dir, "/d/com.quenmar.desktop/cache");
        EXPECT_EQ(p.cookie_file, "/d/com.quenmar.desktop/cookies.sqlite");
    }
}

TEST_F(WebData, NewFolderAndCookieFileAreOwnerOnly) {
    const auto paths = web_data_paths((root / "share" / "deep" / "com.quenmar.desktop").string());
    ASSERT_TRUE(prepare_web_data(paths));
    EXPECT_EQ(mode(paths.data_dir), 0700u);
    EXPECT_EQ(mode(root / "share"), 0755u);  // parents as usual
    EXPECT_EQ(mode(paths.cookie_file), 0600u);
    EXPECT_EQ(fs::file_size(paths.cookie_file), 0u);  // SQLite takes an empty file as a new database
    ASSERT_TRUE(prepare_web_data(paths));              // again: nothing changes
    EXPECT_EQ(mode(paths.data_dir), 0700u);
}

TEST_F(WebData, ExistingOpenFolderAndCookieFileAreClosedAndKept) {
    const fs::path dir = root / "com.quenmar.desktop";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    std::ofstream(dir / "cookies.sqlite") << "SQLite format 3";
    std::ofstream(dir / "settings.json") << "{}";
    ::chmod((dir / "cookies.sqlite").c_str(), 0664);
    ASSERT_TRUE(prepare_web_data(web_data_paths(dir.string())));
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir / "cookies.sqlite"), 0600u);
    EXPECT_EQ(read_file(dir / "cookies.sqlite"), "SQLite format 3");
    EXPECT_EQ(read_file(dir / "settings.json"), "{}");
}

TEST_F(WebData, FailuresNameThePath) {
    std::ofstream(root / "file") << "x";
    auto not_a_folder = prepare_web_data(web_data_paths((root / "file").string()));
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message, (root / "file").string() + ": Not a directory");
    auto under_a_file = prepare_web_data(web_data_paths((root / "file" / "app").string()));
    ASSERT_FALSE(under_a_file);
    EXPECT_EQ(under_a_file.error().message, (root / "file" / "app").string() + ": Not a directory");
    // The cookie file's place taken by a folder.
    fs::create_directories(root / "app" / "cookies.sqlite");
    auto cookie_folder = prepare_web_data(web_data_paths((root / "app").string()));
    ASSERT_FALSE(cookie_folder);
    EXPECT_EQ(cookie_folder.error().message, (root / "app" / "cookies.sqlite").string() + ": Is a directory");
}

TEST_F(WebData, PlantedLinkAtTheCookieFileIsRefusedAndItsTargetKept) {
    const fs::path dir = root / "linked";
    fs::create_directory(dir);
    std::ofstream(root / "target") << "hedef";
    ::chmod((root / "target").c_str(), 0644);
    fs::create_symlink(root / "target", dir / "cookies.sqlite");
    fs::create_symlink(root / "absent", dir / "dangling");
    for (const char* name : {"cookies.sqlite", "dangling"}) {
        auto paths = web_data_paths(dir.string());
        paths.cookie_file = (dir / name).string();
        auto refused = prepare_web_data(paths);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().message, (dir / name).string() + ": Too many levels of symbolic links");
    }
    EXPECT_EQ(mode(root / "target"), 0644u);
    EXPECT_EQ(read_file(root / "target"), "hedef");
    EXPECT_FALSE(fs::exists(root / "absent"));  // a dangling link does not create its target
}

}  // namespace
