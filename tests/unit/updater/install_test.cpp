// The installation: package checks and command lines as tables, the system-package path with
// recording stand-ins for pkexec, zenity, kdialog and sudo, and the program-file replacement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <regex>
#include <thread>

#include "support/temp_dir.hpp"
#include "updater/install.hpp"
#include "updater/quit_gate.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::updater;
using quenmar::Result;
using quenmar::testing::read_file;
using quenmar::testing::TempDir;
using quenmar::testing::write_file;

// Copies each char into a byte vector for package_matches_kind, keeping high bytes such as 0xED
// unchanged.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A downloaded package with these bytes, in a folder of its own.
PackageFile package_file(const TempDir& downloads, const std::string& bytes) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from void
    // functions; a failure here is still charged to the calling test.
    auto file = PackageFile::create({downloads.path}, "download-", random_names());
    EXPECT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->append(bytes));
    // The PackageFile is moved out of the Result, so the caller owns the downloaded file from here
    // on.
    return std::move(*file);
}

mode_t mode_of(const std::string& path) {
    struct stat st{};
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the
    // file type. A failed stat yields 0, so a missing path never matches an expected mode such as
    // 0750; stat follows symbolic links.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list, so an entries(...).empty() check also
    // passes once the folder is gone.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
        ::closedir(d);
    }
    // readdir returns names in no set order; sorting lets whole lists be compared.
    std::sort(out.begin(), out.end());
    return out;
}

// Eight bytes of ar header plus a thirteen-byte member name, 21 bytes in all, the shortest Deb
// input the table accepts.
const std::string deb_magic = std::string("!<arch>\n") + "debian-binary";

TEST(UpdateInstallation, PackageBytesMustMatchTheKind) {
    const std::string rpm_magic = "\xED\xAB\xEE\xDB";
    // Each row gives kind, bytes and expected verdict. Deb needs all 21 header bytes: 20 fail, and
    // so does one changed last byte. Rpm needs its four-byte prefix and more than 96 bytes: 4 + 93
    // = 97 passes, 4 + 92 = 96 fails. AppImage and Unset accept anything, even empty input.
    const std::tuple<PackageKind, std::string, bool> cases[] = {
        {PackageKind::Deb, deb_magic, true},  // exactly 21 bytes
        {PackageKind::Deb, deb_magic + "   2.0\n", true},
        {PackageKind::Deb, deb_magic.substr(0, 20), false},
        {PackageKind::Deb, "!<arch>\ndebian-binarz", false},
        {PackageKind::Deb, rpm_magic + std::string(100, 'x'), false},
        {PackageKind::Rpm, rpm_magic + std::string(93, 'x'), true},   // 97 bytes
        {PackageKind::Rpm, rpm_magic + std::string(92, 'x'), false},  // exactly 96
        {PackageKind::Rpm, "\xED\xAB\xEE\xDC" + std::string(100, 'x'), false},
        {PackageKind::AppImage, "", true},
        {PackageKind::Unset, "anything", true},
    };
    for (const auto& [kind, bytes, ok] : cases)
        EXPECT_EQ(package_matches_kind(bytes_of(bytes), kind), ok) << int(kind) << " " << bytes.size();
}

