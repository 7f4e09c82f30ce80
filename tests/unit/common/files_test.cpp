#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/files.hpp"
#include "support/capabilities.hpp"
#include "support/files.hpp"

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
    std::vector<std::string> names() const { return quenmar::testing::entry_names(root); }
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

using quenmar::testing::WithoutDacOverride;

// What can stand at a small file's path. Nothing blocks (a FIFO without a writer, an endless
// device), nothing is read past the bound, and only "nothing there" counts as missing.
TEST_F(Files, ReadTakesOnlyASmallRegularFile) {
    std::ofstream(root + "/regular") << "{}";
    std::ofstream(root + "/empty");
    fs::create_directory(root + "/folder");
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root + "/zero");
    fs::create_symlink(root + "/regular", root + "/link");
    {
        std::ofstream big(root + "/big");
        big << std::string(files::kSmallFileLimit, ' ') << "x";
    }
    std::ofstream(root + "/limit") << std::string(files::kSmallFileLimit, ' ');
    std::ofstream(root + "/locked") << "{}";
    ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);

    struct Row {
        const char* name;
        std::optional<std::string> text;  // read; else refused with
        int error;
        const char* reason;
    };
    const std::string limit_text(files::kSmallFileLimit, ' ');
    const Row rows[] = {
        {"regular", "{}", 0, ""},
        {"empty", "", 0, ""},
        {"link", "{}", 0, ""},
        {"limit", limit_text, 0, ""},
        {"none", std::nullopt, ENOENT, "No such file or directory"},
        {"regular/below", std::nullopt, ENOTDIR, "Not a directory"},
        {"folder", std::nullopt, EISDIR, "düzenli dosya değil: klasör"},
        {"fifo", std::nullopt, EINVAL, "düzenli dosya değil: FIFO"},
        {"zero", std::nullopt, EINVAL, "düzenli dosya değil: karakter aygıtı"},
        {"big", std::nullopt, EFBIG, "1048576 bayttan büyük"},
        {"locked", std::nullopt, EACCES, "Permission denied"},
    };
    WithoutDacOverride as_a_user;
    for (const auto& r : rows) {
        const std::string path = root + "/" + r.name;
        auto got = files::read(path);
        auto refused = files::unreadable(path);
        if (r.text) {
            ASSERT_TRUE(got) << r.name << ": " << got.error().reason;
            EXPECT_TRUE(*got == *r.text) << r.name;
            EXPECT_FALSE(refused) << r.name;
            continue;
        }
        ASSERT_FALSE(got) << r.name;
        EXPECT_EQ(got.error().error, r.error) << r.name;
        EXPECT_EQ(got.error().reason, r.reason) << r.name;
        const bool missing = r.error == ENOENT || r.error == ENOTDIR;
        EXPECT_EQ(got.error().missing(), missing) << r.name;
        EXPECT_EQ(bool(refused), !missing) << r.name << ": a path with nothing there is free to write";
    }
    // A file that reports no size (as under /proc) is read to its end, within the bound, and the
    // bound holds while reading too.
    EXPECT_NE(files::read("/proc/self/status").value_or("").find("Pid:"), std::string::npos);
    auto cut = files::read("/proc/self/status", 16);
    ASSERT_FALSE(cut) << "a file reporting no size is read past the bound";
    EXPECT_EQ(cut.error().reason, "16 bayttan büyük");
    EXPECT_FALSE(files::read("/dev/zero", 16)) << "a device is refused however small the bound";
}

// A replacement keeps the replaced file's bits exactly, whatever they say; a new file is the
// owner's to read and write again whatever the umask says.
TEST_F(Files, AReplacementKeepsTheModeAndANewFileIsTheOwners) {
    const std::string path = root + "/update-state.json";
    for (mode_t bits : {0600, 0640, 0644, 0444, 0044, 0604}) {
        std::ofstream(path) << "old";
        ASSERT_EQ(chmod(path.c_str(), bits), 0);
        ASSERT_TRUE(files::replace(path, "new"));
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, bits) << std::oct << bits;
        EXPECT_EQ(files::read(path).value_or("?"), "new");
        ::unlink(path.c_str());
    }

    const mode_t mask = umask(0377);
    auto fresh = files::replace(root + "/fresh", "x");
    umask(mask);
    ASSERT_TRUE(fresh);
    struct stat st{};
    ASSERT_EQ(stat((root + "/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WithoutDacOverride as_a_user;
    EXPECT_EQ(files::read(root + "/fresh").value_or("?"), "x");
}

// Only "<name>.<16 lowercase hex>~" of the file being written goes; everything else stays.
TEST_F(Files, StaleTemporariesOfThatFileAreRemoved) {
    const std::string path = root + "/.window-state.json";
    const std::vector<std::string> stale = {".window-state.json.0123456789abcdef~", ".window-state.json.ffffffffffffffff~"};
    const std::vector<std::string> kept = {
        ".window-state.json.0123456789abcde~",    // 15 digits
        ".window-state.json.0123456789abcdef0~",  // 17
        ".window-state.json.0123456789ABCDEF~",   // not our digits
        ".window-state.json.0123456789abcdef",    // no tilde
        ".window-state.json~",
        "settings.json.0123456789abcdef~",        // another file's
        "x.window-state.json.0123456789abcdef~",
        // Of the temporaries' length, each wrong in one place.
        ".window-state.json.0123456789abcdeg~",   // a letter beyond f
        ".window-state.json.0123456789abcdef-",   // no tilde
        ".window-state.json_0123456789abcdef~",   // no dot
        "Xwindow-state.json.0123456789abcdef~",   // another name
    };
    for (const auto& name : stale) std::ofstream(root + "/" + name) << "{";
    for (const auto& name : kept) std::ofstream(root + "/" + name) << "{";
    fs::create_directory(root + "/.window-state.json.aaaaaaaaaaaaaaaa~");  // not a file of ours
    std::ofstream(root + "/target") << "kept";
    fs::create_symlink(root + "/target", root + "/.window-state.json.bbbbbbbbbbbbbbbb~");  // nor a link
    ASSERT_TRUE(files::replace(path, "{}"));

    std::vector<std::string> want = kept;
    want.push_back(".window-state.json");
    want.push_back(".window-state.json.aaaaaaaaaaaaaaaa~");
    want.push_back(".window-state.json.bbbbbbbbbbbbbbbb~");
    want.push_back("target");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);

    std::ofstream(root + "/" + stale[0]) << "{";
    files::remove_stale_temporaries(path);  // at start, before any write
    EXPECT_EQ(names(), want);
}

// A link at the path: put aside by default (the tray's and the desktop entry's own files), written
// through on request (the state files), where the temporaries are made and cleaned beside the
// target.
TEST_F(Files, ALinkIsReplacedOrWrittenThrough) {
    fs::create_directory(root + "/elsewhere");
    const std::string target = root + "/elsewhere/state.json", link = root + "/state.json";
    std::ofstream(target) << "old";
    fs::create_symlink(target, link);
    ASSERT_TRUE(files::replace(link, "through", 0666, files::Links::Follow));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(files::read(target).value_or("?"), "through");

    std::ofstream(target + ".0123456789abcdef~") << "stale";
    files::remove_stale_temporaries(link);
    EXPECT_FALSE(fs::exists(target + ".0123456789abcdef~")) << "the clean-up looks beside the target";

    ASSERT_TRUE(files::replace(link, "instead"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(files::read(link).value_or("?"), "instead");
    EXPECT_EQ(files::read(target).value_or("?"), "through");
}

TEST_F(Files, MakeDirsGivesTheSystemError) {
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
