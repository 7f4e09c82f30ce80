// The state files' read and write: what the user put at a state file's path is kept (its
// protection, its links, a file the program could not read), and every error names the path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "common/state_file.hpp"
#include "support/capabilities.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenmar;
using quenmar::testing::read_file;
using quenmar::testing::WithoutDacOverride;
using quenmar::testing::write_file;

unsigned mode_of(const fs::path& p) {
    EXPECT_TRUE(fs::exists(p)) << p;
    return quenmar::testing::file_mode(p);
}

class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-state-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// A file its owner may not write is the user's protection: it is not written over, and the line
// says why; a writable one is replaced and keeps its bits.
TEST_F(StateFile, AFileItsOwnerMayNotWriteIsNotWrittenOver) {
    struct Row {
        unsigned mode;
        std::optional<std::string> refused;  // the reason; else written
    };
    const Row rows[] = {
        {0444, "sahibinin yazma izni yok (kip 0444)"},
        {0400, "sahibinin yazma izni yok (kip 0400)"},
        {0464, "sahibinin yazma izni yok (kip 0464)"},
        {0644, std::nullopt},
        {0600, std::nullopt},
        {0660, std::nullopt},
    };
    const fs::path path = root / ".window-state.json";
    for (const auto& r : rows) {
        write_file(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), r.mode), 0);
        Result<> saved;
        {
            WithoutDacOverride as_a_user;
            saved = state_file::save(path, "new", "window-state: durum");
        }
        EXPECT_EQ(mode_of(path), r.mode) << std::oct << r.mode;
        if (!r.refused) {
            EXPECT_TRUE(saved) << std::oct << r.mode << ": " << saved.error().message;
            EXPECT_EQ(read_file(path), "new");
        } else {
            ASSERT_FALSE(saved) << std::oct << r.mode;
            EXPECT_EQ(saved.error().message, path.string() + ": " + *r.refused + "; yazmaya kapalı dosyanın üzerine yazılmaz");
            EXPECT_EQ(read_file(path), "old");
        }
        fs::remove(path);
    }
}

// The read's line promises that the file is not written over: that holds for the whole run, also
// once the file can be read again; other paths are free.
TEST_F(StateFile, AFileWhoseReadFailedIsNotWrittenOverInThatRun) {
    const fs::path locked = root / "update-state.json", fifo = root / "settings.json", other = root / "other.json";
    write_file(locked, "{\"last_seen_version\": \"0.1.3\"}");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        WithoutDacOverride as_a_user;
        auto loaded = state_file::load(locked);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, locked.string() + ": Permission denied");
    }
    auto loaded = state_file::load(fifo);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, fifo.string() + ": düzenli dosya değil: FIFO");

    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
    fs::remove(fifo);
    write_file(fifo, "{}");
    EXPECT_EQ(state_file::load(locked).value_or(std::nullopt), "{\"last_seen_version\": \"0.1.3\"}") << "readable now";
    for (const auto& [path, reason] : {std::pair{locked, "Permission denied"}, std::pair{fifo, "düzenli dosya değil: FIFO"}}) {
        auto saved = state_file::save(path, "new", "updater: durum");
        ASSERT_FALSE(saved) << path;
        EXPECT_EQ(saved.error().message, path.string() + ": " + reason + "; okunamayan dosyanın üzerine yazılmaz");
    }
    EXPECT_EQ(read_file(locked), "{\"last_seen_version\": \"0.1.3\"}");
    EXPECT_EQ(read_file(fifo), "{}");
    EXPECT_EQ(state_file::load(other).value_or("?"), std::nullopt) << "nothing there";
    ASSERT_TRUE(state_file::save(other, "x", "updater: durum"));
    EXPECT_EQ(read_file(other), "x");
}

// A state file that is a link (a dotfiles layout) is written through it: the link stays and its
// target holds the new text, with the target's bits; a dangling link's target is made.
TEST_F(StateFile, ALinkIsWrittenThrough) {
    fs::create_directories(root / "dotfiles" / "sub");
    fs::create_directories(root / "config");
    struct Row {
        const char* why;
        fs::path link_target;  // as the link says it
        fs::path target;       // the file it names
        bool exists;
    };
    const Row rows[] = {
        {"absolute", root / "dotfiles" / "a.json", root / "dotfiles" / "a.json", true},
        {"relative", "../dotfiles/sub/b.json", root / "dotfiles" / "sub" / "b.json", true},
        {"to a link", root / "config" / "second", root / "dotfiles" / "c.json", true},
        {"dangling", root / "dotfiles" / "new.json", root / "dotfiles" / "new.json", false},
        {"dangling, relative", "../dotfiles/sub/new.json", root / "dotfiles" / "sub" / "new.json", false},
    };
    fs::create_symlink(root / "dotfiles" / "c.json", root / "config" / "second");
    const fs::path path = root / "config" / ".window-state.json";
    for (const auto& r : rows) {
        if (r.exists) {
            write_file(r.target, "old");
            ASSERT_EQ(::chmod(r.target.c_str(), 0640), 0);
        }
        fs::create_symlink(r.link_target, path);
        auto saved = state_file::save(path, "new", "window-state: durum");
        ASSERT_TRUE(saved) << r.why << ": " << saved.error().message;
        EXPECT_TRUE(fs::is_symlink(path)) << r.why;
        EXPECT_EQ(fs::read_symlink(path), r.link_target) << r.why;
        EXPECT_EQ(read_file(r.target), "new") << r.why;
        if (r.exists) {
            EXPECT_EQ(mode_of(r.target), 0640u) << r.why;
        }
        EXPECT_EQ(state_file::load(path).value_or(std::nullopt), "new") << r.why;
        fs::remove(path);
    }
    for (const auto& e : fs::directory_iterator(root / "config")) {
        EXPECT_TRUE(e.path() == root / "config" / "second") << "left in the link's folder: " << e.path();
    }

    // The target's protection counts, and a target whose folder is missing is an error.
    write_file(root / "dotfiles" / "ro.json", "old");
    ASSERT_EQ(::chmod((root / "dotfiles" / "ro.json").c_str(), 0444), 0);
    fs::create_symlink(root / "dotfiles" / "ro.json", path);
    auto refused = state_file::save(path, "new", "window-state: durum");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, path.string() + ": sahibinin yazma izni yok (kip 0444); yazmaya kapalı dosyanın üzerine yazılmaz");
    fs::remove(path);
    fs::create_symlink(root / "nowhere" / "x.json", path);
    auto lost = state_file::save(path, "new", "window-state: durum");
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, path.string() + ": No such file or directory");
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(StateFile, ErrorsNameThePath) {
    write_file(root / "file", "x");
    auto blocked = state_file::save(root / "file" / "app" / "settings.json", "{}", "indirme: ayar");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, (root / "file").string() + ": Not a directory");
    fs::create_directories(root / "app" / "settings.json");
    auto folder = state_file::save(root / "app" / "settings.json", "{}", "indirme: ayar");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message,
              (root / "app" / "settings.json").string() + ": düzenli dosya değil: klasör; okunamayan dosyanın üzerine yazılmaz");
    ASSERT_TRUE(state_file::save(root / "deep" / "er" / "settings.json", "{}", "indirme: ayar")) << "folders are made";
    EXPECT_EQ(read_file(root / "deep" / "er" / "settings.json"), "{}");
}

}  // namespace