TEST(UpdateInstallation, CommandLines) {
    // system_package yields a package manager only for Deb and Rpm, as the next two checks show
    // for the other kinds.
    const auto deb = *system_package(PackageKind::Deb);
    const auto rpm = *system_package(PackageKind::Rpm);
    EXPECT_FALSE(system_package(PackageKind::AppImage));
    EXPECT_FALSE(system_package(PackageKind::Unset));
    // The package path is always the last argument, which the tool scripts in SystemPackageTest
    // rely on to find the file they copy.
    EXPECT_EQ(pkexec_command(deb, "/tmp/d/package.deb"), (Command{"pkexec", {"dpkg", "-i", "/tmp/d/package.deb"}}));
    EXPECT_EQ(pkexec_command(rpm, "/tmp/d/package.rpm"), (Command{"pkexec", {"rpm", "-U", "/tmp/d/package.rpm"}}));
    EXPECT_EQ(zenity_password_command(),
              (Command{"zenity", {"--password", "--title=Authentication Required",
                                  "--text=Enter your password to install the update:"}}));
    EXPECT_EQ(kdialog_password_command(),
              (Command{"kdialog", {"--password", "Enter your password to install the update:"}}));
    // sudo -S reads the password from standard input; the plain form below leaves sudo to ask for
    // it itself.
    EXPECT_EQ(sudo_stdin_command(rpm, "/x/package.rpm"), (Command{"sudo", {"-S", "rpm", "-U", "/x/package.rpm"}}));
    EXPECT_EQ(sudo_command(deb, "/x/package.deb"), (Command{"sudo", {"dpkg", "-i", "/x/package.deb"}}));
}

