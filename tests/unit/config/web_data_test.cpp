// The web view's data folder and cookie file: made owner-only, existing data kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/web_data.hpp"
#include "support/capabilities.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using quenmar::config::PreparedWebData;
using quenmar::config::prepare_web_data;
using quenmar::config::web_data_paths;

unsigned mode(const fs::path& p) {
    EXPECT_TRUE(fs::exists(p)) << p;
    return quenmar::testing::file_mode(p);
}

using quenmar::testing::read_file;

using quenmar::testing::WithoutCapabilities;

bool clean(const PreparedWebData& p) { return p.problems.empty() && p.use_cookie_file; }

std::vector<std::string> lines(const PreparedWebData& p) {
    std::vector<std::string> out;
    for (const auto& e : p.problems) out.push_back(e.message);
    return out;
}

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
    ASSERT_TRUE(clean(prepare_web_data(paths)));
    EXPECT_EQ(mode(paths.data_dir), 0700u);
    EXPECT_EQ(mode(root / "share"), 0755u);  // parents as usual
    EXPECT_EQ(mode(paths.cookie_file), 0600u);
    EXPECT_EQ(fs::file_size(paths.cookie_file), 0u);  // SQLite takes an empty file as a new database
    ASSERT_TRUE(clean(prepare_web_data(paths)));              // again: nothing changes
    EXPECT_EQ(mode(paths.data_dir), 0700u);
}

TEST_F(WebData, ExistingOpenFolderAndCookieFileAreClosedAndKept) {
    const fs::path dir = root / "com.quenmar.desktop";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    std::ofstream(dir / "cookies.sqlite") << "SQLite format 3";
    std::ofstream(dir / "settings.json") << "{}";
    ::chmod((dir / "cookies.sqlite").c_str(), 0664);
    ASSERT_TRUE(clean(prepare_web_data(web_data_paths(dir.string()))));
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir / "cookies.sqlite"), 0600u);
    EXPECT_EQ(read_file(dir / "cookies.sqlite"), "SQLite format 3");
    EXPECT_EQ(read_file(dir / "settings.json"), "{}");
}

// Every problem but a link is one line naming the path, and the cookie file is still given to
// the web view: the sign-ins already in it must not be lost to a folder or mode it could not fix.
TEST_F(WebData, FailuresNameThePathAndKeepTheCookieFile) {
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "app" / "cookies.sqlite");  // the cookie file's place taken by a folder
    struct Row {
        fs::path dir;
        std::string line;
    };
    const Row rows[] = {
        {root / "file", (root / "file").string() + ": Not a directory"},
        {root / "file" / "app", (root / "file" / "app").string() + ": Not a directory"},
        {root / "app", (root / "app" / "cookies.sqlite").string() + ": Is a directory"},
    };
    for (const auto& r : rows) {
        const auto prepared = prepare_web_data(web_data_paths(r.dir.string()));
        EXPECT_EQ(lines(prepared), std::vector<std::string>{r.line}) << r.dir;
        EXPECT_TRUE(prepared.use_cookie_file) << r.dir;
    }
}

// A cookie file of another account that the user may write but not chmod: the line, and the file
// is used as it is.
TEST_F(WebData, ACookieFileWhoseModeCannotBeChangedIsStillUsed) {
    const fs::path dir = root / "app";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    std::ofstream(dir / "cookies.sqlite") << "SQLite format 3";
    ASSERT_EQ(::chown((dir / "cookies.sqlite").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "cookies.sqlite").c_str(), 0666), 0);
    PreparedWebData prepared;
    {
        WithoutCapabilities as_a_user({CAP_FOWNER});
        prepared = prepare_web_data(web_data_paths(dir.string()));
    }
    EXPECT_EQ(lines(prepared), std::vector<std::string>{(dir / "cookies.sqlite").string() + ": Operation not permitted"});
    EXPECT_TRUE(prepared.use_cookie_file);
    EXPECT_EQ(read_file(dir / "cookies.sqlite"), "SQLite format 3");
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
        const auto refused = prepare_web_data(paths);
        EXPECT_FALSE(refused.use_cookie_file) << name;
        EXPECT_EQ(lines(refused), std::vector<std::string>{(dir / name).string() + ": Too many levels of symbolic links"});
    }
    EXPECT_EQ(mode(root / "target"), 0644u);
    EXPECT_EQ(read_file(root / "target"), "hedef");
    EXPECT_FALSE(fs::exists(root / "absent"));  // a dangling link does not create its target
}

}  // namespace
