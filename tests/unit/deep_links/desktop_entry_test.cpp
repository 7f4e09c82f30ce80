/*
 * Tests registering the scheme handler on Linux. They cover naming the .desktop file, building a
 * quoted Exec value from the program path, and planning whether an existing entry is kept,
 * rewritten in place or replaced. register_scheme writes the entry, then runs
 * update-desktop-database and xdg-mime through a CommandRunner. A local Exec reader built from the
 * Desktop Entry Specification's rules, plus desktop-file-validate when it is installed, confirms
 * that escaped paths read back to the same program path. The Registration fixture gives each test
 * a scratch folder and records commands instead of running them, while the RunCommand tests use
 * the real runner.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "deep_links/desktop_entry.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace deep_links = quenmar::deep_links;
using Action = deep_links::EntryPlan::Action;

// The MIME type register_scheme claims, as scheme_mime_type builds it for "quenmar".
const std::string kMime = "x-scheme-handler/quenmar";
// The Exec value for the default program path: the path in double quotes, then the %u field code
// as its own argument.
const std::string kExec = "\"/opt/Quenmar/quenmar-desktop\" %u";
// The exact text of a newly written entry; the planning and registration tests compare against it
// byte for byte.
const std::string kFresh =
    "[Desktop Entry]\nType=Application\nName=Quenmar\nExec=\"/opt/Quenmar/quenmar-desktop\" %u\nTerminal=false\n"
    "MimeType=x-scheme-handler/quenmar\nNoDisplay=true\n";

// The file name is the program's base name plus "-handler.desktop". A byte that is not valid
// UTF-8, such as \xFF, is replaced in the name by the UTF-8 replacement character.
TEST(DesktopEntry, NamesAndText) {
    EXPECT_EQ(deep_links::desktop_file_name("/opt/Quenmar/quenmar-desktop"), "quenmar-desktop-handler.desktop");
    EXPECT_EQ(deep_links::desktop_file_name("/home/u/Quenmar_0.1.4_amd64.AppImage"), "Quenmar_0.1.4_amd64.AppImage-handler.desktop");
    EXPECT_EQ(deep_links::desktop_file_name("/tmp/q\xFFx"), "q\xEF\xBF\xBDx-handler.desktop");
    EXPECT_EQ(deep_links::desktop_exec_value("/home/u/My Apps/Quenmar.AppImage"), "\"/home/u/My Apps/Quenmar.AppImage\" %u");
    EXPECT_EQ(deep_links::scheme_mime_type("quenmar"), kMime);
    EXPECT_EQ(deep_links::desktop_entry_text("Quenmar", kExec, kMime), kFresh);
}

// The Exec value read back by the Desktop Entry Specification's rules: the string value's escapes,
// then the arguments (a quoted one takes '\' before '"', '`', '$' and '\' only; an unquoted one
// holds no reserved character), then field codes ("%%" in an argument, "%u" as one of its own).
// Anything the Desktop Entry Specification does not allow is an error.
quenmar::Result<std::vector<std::string>> read_exec(std::string_view value) {
    // First pass undoes the string-value escapes \s, \n, \t, \r and \\; any other escape, or a
    // backslash at the very end, fails.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        if (++i == value.size()) return quenmar::fail("lone backslash at the end");
        switch (value[i]) {
        case 's': unescaped += ' '; break;
        case 'n': unescaped += '\n'; break;
        case 't': unescaped += '\t'; break;
        case 'r': unescaped += '\r'; break;
        case '\\': unescaped += '\\'; break;
        default: return quenmar::fail(std::string("unknown string escape \\") + value[i]);
        }
    }
    // After unescaping, control characters other than tab, newline and carriage return are
    // refused.
    for (const char c : unescaped)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return quenmar::fail("control character");

    // Characters an unquoted argument may not hold.
    const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::size_t i = 0;
    // Second pass splits the text on spaces, skipping runs of spaces between arguments.
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        // In a quoted argument, '`' and '$' must be escaped, and a backslash may only precede '"',
        // '`', '$' or '\'. The closing quote must be followed by a space or the end of the text.
        if (unescaped[i] == '"') {
            for (++i;; ++i) {
                if (i == unescaped.size()) return quenmar::fail("quote not closed");
                const char c = unescaped[i];
                if (c == '"') break;
                if (c == '`' || c == '$') return quenmar::fail(std::string("unescaped ") + c + " in a quote");
                if (c == '\\') {
                    if (++i == unescaped.size()) return quenmar::fail("quote not closed");
                    if (std::string_view("\"`$\\").find(unescaped[i]) == std::string_view::npos)
                        return quenmar::fail("backslash before an ordinary character in a quote");
                }
                arg += unescaped[i];
            }
            ++i;
            if (i < unescaped.size() && unescaped[i] != ' ') return quenmar::fail("text right after a quote");
        } else {
            // An unquoted argument runs to the next space and may not contain a reserved
            // character.
            while (i < unescaped.size() && unescaped[i] != ' ') {
                if (reserved.find(unescaped[i]) != std::string_view::npos)
                    return quenmar::fail("reserved character outside a quote");
                arg += unescaped[i++];
            }
            // A bare %u is the field code and is kept unexpanded; only a standalone unquoted "%u"
            // takes this path.
            if (arg == "%u") {
                args.push_back(arg);
                continue;
            }
        }
        // Third pass: inside an argument only "%%" is allowed, and it becomes one '%'. For
        // example, "100%%" gives "100%", while a quoted "%u" or "a%b" fails, which is why a path's
        // '%' must be doubled.
        std::string expanded;
        for (std::size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] != '%') {
                expanded += arg[k];
                continue;
            }
            if (k + 1 == arg.size() || arg[k + 1] != '%') return quenmar::fail("field code inside an argument");
            expanded += '%';
            ++k;
        }
        args.push_back(expanded);
    }
    return args;
}

// desktop-file-validate's verdict on a new entry with this Exec value ("" when it accepts it).
std::string validate(const std::string& exec) {
    // Writes the entry, under the file name register_scheme uses, into a fresh temporary folder.
    // It runs the validator with stderr merged into the captured output, then removes the folder.
    // A nonzero exit with no output still yields a message, so "" means accepted.
    char dir[] = "/tmp/q-desktop-validate-XXXXXX";
    if (!mkdtemp(dir)) return "no scratch folder";
    const std::string file = std::string(dir) + "/quenmar-desktop-handler.desktop";
    std::ofstream(file) << deep_links::desktop_entry_text("Quenmar", exec, kMime);
    const std::string command = "desktop-file-validate '" + file + "' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        if (pclose(p) != 0 && out.empty()) out = "failed without a message";
    }
    fs::remove_all(dir);
    return out;
}

// True when the shell finds desktop-file-validate; without it, only read_exec checks the Exec
// values.
bool have_validator() { return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0; }

// Each path must give the exact Exec text and read back through read_exec to exactly the path
// followed by "%u". Escaping is layered: a '"' in the path becomes \" for the quote, then \\" once
// the string escape doubles the backslash. A tab is written as the string escape \t, and '%' is
// doubled.
TEST(DesktopEntry, HostileProgramPathsGiveAValidExec) {
    struct Case {
        const char* path;
        const char* exec;  // as written into the file
    } cases[] = {
        {"/opt/Quenmar/quenmar-desktop", R"("/opt/Quenmar/quenmar-desktop" %u)"},
        {"/home/u/My Apps/Quenmar.AppImage", R"("/home/u/My Apps/Quenmar.AppImage" %u)"},
        {"/home/u/\"Q\".AppImage", R"("/home/u/\\"Q\\".AppImage" %u)"},
        {"/home/u/a\\b/Q", R"("/home/u/a\\\\b/Q" %u)"},
        {"/home/u/`id`/Q", R"("/home/u/\\`id\\`/Q" %u)"},
        {"/home/u/$HOME/Q", R"("/home/u/\\$HOME/Q" %u)"},
        {"/home/u/100%/Q %u", R"("/home/u/100%%/Q %%u" %u)"},
        {"/home/u/tab\there/Q", R"("/home/u/tab\there/Q" %u)"},
        {"/home/u/İndirilenler/Quenmar ş.AppImage", R"("/home/u/İndirilenler/Quenmar ş.AppImage" %u)"},
        {"/h/'q'; rm -rf ~ & echo |<>*?#()/Q", R"("/h/'q'; rm -rf ~ & echo |<>*?#()/Q" %u)"},
        {"/h/\\\"$`%\\/Q", R"("/h/\\\\\\"\\$\\`%%\\\\/Q" %u)"},
    };
    // The validator is optional, and its absence is reported on stderr rather than failing the
    // test.
    const bool validator = have_validator();
    if (!validator) std::fprintf(stderr, "desktop-file-validate not found: checked by the Desktop Entry Specification's rules only\n");
    for (const auto& c : cases) {
        auto exec = deep_links::desktop_exec_value(c.path);
        ASSERT_TRUE(exec) << c.path;
        EXPECT_EQ(*exec, c.exec) << c.path;
        auto args = read_exec(*exec);
        ASSERT_TRUE(args) << c.path << ": " << args.error().message;
        EXPECT_EQ(*args, (std::vector<std::string>{c.path, "%u"})) << c.path;
        if (validator) {
            EXPECT_EQ(validate(*exec), "") << c.path;
        }
    }

    // What has no form in an entry is refused.
    for (const std::string& bad : {std::string("/tmp/x\nExec=/bin/evil %u"), std::string("/tmp/x\ry"),
                                  std::string("/tmp/\x01"), std::string("/tmp/\x7f"), std::string("/tmp/\xff")})
        EXPECT_FALSE(deep_links::desktop_exec_value(bad)) << bad;
}

// A planning row: the existing file's content (nullopt when there is no file), the expected action
// and, for WriteNew and Rewrite, the full text to write.
struct PlanCase {
    const char* what;
    std::optional<std::string> existing;
    Action action;
    std::string text;  // WriteNew / Rewrite
};

// Text that is not readable INI or not UTF-8 is replaced by the fresh entry, while an empty file
// or one without a Desktop Entry section is kept. Otherwise the section's last Exec must equal the
// expected value, and its MimeType list must hold the type as a whole item. Only what is wrong is
// rewritten: a missing type goes first in the list, and missing keys are appended at the end of
// the section.
TEST(DesktopEntry, PlanForTheExistingFile) {
    const PlanCase cases[] = {
        {"missing", std::nullopt, Action::WriteNew, kFresh},
        {"not INI", std::string("this is not\nan ini file\n"), Action::WriteNew, kFresh},
        {"unclosed section", std::string("[Desktop Entry\nExec=x\n"), Action::WriteNew, kFresh},
        {"not UTF-8", std::string("[Desktop Entry]\nName=\xFF\n"), Action::WriteNew, kFresh},
        {"as we write it", kFresh, Action::Keep, ""},
        {"no entry section", std::string("[Other]\nExec=x\n"), Action::Keep, ""},
        {"empty", std::string(""), Action::Keep, ""},
        {"type listed with ';' and right Exec",
         std::string("[Desktop Entry]\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmar;\n"), Action::Keep, ""},
        {"type among others, blanks around '='",
         std::string("[Desktop Entry]\nExec = " + kExec + "\nMimeType = text/html;x-scheme-handler/quenmar;\n"),
         Action::Keep, ""},
        {"program moved: only Exec changes",
         std::string("# mine\n[Desktop Entry]\nName=Eski\nExec=\"/old/place\" %u\nMimeType=x-scheme-handler/quenmar;\n"
                     "\n[Desktop Action x]\nExec=other\n"),
         Action::Rewrite,
         "# mine\n[Desktop Entry]\nName=Eski\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmar;\n"
         "\n[Desktop Action x]\nExec=other\n"},
        {"type missing: added first, before the old list",
         std::string("[Desktop Entry]\nExec=" + kExec + "\nMimeType=text/html;\n"), Action::Rewrite,
         "[Desktop Entry]\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmar;text/html;\n"},
        {"a longer type is another type",
         std::string("[Desktop Entry]\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmarx\n"), Action::Rewrite,
         "[Desktop Entry]\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmar;x-scheme-handler/quenmarx\n"},
        {"both keys missing: appended to the section, not the next one",
         std::string("[Desktop Entry]\nName=Q\n\n[Desktop Action x]\nName=y\n"), Action::Rewrite,
         "[Desktop Entry]\nName=Q\nMimeType=x-scheme-handler/quenmar;\nExec=" + kExec + "\n\n[Desktop Action x]\nName=y\n"},
        {"the last of repeated keys counts",
         std::string("[Desktop Entry]\nExec=" + kExec + "\nExec=\"/old\" %u\nMimeType=x-scheme-handler/quenmar\n"),
         Action::Rewrite,
         "[Desktop Entry]\nExec=" + kExec + "\nExec=" + kExec + "\nMimeType=x-scheme-handler/quenmar\n"},
    };
    // The text is compared only when something is to be written; a Keep plan carries none.
    for (const auto& c : cases) {
        auto plan = deep_links::plan_desktop_entry(c.existing, "Quenmar", kExec, kMime);
        EXPECT_EQ(plan.action, c.action) << c.what;
        if (c.action != Action::Keep) {
            EXPECT_EQ(plan.text, c.text) << c.what;
        }
    }
}

// A scratch folder per test, removed afterwards.
class Registration : public ::testing::Test {
protected:
    // Each test gets its own mkdtemp folder. The applications folder below it is not created here,
    // so register_scheme must create it.
    void SetUp() override {
        char pattern[] = "/tmp/q-desktop-entry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        apps = root + "/data/share/applications";
        file = apps + "/quenmar-desktop-handler.desktop";
    }
    void TearDown() override { fs::remove_all(root); }

    // A registration for the scratch applications folder, the display name "Quenmar" and the
    // scheme; the default program gives the file name held in `file`.
    deep_links::SchemeRegistration registration(const std::string& program = "/opt/Quenmar/quenmar-desktop") const {
        return {apps, program, "Quenmar", "quenmar"};
    }
    // Records each command; the one named `failing` cannot be started.
    struct Recorder final : quenmar::CommandRunner {
        // Holds the fixture by reference, so runs are recorded into it and `failing` is read from
        // it at call time.
        explicit Recorder(Registration& t) : t(t) {}
        // Records the program and its arguments as one space-joined string. Only the program named
        // in `failing` fails to start; every other command returns a default Exit.
        quenmar::Result<quenmar::Exit> run_inherited(const quenmar::Command& c) override {
            t.runs.push_back(c.program);
            for (const auto& a : c.args) t.runs.back() += " " + a;
            if (c.program == t.failing) return quenmar::fail(c.program + ": No such file or directory");
            return quenmar::Exit{};
        }
        // Only run_inherited is expected here; the other two run modes fail if they are reached.
        quenmar::Result<quenmar::Collected> run_collected(const quenmar::Command&) override {
            return quenmar::fail("not used");
        }
        quenmar::Result<quenmar::Exit> run_with_input(const quenmar::Command&, std::string_view) override {
            return quenmar::fail("not used");
        }
        Registration& t;
    };
    Recorder& recorder() { return recorder_; }
    // Sets access and modification times to one fixed past second, so any later rewrite shows as a
    // changed mtime.
    static void make_old(const std::string& path) {
        struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
    // stat's result is not checked; if the call fails, the zeroed struct gives 0.
    static time_t mtime(const std::string& path) {
        struct stat st{};
        stat(path.c_str(), &st);
        return st.st_mtime;
    }

    // `failing` starts empty, so no command fails unless a test names one.
    std::string root, apps, file, failing;
    std::vector<std::string> runs;
    // Declared after the members it reads and built from *this; its constructor only stores the
    // reference.
    Recorder recorder_{*this};
};

// The entry is written first, then the database is refreshed for the folder, then the file is made
// the default handler for the MIME type, in that order.
TEST_F(Registration, FirstStartWritesTheEntryThenRunsBothCommands) {
    ASSERT_TRUE(deep_links::register_scheme(registration(), recorder()));
    EXPECT_EQ(quenmar::testing::read_file(file), kFresh);
    EXPECT_EQ(runs, (std::vector<std::string>{"update-desktop-database " + apps,
                                              "xdg-mime default quenmar-desktop-handler.desktop " + kMime}));
}

// When the entry is already correct, the file is left untouched, as the old mtime surviving shows,
// yet both commands still run.
TEST_F(Registration, LaterStartsLeaveAGoodEntryAloneButRunTheCommands) {
    ASSERT_TRUE(deep_links::register_scheme(registration(), recorder()));
    make_old(file);
    runs.clear();
    ASSERT_TRUE(deep_links::register_scheme(registration(), recorder()));
    EXPECT_EQ(mtime(file), 1000000000);
    EXPECT_EQ(runs.size(), 2u);
}

// The path holds quotes, '%', '$', '`' and a backslash, and the file is named after its base name.
// The entry written with the raw path is rewritten with only its Exec line changed, and a second
// run leaves the escaped file as it is.
TEST_F(Registration, HostilePathIsWrittenEscapedAndThenLeftAlone) {
    const std::string program = "/home/u/\"100%\" $x `y` a\\b/Quenmar.AppImage";
    const std::string exec = R"(Exec="/home/u/\\"100%%\\" \\$x \\`y\\` a\\\\b/Quenmar.AppImage" %u)";
    const std::string hostile_file = apps + "/Quenmar.AppImage-handler.desktop";
    // An entry that an earlier version wrote with the path unescaped is mended.
    fs::create_directories(apps);
    std::ofstream(hostile_file) << "[Desktop Entry]\nType=Application\nName=Quenmar\nExec=\"" << program
                                << "\" %u\nTerminal=false\nMimeType=" << kMime << "\nNoDisplay=true\n";
    ASSERT_TRUE(deep_links::register_scheme(registration(program), recorder()));
    const std::string text = quenmar::testing::read_file(hostile_file);
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Quenmar\n" + exec + "\nTerminal=false\nMimeType=" + kMime +
                        "\nNoDisplay=true\n");
    if (have_validator()) {
        // substr(5) drops the "Exec=" prefix, leaving the value alone.
        EXPECT_EQ(validate(exec.substr(5)), "");
    }
    make_old(hostile_file);
    ASSERT_TRUE(deep_links::register_scheme(registration(program), recorder()));
    EXPECT_EQ(mtime(hostile_file), 1000000000) << "an entry with the escaped Exec was rewritten";
    EXPECT_EQ(quenmar::testing::read_file(hostile_file), text);
}

// The comment line, the key order and the extra key survive; only Exec takes the current program's
// value.
TEST_F(Registration, MovedProgramRewritesOnlyExec) {
    fs::create_directories(apps);
    std::ofstream(file) << "# kept\n[Desktop Entry]\nName=Quenmar\nExec=\"/old/quenmar-desktop\" %u\nMimeType=" << kMime
                        << ";\nX-Extra=1\n";
    ASSERT_TRUE(deep_links::register_scheme(registration(), recorder()));
    EXPECT_EQ(quenmar::testing::read_file(file), "# kept\n[Desktop Entry]\nName=Quenmar\nExec=" + kExec + "\nMimeType=" + kMime + ";\nX-Extra=1\n");
    EXPECT_EQ(runs.size(), 2u);
}

// A regular file at data/share blocks creating the folder. The error names that path with the
// system's message, and no command runs.
TEST_F(Registration, FolderThatCannotBeMadeEndsIt) {
    fs::create_directories(root + "/data");
    std::ofstream(root + "/data/share") << "a file where a folder should be";
    auto done = deep_links::register_scheme(registration(), recorder());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, root + "/data/share: Not a directory");
    EXPECT_TRUE(runs.empty());
}

// A folder in the entry file's place makes the write fail before any command is run.
TEST_F(Registration, EntryThatCannotBeWrittenEndsIt) {
    fs::create_directories(file);  // a folder in the file's place
    auto done = deep_links::register_scheme(registration(), recorder());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, file + ": Is a directory");
    EXPECT_TRUE(runs.empty());
}

// When the first command cannot start, registration ends before xdg-mime, but the entry already
// written stays.
TEST_F(Registration, XdgMimeDoesNotRunWhenTheDatabaseToolCannotStart) {
    failing = "update-desktop-database";
    auto done = deep_links::register_scheme(registration(), recorder());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "update-desktop-database: No such file or directory");
    EXPECT_EQ(runs, (std::vector<std::string>{"update-desktop-database " + apps}));
    EXPECT_EQ(quenmar::testing::read_file(file), kFresh);
}

// A line break has no form in an Exec value, so registration fails before even creating the
// applications folder or running a command.
TEST_F(Registration, LineBreakInTheProgramPathWritesNothing) {
    auto done = deep_links::register_scheme(registration("/tmp/x\nExec=/bin/evil %u\n/q"), recorder());
    ASSERT_FALSE(done);
    EXPECT_FALSE(fs::exists(apps));
    EXPECT_TRUE(runs.empty());
}

// run_command must wait for the child: the file is written only after a 0.2 s sleep. It must also
// treat exit status 3 as success. In sh -c, "$0" is the first argument after the script, here the
// output path.
TEST(RunCommand, WaitsAndIgnoresTheStatus) {
    quenmar::SystemRunner runner = deep_links::entry_runner();
    char pattern[] = "/tmp/q-run-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/out";
    // The command has ended when run_command returns; its failing status is no error.
    ASSERT_TRUE(deep_links::run_command(runner, "sh", {"-c", "sleep 0.2; echo done > \"$0\"; exit 3", out}));
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "done");
    fs::remove_all(pattern);
}

// A program that cannot be started yields an error made of its name and the system's message.
TEST(RunCommand, StartErrorNamesTheProgram) {
    quenmar::SystemRunner runner = deep_links::entry_runner();
    auto done = deep_links::run_command(runner, "quenmar-no-such-program", {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "quenmar-no-such-program: No such file or directory");
}

// The test ignores SIGPIPE while the child runs, and ignored signals carry over exec. The child
// writes its ignored-signal mask from /proc/self/status; the SIGPIPE bit (signal n is bit n-1)
// must be clear, so the runner has to reset it for the child.
TEST(RunCommand, CommandDoesNotInheritOurIgnoredSigpipe) {
    quenmar::SystemRunner runner = deep_links::entry_runner();
    char pattern[] = "/tmp/q-run-command-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/status";
    // The previous disposition is saved here and restored right after the call.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(deep_links::run_command(runner, "sh", {"-c", "grep '^SigIgn:' /proc/self/status > \"$0\"", out}));
    std::signal(SIGPIPE, previous);
    std::ifstream in(out);
    std::string key, mask;
    in >> key >> mask;
    ASSERT_EQ(key, "SigIgn:");
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << mask;
    fs::remove_all(pattern);
}

}  // namespace