TEST(UpdateInstallation, PasswordFromDialogOutput) {
    // Output is trimmed at both ends, including no-break and ideographic spaces, while inner
    // spaces stay. Malformed UTF-8, whether a stray byte or a cut-off sequence, is replaced rather
    // than dropped. Empty output and a lone newline both give an empty password.
    const std::pair<std::string, std::string> cases[] = {
        {"hunter2\n", "hunter2"},
        {" \t p w \r\n", "p w"},
        {"\xC2\xA0pw\xE3\x80\x80", "pw"},  // no-break space, ideographic space
        {"pa\xFFss\n", "pa\xEF\xBF\xBDss"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\n", ""},
        {"", ""},
    };
    for (const auto& [out, expected] : cases) EXPECT_EQ(password_from_output(out), expected) << out;
}

TEST(UpdateInstallation, TemporaryFolderParents) {
    // Builds an EnvLookup from a fixed map; a name absent from the map yields nullopt, which the
    // rows treat differently from a name set to "".
    auto env_of = [](std::map<std::string, std::string> vars) -> quenmar::env::EnvLookup {
        // The map is captured by value, so the lookup stays valid after env_of returns.
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    using V = std::vector<std::string>;
    // With only HOME set, the order is /tmp, then HOME/.cache, then the program's folder.
    EXPECT_EQ(temp_parents(env_of({{"HOME", "/home/u"}}), std::nullopt, "/opt/q/Quenmar.AppImage"),
              (V{"/tmp", "/home/u/.cache", "/opt/q"}));
    // TMPDIR and XDG_CACHE_HOME replace the first two parents; a program at the root gives "/" as
    // its folder.
    EXPECT_EQ(temp_parents(env_of({{"TMPDIR", "/var/tmp"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}}),
                           std::nullopt, "/Quenmar.AppImage"),
              (V{"/var/tmp", "/c", "/"}));
    // An empty TMPDIR falls back to /tmp and a relative XDG_CACHE_HOME is ignored. An empty HOME
    // gives way to the second argument, and a bare file name yields an empty folder.
    EXPECT_EQ(temp_parents(env_of({{"TMPDIR", ""}, {"XDG_CACHE_HOME", "rel"}, {"HOME", ""}}), "/home/acct",
                           "Quenmar.AppImage"),
              (V{"/tmp", "/home/acct/.cache", ""}));
    // With no HOME and no second argument, the cache entry is left out, giving two parents.
    EXPECT_EQ(temp_parents(env_of({}), std::nullopt, "/a/b"), (V{"/tmp", "/a"}));
}

TEST(UpdateInstallation, TemporaryFolderNames) {
    TempDir dir;
    auto made = create_temp_folder(dir.path, "quenmar-deb-update-", random_names());
    ASSERT_TRUE(made) << made.error().message;
    // The name is the parent, the prefix, and six letters or digits from random_names.
    EXPECT_TRUE(std::regex_match(*made, std::regex(dir.path + "/quenmar-deb-update-[A-Za-z0-9]{6}"))) << *made;

    // A taken name is drawn again.
    ::mkdir((dir / "p-aaaaaa").c_str(), 0700);
    // "aaaaaa" is already a folder, so the first draw fails and the second, "bbbbbb", is used.
    std::vector<std::string> names{"aaaaaa", "bbbbbb"};
    std::size_t next = 0;
    EXPECT_EQ(*create_temp_folder(dir.path, "p-", [&] { return names[next++]; }), dir / "p-bbbbbb");

    // Always taken: gives up after 65,536 names.
    int drawn = 0;
    // The generator always returns the taken name, and the counter proves exactly 65,536 draws
    // before the function gives up.
    auto full = create_temp_folder(dir.path, "p-", [&] { ++drawn; return std::string("aaaaaa"); });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "too many temporary files exist");
    EXPECT_EQ(drawn, 65536);

    // A missing parent is reported with the OS error text, not as exhausted names.
    EXPECT_EQ(create_temp_folder(dir / "missing", "p-", random_names()).error().message,
              "No such file or directory (os error 2)");

    // A relative parent is taken from the current folder.
    char cwd[4096];
    // The current folder is changed and restored before any check that could end the test early,
    // so later tests run in the original folder.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    // An empty parent resolves against the current folder, and the result comes back as an
    // absolute path.
    auto relative = create_temp_folder("", "rel-", [] { return std::string("cccccc"); });
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(*relative, dir / "rel-cccccc");
}

TEST(UpdateTempFiles, FoldersArePrivateAndFilesAreNewFromTheStart) {
    TempDir dir;
    // With a zero umask, any bits missing from a result must come from the code itself, so a 0700
    // folder proves its mode was set at creation.
    const mode_t saved = ::umask(0);  // the most permissive umask a user may have
    auto folder = create_temp_folder(dir.path, "quenmar-deb-update-", random_names());
    // The file is made in the same step so the umask is restored before any ASSERT can return. If
    // the folder failed, a failing Result of the same type lets the folder ASSERT report first.
    auto fd = folder ? create_private_file(*folder + "/package.deb", 0644) : quenmar::Result<int>(quenmar::fail("-"));
    ::umask(saved);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(mode_of(*folder), 0700u);  // never open to others, not even for a moment
    ASSERT_TRUE(fd) << fd.error().message;
    ::close(*fd);
    // With umask 0 the file gets exactly the 0644 asked for.
    EXPECT_EQ(mode_of(*folder + "/package.deb"), 0644u);

    // A name someone planted is not opened: a file, a link to another file, a link to nothing.
    write_file(dir / "victim", "victim");
    // One link points at an existing file; the next points at a path that does not exist.
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (*folder + "/link.deb").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "planted").c_str(), (*folder + "/dangling.deb").c_str()), 0);
    // The package.deb made above is tried again along with both links, and each must be refused
    // with EEXIST's message.
    for (const char* name : {"/package.deb", "/link.deb", "/dangling.deb"}) {
        auto planted = create_private_file(*folder + name, 0644);
        if (planted) ::close(*planted);
        // A create that unexpectedly succeeds shows as "<opened>", so the mismatch names it.
        EXPECT_EQ(planted ? "<opened>" : planted.error().message, "File exists (os error 17)") << name;
    }
    // The link target's content is unchanged, and the dangling target was never created.
    EXPECT_EQ(read_file(dir / "victim"), "victim");
    EXPECT_NE(::access((dir / "planted").c_str(), F_OK), 0);
}

