/*
 * Tests the path rules behind download placement. A suggested name is reduced to its last
 * component and shortened to kMaxNameBytes on UTF-8 character boundaries while keeping the
 * extension. A bounded search then finds a free numbered name in a folder, and destinations are
 * proposed the way the web-view layer would. A StatusQuery decides whether a candidate is taken,
 * so the same search runs against in-memory sets, existence checks or exclusive file creation.
 * Filesystem fixtures cover symbolic links, canonical paths, paths holding a NUL, and where the
 * user-dirs file is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/format.hpp"
#include "common/utf8.hpp"
#include "downloads/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace dl = quenmar::downloads;

// Builds a StatusQuery that calls a candidate taken exactly when it is in the given set.
dl::StatusQuery taken(std::set<std::string> names) {
    return [names = std::move(names)](const std::string& p) { return names.contains(p); };
}

TEST(DownloadsNames, LastComponent) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/home/u/Downloads/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"/a/b/", "b"},
        {"/a/b/.", "b"},
        {"a//b", "b"},
        {"/a/..", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/a/.bashrc", ".bashrc"},
    };
    // Trailing slashes and '.' are skipped, while '..', the root and the empty path give no name.
    // Hidden names such as .bashrc are kept whole.
    for (const auto& [path, want] : cases) EXPECT_EQ(dl::last_component(path), want) << path;
}

TEST(DownloadsNames, FreeNameInTheFolder) {
    struct Case {
        const char* dir;
        const char* name;
        std::set<std::string> existing;
        const char* want;
    } cases[] = {
        {"/dl", "report.pdf", {}, "/dl/report.pdf"},
        {"/dl/", "report.pdf", {}, "/dl/report.pdf"},
        {"/dl", "report.pdf", {"/dl/report.pdf"}, "/dl/report (2).pdf"},
        {"/dl", "report.pdf", {"/dl/report.pdf", "/dl/report (2).pdf"}, "/dl/report (3).pdf"},
        // A " (1)" is never made, but kept when it comes with the name.
        {"/dl", "report.pdf", {"/dl/report.pdf", "/dl/report (1).pdf"}, "/dl/report (2).pdf"},
        {"/dl", "report (1).pdf", {}, "/dl/report (1).pdf"},
        {"/dl", "report (1).pdf", {"/dl/report (1).pdf"}, "/dl/report (1) (2).pdf"},
        // Split at the last dot.
        {"/dl", "archive.tar.gz", {"/dl/archive.tar.gz"}, "/dl/archive.tar (2).gz"},
        {"/dl", ".bashrc", {"/dl/.bashrc"}, "/dl/.bashrc (2)"},
        {"/dl", "x.", {"/dl/x."}, "/dl/x (2)."},
        {"/dl", "README", {"/dl/README"}, "/dl/README (2)"},
        {"/dl", "indirme", {"/dl/indirme", "/dl/indirme (2)"}, "/dl/indirme (3)"},
    };
    // Numbering starts at 2, the bare name being the first candidate, and the number goes before
    // the last dot. So archive.tar.gz becomes archive.tar (2).gz, while .bashrc has no extension
    // to split and becomes .bashrc (2).
    for (const auto& c : cases)
        EXPECT_EQ(dl::free_destination(c.dir, c.name, taken(c.existing)), c.want) << c.name;
}

TEST(DownloadsNames, FreeNameSearchIsBounded) {
    // A folder where every name is taken (or a path a NUL cut short, which always "exists").
    std::uint32_t asked = 0;
    std::string last;
    // Calls every candidate taken, counting the questions and keeping the last candidate asked.
    auto everything = [&](const std::string& p) {
        ++asked;
        last = p;
        return true;
    };
    EXPECT_EQ(dl::free_destination("/dl", "report.pdf", everything), "");
    // The search asks exactly kNameCandidates times, then gives the empty string.
    EXPECT_EQ(asked, dl::kNameCandidates);
    EXPECT_EQ(last, quenmar::format("/dl/report ({}).pdf", dl::kNameCandidates));

    // The last candidate is still tried.
    auto all_but_last = [](const std::string& p) {
        return p != quenmar::format("/dl/README ({})", dl::kNameCandidates);
    };
    EXPECT_EQ(dl::free_destination("/dl", "README", all_but_last),
              quenmar::format("/dl/README ({})", dl::kNameCandidates));
}

// Repeats piece n times, to build long names.
std::string times(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(DownloadsNames, LongNamesAreShortenedKeepingTheExtension) {
    constexpr std::size_t M = dl::kMaxNameBytes;
    struct Case {
        const char* what;
        // The stem gets M minus the extension's bytes. For "x" plus two-byte letters with .pdf,
        // the letters share M - 5 bytes, so (M - 5) / 2 whole letters stay and a half letter is
        // dropped. With .tar.gz only ".gz" counts as the extension, so ".tar" belongs to the stem
        // and is cut away.
        std::string name, want;
    } cases[] = {
        {"fits as it is", times("a", M - 4) + ".pdf", times("a", M - 4) + ".pdf"},
        {"ASCII stem cut", times("a", 300) + ".pdf", times("a", M - 4) + ".pdf"},
        // Two-byte letters: only whole ones stay.
        {"two-byte letters", times("ş", 150) + ".pdf", times("ş", (M - 4) / 2) + ".pdf"},
        {"four-byte characters", times("😀", 70) + ".txt", times("😀", (M - 4) / 4) + ".txt"},
        // The byte limit falls inside a character: it goes whole.
        {"cut inside a two-byte letter", "x" + times("ş", 150) + ".pdf", "x" + times("ş", (M - 5) / 2) + ".pdf"},
        {"cut inside a three-byte sign", "ab" + times("€", 100) + ".pdf", "ab" + times("€", (M - 6) / 3) + ".pdf"},
        {"cut inside a four-byte character", "a" + times("😀", 70) + ".txt", "a" + times("😀", (M - 5) / 4) + ".txt"},
        {"non-ASCII extension kept", times("b", 260) + ".çğü", times("b", M - 7) + ".çğü"},
        {"no extension", times("c", 300), times("c", M)},
        {"leading dot only", "." + times("d", 300), "." + times("d", M - 1)},
        {"empty extension", times("e", 300) + ".", times("e", M - 1) + "."},
        {"last extension only", times("f", 300) + ".tar.gz", times("f", M - 3) + ".gz"},
        // An extension with no room beside it is no extension to keep.
        {"endless extension", "a." + times("g", 300), "a." + times("g", M - 2)},
        {"endless multibyte extension", "a." + times("ğ", 200), "a." + times("ğ", (M - 2) / 2)},
        {"endless multibyte extension cut inside a letter", "ab." + times("ğ", 200), "ab." + times("ğ", (M - 3) / 2)},
    };
    for (const auto& c : cases) {
        const std::string got = dl::fit_file_name(c.name);
        EXPECT_EQ(got, c.want) << c.what;
        // Every result must fit kMaxNameBytes and stay valid UTF-8, so no cut splits a character.
        EXPECT_LE(got.size(), dl::kMaxNameBytes) << c.what;
        EXPECT_TRUE(quenmar::utf8::is_valid(got)) << c.what;
    }

    // Numbered candidates fit too: the stem gives way to " (n)".
    const std::string name = times("ş", 150) + ".pdf";
    const std::string fitted = dl::fit_file_name(name);
    auto taken = [&](const std::string& p) { return p == "/dl/" + fitted; };
    // Only the plain fitted name is taken, so the second candidate must also fit " (2)". Four more
    // bytes come off the stem, leaving (M - 8) / 2 letters.
    const std::string second = dl::free_destination("/dl", name, taken);
    EXPECT_EQ(second, "/dl/" + times("ş", (M - 8) / 2) + " (2).pdf");
    EXPECT_EQ(dl::free_destination("/dl", name, [](const std::string&) { return false; }), "/dl/" + fitted);
    // " (10)" leaves an odd number of bytes for two-byte letters.
    const std::string tenth = dl::free_destination("/dl", name, [](const std::string& p) {
        return p.find(" (10)") == std::string::npos;
    });
    EXPECT_EQ(tenth, "/dl/" + times("ş", (M - 9) / 2) + " (10).pdf");
}

TEST(DownloadsNames, ProposalOfTheWebViewLayer) {
    struct Case {
        const char* suggested;
        const char* url;
        std::set<std::string> existing;
        const char* want;
    } cases[] = {
        {"report.pdf", "https://app.quenmar.com/f", {}, "/home/u/Downloads/report.pdf"},
        // Split at the first dot, counting from 1.
        {"a.tar.gz", "https://app.quenmar.com/f", {"/home/u/Downloads/a.tar.gz"}, "/home/u/Downloads/a (1).tar.gz"},
        {"a.tar.gz",
         "https://app.quenmar.com/f",
         {"/home/u/Downloads/a.tar.gz", "/home/u/Downloads/a (1).tar.gz"},
         "/home/u/Downloads/a (2).tar.gz"},
        {"README", "https://app.quenmar.com/f", {"/home/u/Downloads/README"}, "/home/u/Downloads/README (1)"},
        // A server's name never leaves the folder.
        {"../../etc/passwd", "https://app.quenmar.com/f", {}, "/home/u/Downloads/passwd"},
        {"/etc/passwd", "https://app.quenmar.com/f", {}, "/home/u/Downloads/passwd"},
        {"a/b.txt", "https://app.quenmar.com/f", {}, "/home/u/Downloads/b.txt"},
        {"..", "https://app.quenmar.com/f", {}, ""},
        {"", "https://app.quenmar.com/f", {}, ""},
        // What the engine names after a data: address.
        {"plain,hello", "data:text/plain,hello", {}, "/home/u/Downloads/Unknown"},
        {"plain,hello.txt", "data:text/plain,hello", {}, "/home/u/Downloads/Unknown.txt"},
        {"hello.txt", "data:text/plain,hello", {}, "/home/u/Downloads/hello.txt"},
        {"plain,hello", "https://app.quenmar.com/text/plain,hello", {}, "/home/u/Downloads/plain,hello"},
    };
    // Unlike free_destination, this numbering splits at the first dot and starts at (1). A server
    // name is cut to its last component, and an empty or dot-only result gives the empty string.
    // After a data: address, a suggestion holding a comma becomes Unknown plus any extension,
    // while the same suggestion after an https address is kept.
    for (const auto& c : cases)
        EXPECT_EQ(dl::propose_destination("/home/u/Downloads", c.suggested, c.url, taken(c.existing)), c.want)
            << c.suggested;
}

class DownloadsFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's to create a fresh folder, and TearDown removes it with
        // everything inside.
        char tmpl[] = "/tmp/q-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& p, const std::string& text) {
        // Creates missing parent folders first, so config files can be placed at any depth.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    fs::path root;
};

TEST_F(DownloadsFileSystem, DirectoryFollowsSymbolicLinks) {
    fs::create_directory(root / "dir");
    std::ofstream(root / "file") << "x";
    fs::create_directory_symlink(root / "dir", root / "link-to-dir");
    fs::create_directory_symlink(root / "gone", root / "link-to-missing");
    // is_directory follows symbolic links: a link to a folder counts, and a dangling link does
    // not.
    EXPECT_TRUE(dl::is_directory(root / "dir"));
    EXPECT_TRUE(dl::is_directory(root / "link-to-dir"));
    EXPECT_FALSE(dl::is_directory(root / "file"));
    EXPECT_FALSE(dl::is_directory(root / "missing"));
    EXPECT_FALSE(dl::is_directory(root / "link-to-missing"));
    EXPECT_FALSE(dl::is_directory(""));

    // The real name search, against files that exist.
    std::ofstream(root / "dir" / "report.pdf") << "1";
    std::ofstream(root / "dir" / "report (2).pdf") << "2";
    // With status_succeeds as the query, existing files count as taken. The result keeps the link
    // path instead of resolving it.
    EXPECT_EQ(dl::free_destination((root / "link-to-dir").string(), "report.pdf", dl::status_succeeds),
              (root / "link-to-dir" / "report (3).pdf").string());

    auto canonical = dl::canonical_path((root / "link-to-dir" / "report.pdf").string());
    ASSERT_TRUE(canonical);
    // canonical_path resolves the link. The root is canonicalized too, since the temporary folder
    // may itself sit behind a link.
    EXPECT_EQ(*canonical, (fs::canonical(root) / "dir" / "report.pdf").string());
    auto missing = dl::canonical_path((root / "missing").string());
    ASSERT_FALSE(missing);
    // A missing file reports the system's error text as its message.
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST_F(DownloadsFileSystem, NamesAreReservedExclusively) {
    const std::string dir = (root / "dl").string();
    fs::create_directory(dir);
    // Using reserve_file as the query creates each free candidate on the spot, so the second
    // search already sees the first file.
    auto reserve = [](const std::string& p) { return dl::reserve_file(p) == dl::Reservation::Taken; };
    // Two downloads of one name asked one after the other, before either has written a byte.
    const std::string first = dl::free_destination(dir, "report.pdf", reserve);
    const std::string second = dl::free_destination(dir, "report.pdf", reserve);
    EXPECT_EQ(first, dir + "/report.pdf");
    EXPECT_EQ(second, dir + "/report (2).pdf");
    EXPECT_TRUE(fs::is_regular_file(first));
    // A reserved name is an empty regular file.
    EXPECT_EQ(fs::file_size(second), 0u);

    EXPECT_EQ(dl::reserve_file(first), dl::Reservation::Taken);
    // A dangling link is taken too: nothing is written through it.
    fs::create_symlink(root / "elsewhere", root / "dl" / "link.pdf");
    // The dangling link counts as taken and is not followed: its target is never created.
    EXPECT_EQ(dl::reserve_file(dir + "/link.pdf"), dl::Reservation::Taken);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    // A missing parent folder or an embedded NUL fails the reservation rather than calling the
    // name taken, and nothing is created at the NUL-cut path.
    EXPECT_EQ(dl::reserve_file(dir + "/missing/x.pdf"), dl::Reservation::Failed);
    EXPECT_EQ(dl::reserve_file(dir + std::string("\0/y.pdf", 7)), dl::Reservation::Failed);
    EXPECT_FALSE(fs::exists(root / "dl" / "y.pdf"));
}

TEST_F(DownloadsFileSystem, PathsHoldingANulNameNothing) {
    fs::create_directory(root / "dl");
    // Only the path cut at its NUL names an existing folder, and these checks must not make that
    // cut.
    const std::string cut = root.string() + "/dl" + std::string("\0x", 2);
    EXPECT_FALSE(dl::is_directory(cut));
    EXPECT_FALSE(dl::status_succeeds(cut));
    EXPECT_FALSE(dl::status_succeeds(cut + "/report.pdf"));
}

TEST(DownloadsNames, UsableFolderPath) {
    const std::pair<std::string, bool> cases[] = {
        {"/home/u/İndirilenler", true},
        {"/", true},
        {"İndirilenler", false},
        {"./dl", false},
        {"~/dl", false},
        {"", false},
        {std::string("/home/u/dl\0x", 12), false},
    };
    // A usable folder path is absolute, non-empty and holds no NUL. "~" and "./" are not expanded,
    // so they fail.
    for (const auto& [path, want] : cases) EXPECT_EQ(dl::usable_folder_path(path), want) << path;
}

TEST(DownloadsUserDirs, DownloadEntry) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\r\n",
         "/home/u/İndirilenler"},
        {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/u/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
        {"", std::nullopt},
    };
    // Only an XDG_<name>_DIR= line with a double-quoted value is read. Leading spaces and a CR
    // before the newline are allowed, a leading $HOME is replaced by the given home, and escaped
    // quotes are unescaped. Unquoted or relative values, $HOME alone or followed only by a slash,
    // other entries and commented lines give nothing.
    for (const auto& c : cases) EXPECT_EQ(dl::parse_user_dir(c.text, "DOWNLOAD", "/home/u"), c.want) << c.text;
}

TEST_F(DownloadsFileSystem, UserDirsFileIsLookedUpInTheConfigFolder) {
    const std::string home = (root / "home").string();
    write(root / "xdg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/from-xdg\"\n");
    write(root / "home" / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/from-home\"\n");
    // The file in the given config folder is read first, ahead of the one under the home's
    // .config.
    EXPECT_EQ(dl::user_download_dir({(root / "xdg").string(), home, std::nullopt}), home + "/from-xdg");
    // A relative XDG_CONFIG_HOME is ignored.
    EXPECT_EQ(dl::user_download_dir({"xdg", home, std::nullopt}), home + "/from-home");
    // When the second value is empty, the third is used as the home folder.
    EXPECT_EQ(dl::user_download_dir({std::nullopt, "", home}), home + "/from-home");
    // No user-dirs file, or no home at all, gives no folder.
    EXPECT_EQ(dl::user_download_dir({std::nullopt, (root / "nobody").string(), std::nullopt}), std::nullopt);
    EXPECT_EQ(dl::user_download_dir({std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
}

}  // namespace