TEST(UpdateQuitGate, TheEndWaitsForOpenSectionsOnly) {
    QuitGate gate;
    auto section = gate.enter();
    ASSERT_TRUE(section);
    std::atomic<bool> waited{false};
    // stop_and_wait blocks while a section is open, so it runs on its own thread.
    std::thread ending([&] { waited = gate.stop_and_wait(std::chrono::seconds(5)); });
    while (!gate.stopping()) std::this_thread::yield();
    EXPECT_FALSE(gate.enter());  // nothing starts once the end has begun
    // A step outside the section (a package manager waiting for a password) does not hold the end.
    gate.outside([&] { ending.join(); });
    EXPECT_TRUE(waited);

    QuitGate busy;
    auto held = busy.enter();
    const auto start = std::chrono::steady_clock::now();
    // With a section held and never released, the wait returns false once its 200 ms limit passes;
    // the next check bounds the real delay at two seconds.
    EXPECT_FALSE(busy.stop_and_wait(std::chrono::milliseconds(200)));  // bounded
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Stand-ins for the privileged tools, first and alone on PATH. Each appends its arguments to
// <bin>/log, copies the package it was given, notes its folder's mode, prints <bin>/stdout.<name>
// and exits with <bin>/status.<name> (0 when missing).
class SystemPackageTest : public ::testing::Test {
protected:
    // bin is the only PATH entry during a test, so a tool not written with tool() counts as not
    // installed.
    TempDir bin, tmp, downloads;
    std::string saved_path;
    // Handed to each InstallContext by pointer to run the privileged commands.
    SystemRunner runner;

    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // as the program does
        // PATH is saved before being replaced so TearDown can put it back.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", bin.path.c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

    void tool(const std::string& name, int status = 0, const std::string& out = "") {
        // The script logs its name and bracketed arguments, and saves stdin for sudo -S. It
        // records its ignored-signal mask and, when the last argument is a package path, copies
        // the file and notes its folder's octal mode. cat, grep, cp and stat are called by
        // absolute path because PATH holds only bin.
        const std::string script = R"(#!/bin/sh
d=")" + bin.path + R"("
n=")" + name + R"("
line="$n"
for a in "$@"; do line="$line [$a]"; done
echo "$line" >> "$d/log"
if [ "$n" = sudo ] && [ "$1" = -S ]; then /bin/cat > "$d/sudo-stdin"; fi
/bin/grep SigIgn /proc/$$/status > "$d/sigign-$n"
for last in "$@"; do :; done
case "$last" in */package.*) /bin/cp "$last" "$d/seen-$n"; /usr/bin/stat -c %a "${last%/*}" > "$d/mode-$n";; esac
[ -f "$d/stdout.$n" ] && /bin/cat "$d/stdout.$n"
exit )" + std::to_string(status) + "\n";
        // Calling tool again with the same name overwrites the script, changing its exit status.
        write_file(bin / name, script);
        ::chmod((bin / name).c_str(), 0755);
        // Without out, no stdout file exists and the script prints nothing.
        if (!out.empty()) write_file(bin / ("stdout." + name), out);
    }
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        std::string text = read_file(bin / "log");
        // Every logged line ends in a newline, so the loop splits at each one; an empty log yields
        // no lines.
        for (std::size_t at = 0; at < text.size();) {
            auto nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        return lines;
    }
    Result<> install(const std::string& package, PackageKind kind = PackageKind::Deb,
                     std::vector<std::string> parents = {}) {
        if (parents.empty()) parents = {tmp.path};
        // The name generator always returns "Abc123", which fixes the temporary folder's name that
        // package_path spells out.
        InstallContext ctx{kind, "/usr/bin/quenmar-desktop", parents, &runner,
                           [] { return std::string("Abc123"); }};
        return install_update_package(package_file(downloads, package), ctx);
    }
    // The Deb folder sits under the first default parent; Rpm uses the quenmar-rpm-update- prefix
    // instead.
    std::string package_path() const { return tmp / "quenmar-deb-update-Abc123/package.deb"; }
};

using Lines = std::vector<std::string>;

TEST_F(SystemPackageTest, PkexecAloneWhenItSucceeds) {
    tool("pkexec");
    // zenity is present and would answer, but a successful pkexec means no dialog runs.
    tool("zenity", 0, "never\n");
    const std::string package = deb_magic + " contents";
    ASSERT_TRUE(install(package));
    EXPECT_EQ(log(), (Lines{"pkexec [dpkg] [-i] [" + package_path() + "]"}));
    EXPECT_EQ(read_file(bin / "seen-pkexec"), package);
    // The copy and the mode were recorded while pkexec ran, before the folder was removed.
    EXPECT_EQ(read_file(bin / "mode-pkexec"), "700\n");  // nobody else can swap the package
    EXPECT_TRUE(entries(tmp.path).empty());               // the folder is gone
    // The child does not inherit this process's ignored SIGPIPE.
    const std::string sigign = read_file(bin / "sigign-pkexec");
    ASSERT_TRUE(sigign.starts_with("SigIgn:")) << sigign;
    // The SigIgn line holds a hex mask after its seven-character tag, with bit SIGPIPE - 1 set
    // when SIGPIPE is ignored; the bit must be clear in the child.
    EXPECT_EQ(std::stoull(sigign.substr(7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << sigign;
}

TEST_F(SystemPackageTest, PasswordFromZenityGoesToSudo) {
    // A pkexec that exits with 126 leads on to the password dialogs.
    tool("pkexec", 126);
    tool("zenity", 0, "hunter2\n");
    tool("kdialog", 0, "unused\n");
    tool("sudo");
    ASSERT_TRUE(install(deb_magic, PackageKind::Deb));
    const std::string f = package_path();
    EXPECT_EQ(log(), (Lines{"pkexec [dpkg] [-i] [" + f + "]",
                            "zenity [--password] [--title=Authentication Required] "
                            "[--text=Enter your password to install the update:]",
                            "sudo [-S] [dpkg] [-i] [" + f + "]"}));
    // The password is trimmed from zenity's output and sent to sudo with one newline. kdialog is
    // never asked, because zenity gave a password.
    EXPECT_EQ(read_file(bin / "sudo-stdin"), "hunter2\n");
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(SystemPackageTest, CancelledDialogsEndInPlainSudo) {
    tool("pkexec", 126);
    // zenity exits 1 with no output and kdialog is missing, so there is no password and sudo runs
    // without -S. Its failure becomes the generic message, and the folder is still removed.
    tool("zenity", 1);
    tool("sudo", 1);  // kdialog is not installed
    auto result = install(deb_magic);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to install package");
    const std::string f = package_path();
    EXPECT_EQ(log(), (Lines{"pkexec [dpkg] [-i] [" + f + "]",
                            "zenity [--password] [--title=Authentication Required] "
                            "[--text=Enter your password to install the update:]",
                            "sudo [dpkg] [-i] [" + f + "]"}));
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(SystemPackageTest, KdialogWhenZenityGivesNothingThenSudoTwice) {
    // Neither pkexec nor zenity is installed.
    tool("kdialog", 0, "  secret \n");
    tool("sudo", 1);
    auto result = install(deb_magic);
    // The failing sudo -S is followed by plain sudo, which fails too, so both appear in the log.
    EXPECT_EQ(result.error().message, "Failed to install package");
    EXPECT_EQ(read_file(bin / "sudo-stdin"), "secret\n");
    const std::string f = package_path();
    EXPECT_EQ(log(), (Lines{"kdialog [--password] [Enter your password to install the update:]",
                            "sudo [-S] [dpkg] [-i] [" + f + "]", "sudo [dpkg] [-i] [" + f + "]"}));
}

TEST_F(SystemPackageTest, RpmAndNoToolsAtAll) {
    const std::string rpm = "\xED\xAB\xEE\xDB" + std::string(100, 'r');
    // The absent pkexec and dialogs raise no error of their own; the only failure reported is
    // ENOENT's text.
    auto result = install(rpm, PackageKind::Rpm);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");  // plain sudo cannot start
    tool("pkexec");
    // The first attempt logged nothing, so the log holds only this line, with the Rpm folder
    // prefix and rpm -U.
    ASSERT_TRUE(install(rpm, PackageKind::Rpm));
    EXPECT_EQ(log(), (Lines{"pkexec [rpm] [-U] [" + (tmp / "quenmar-rpm-update-Abc123/package.rpm") + "]"}));
}

TEST_F(SystemPackageTest, WrongFormatRunsNothing) {
    tool("pkexec");
    // 20 bytes is one short of the Deb header and 96 bytes is one short for Rpm; both fail before
    // pkexec runs.
    EXPECT_EQ(install(std::string(20, 'x')).error().message, "invalid updater binary format");
    EXPECT_EQ(install("\xED\xAB\xEE\xDB" + std::string(92, 'x'), PackageKind::Rpm).error().message,
              "invalid updater binary format");
    EXPECT_TRUE(read_file(bin / "log").empty());
}

TEST_F(SystemPackageTest, NextParentWhenOneCannotTakeThePackage) {
    tool("pkexec");
    TempDir cache;
    // A missing folder and /proc/self cannot take the temporary folder, so the third parent is
    // used and emptied afterwards.
    ASSERT_TRUE(install(deb_magic, PackageKind::Deb, {tmp / "not-there", "/proc/self", cache.path}));
    EXPECT_EQ(log(), (Lines{"pkexec [dpkg] [-i] [" + (cache / "quenmar-deb-update-Abc123/package.deb") + "]"}));
    EXPECT_TRUE(entries(cache.path).empty());
    // When every parent fails, the error is this fixed message rather than an OS error.
    EXPECT_EQ(install(deb_magic, PackageKind::Deb, {tmp / "not-there", "/proc/self"}).error().message,
              "failed to create temporary directory");
}

class ProgramFileTest : public ::testing::Test {
protected:
    TempDir apps, tmp, downloads;
    // Initialized after apps, since apps is declared first.
    std::string program = apps / "Quenmar.AppImage";
    void SetUp() override {
        // The old program gets mode 0750 so the tests can tell whether the mode was kept or
        // replaced.
        write_file(program, "old program");
        ::chmod(program.c_str(), 0750);
    }
    Result<> install(const std::string& package, std::vector<std::string> parents = {}) {
        // tmp is tried first and apps, the program's own folder, second.
        if (parents.empty()) parents = {tmp.path, apps.path};
        // No SystemRunner is given, since replacing the program file runs no privileged tool.
        InstallContext ctx{PackageKind::AppImage, program, parents, nullptr, random_names()};
        return install_update_package(package_file(downloads, package), ctx);
    }
    // A gzip tar of the given files (name -> mode, content) made by tar(1).
    std::string tarball(const std::vector<std::tuple<std::string, mode_t, std::string>>& files) {
        TempDir src;
        std::string names;
        for (const auto& [name, mode, content] : files) {
            // Names with a slash get their folders made first, so tar stores a nested path.
            if (auto slash = name.rfind('/'); slash != std::string::npos)
                std::system(("mkdir -p '" + (src / name.substr(0, slash)) + "'").c_str());
            write_file(src / name, content);
            ::chmod((src / name).c_str(), mode);
            names += " '" + name + "'";
        }
        const std::string out = tmp / "package.tar.gz";
        // The archive is written into tmp and removed right after reading, so tmp is empty again
        // for the leftover-folder checks.
        EXPECT_EQ(std::system(("tar -czf '" + out + "' -C '" + src.path + "'" + names).c_str()), 0);
        std::string bytes = read_file(out);
        ::unlink(out.c_str());
        return bytes;
    }
};

TEST_F(ProgramFileTest, PlainPackageReplacesTheFileWithItsModeBits) {
    ASSERT_TRUE(install("\x7f" "ELF new program"));
    EXPECT_EQ(read_file(program), "\x7f" "ELF new program");
    // A plain package takes the old file's 0750 mode.
    EXPECT_EQ(mode_of(program), 0750u);
    EXPECT_TRUE(entries(tmp.path).empty());
    // Nothing but the program is left in its folder.
    EXPECT_EQ(entries(apps.path), (std::vector<std::string>{"Quenmar.AppImage"}));
}

TEST_F(ProgramFileTest, GzipTarIsUnpackedOntoTheFile) {
    // Two entries end in .AppImage; the one expected on the path is dist/Quenmar.AppImage. Its
    // 0755 from the archive replaces the old 0750.
    ASSERT_TRUE(install(tarball({{"README.txt", 0644, "oku"},
                                 {"dist/Quenmar.AppImage", 0755, "new from archive"},
                                 {"Other.AppImage", 0755, "second"}})));
    EXPECT_EQ(read_file(program), "new from archive");
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(ProgramFileTest, ArchiveWithoutAnAppImageLeavesTheOldFile) {
    // A name that is only ".AppImage" does not count as the program.
    auto result = install(tarball({{"notes.txt", 0644, "just text"}, {".AppImage", 0755, "hidden name"}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "binary for the current target not found in the archive");
    EXPECT_EQ(read_file(program), "old program");
    // On failure the old file keeps both its content and its mode.
    EXPECT_EQ(mode_of(program), 0750u);
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(ProgramFileTest, TemporaryFolderMustShareTheFileSystem) {
    struct stat shm{}, here{};
    // st_dev identifies the file system; the test needs /dev/shm on a different one from apps and
    // is skipped otherwise.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(apps.path.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    // rename cannot cross file systems, so a parent on another one is refused before anything is
    // moved.
    EXPECT_EQ(install("new", {"/dev/shm"}).error().message,
              "temp directory is not on the same mount point as the AppImage");
    EXPECT_EQ(read_file(program), "old program");
    // The refused parent gives way to the next one, the program's own folder.
    ASSERT_TRUE(install("new", {"/dev/shm", apps.path}));  // beside the program instead
    EXPECT_EQ(read_file(program), "new");
    // No folder with the AppImage prefix is left behind in /dev/shm.
    for (const auto& e : entries("/dev/shm")) EXPECT_FALSE(e.starts_with("quenmar-appimage-update-")) << e;
    EXPECT_EQ(entries(apps.path), (std::vector<std::string>{"Quenmar.AppImage"}));
}

TEST_F(ProgramFileTest, ThePathHoldsAWholeProgramAtEveryMoment) {
    // Watched from outside while a large archive is unpacked: the path always names the old or the
    // new program, whole and with its mode bits, never a missing or half-written file.
    const std::string fresh = "new" + std::string(48 << 20, '\0') + "end";
    const std::string package = tarball({{"Quenmar.AppImage", 0750, fresh}});
    std::atomic<bool> done{false};
    std::vector<std::string> seen_wrong;
    int looks = 0;
    // seen_wrong and looks are written only by this thread and read after join.
    std::thread watcher([&] {
        while (!done) {
            struct stat st{};
            ++looks;
            if (::stat(program.c_str(), &st) != 0)
                seen_wrong.push_back("missing");
            else if ((st.st_mode & 07777) != 0750 || (st.st_size != 11 && std::size_t(st.st_size) != fresh.size()))
                seen_wrong.push_back(std::to_string(st.st_size) + " bytes, mode " + std::to_string(st.st_mode & 07777));
        }
    });
    auto result = install(package);
    done = true;
    watcher.join();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(seen_wrong.empty()) << seen_wrong.size() << " of " << looks << ", first: " << seen_wrong.front();
    EXPECT_EQ(read_file(program), fresh);
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(ProgramFileTest, TheEndOfTheProgramStopsItAtASafePoint) {
    // The 64 MiB archive keeps unpacking in progress while the end begins.
    const std::string package = tarball({{"Quenmar.AppImage", 0755, std::string(64 << 20, 'n')}});
    QuitGate gate;
    InstallContext ctx{PackageKind::AppImage, program, {tmp.path}, nullptr, random_names()};
    // With the gate set, the installation checks it and can stop early.
    ctx.gate = &gate;
    auto file = package_file(downloads, package);

    // Stopping while it unpacks: the end waits, briefly, and then nothing is left half done.
    quenmar::Result<> during = {};
    std::atomic<bool> finished{false};
    std::thread installing([&] {
        // The install runs inside a section, so stop_and_wait has to wait for it.
        auto section = gate.enter();
        during = install_update_package(file, ctx);
        finished = true;
    });
    while (entries(tmp.path).empty() && !finished) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // The wait must succeed within the limit, which means the install left its section promptly.
    EXPECT_TRUE(gate.stop_and_wait(kQuitWaitLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    installing.join();
    // Either outcome is allowed, since the install may finish before it sees the stop; in both,
    // the path holds a whole program.
    if (during) {
        EXPECT_EQ(read_file(program), std::string(64 << 20, 'n'));
    } else {
        EXPECT_EQ(during.error().message, kStoppedForQuit);
        EXPECT_EQ(read_file(program), "old program");
    }
    EXPECT_TRUE(entries(tmp.path).empty());

    // Once stopping, nothing is replaced: neither an archive, which is unpacked piece by piece,
    // nor a plain package, which is linked into place in one step.
    write_file(program, "old program");
    // The gate is still stopping, so a second run with the same package file is refused at once.
    EXPECT_EQ(install_update_package(file, ctx).error().message, kStoppedForQuit);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_TRUE(entries(tmp.path).empty());
    // A plain package is refused too, and the old file keeps its mode.
    auto plain = install_update_package(package_file(downloads, "\x7f" "ELF new program"), ctx);
    ASSERT_FALSE(plain) << "a plain package replaced the program while the program was ending";
    EXPECT_EQ(plain.error().message, kStoppedForQuit);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(mode_of(program), 0750u);
    EXPECT_TRUE(entries(tmp.path).empty());
}

TEST_F(ProgramFileTest, BackupGoesBackOnlyWhenThePathLostTheOldProgram) {
    struct stat original{};
    ASSERT_EQ(::lstat(program.c_str(), &original), 0);
    // A hard link needs tmp and apps on one file system; the backup shares the program's inode.
    const std::string backup = tmp / "current_app.AppImage";
    ASSERT_EQ(::link(program.c_str(), backup.c_str()), 0);

    // Still in place: nothing to move, the error is the step's own.
    bool kept = false;
    // The path still names the file recorded in original, so nothing moves and the given error
    // comes back unchanged.
    EXPECT_EQ(restore_backup(backup, program, original, {"step failed"}, kept).error().message, "step failed");
    EXPECT_FALSE(kept);

    // Something else took the path: the backup is renamed back onto it.
    ::unlink(program.c_str());
    // The path now names a different file, so restore_backup renames the backup onto it and the
    // backup name disappears.
    write_file(program, "half");
    EXPECT_EQ(restore_backup(backup, program, original, {"step failed"}, kept).error().message, "step failed");
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_NE(::access(backup.c_str(), F_OK), 0);
    EXPECT_FALSE(kept);

    // The rename back fails (a folder now stands there): the error says where the old program is.
    ASSERT_EQ(::link(program.c_str(), backup.c_str()), 0);
    ::unlink(program.c_str());
    ::mkdir(program.c_str(), 0700);
    // A non-empty folder at the path makes the rename back fail with EISDIR. The error gains the
    // backup's location, and kept reports that the backup stays.
    write_file(program + "/x", "x");
    auto failed = restore_backup(backup, program, original, {"step failed"}, kept);
    EXPECT_EQ(failed.error().message,
              "Is a directory (os error 21); the previous program is kept at " + backup);
    EXPECT_TRUE(kept);
    EXPECT_EQ(read_file(backup), "old program");
    remove_tree(program);
}

TEST_F(ProgramFileTest, FailuresKeepTheOldProgram) {
    // A parent that cannot take a folder ends the installation: no later parent is tried.
    EXPECT_EQ(install("new", {tmp / "missing", apps.path}).error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(program), "old program");

    ::unlink(program.c_str());
    // With the program gone, the install fails with ENOENT and leaves no folder in tmp.
    EXPECT_EQ(install("new").error().message, "No such file or directory (os error 2)");
    EXPECT_TRUE(entries(tmp.path).empty());
}

}  // namespace
