// What files::replace and files::read do between their system calls, seen through the linker:
// this binary is linked with --wrap for fsync, rename, open and fstat, so the library's calls pass
// through here first, where a test records them, makes one fail or changes the file meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/state_file.hpp"
#include "downloads/decisions.hpp"
#include "downloads/settings.hpp"
#include "updater/state.hpp"
#include "window_state/state.hpp"
#include "support/files.hpp"

namespace {

std::vector<std::string> calls;
// Set by a test: run before the call, or decide its result (errno, 0 for the real call).
std::function<int(const std::string& path)> fsync_error;
std::function<void(const std::string& path)> before_fsync;
std::function<int(const char* path, int flags)> open_error;
std::function<void(const char* path)> before_open;
std::function<void(int fd)> after_fstat;
std::vector<std::string> opened;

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
int __real_open(const char* path, int flags, ...);
int __real_fstat(int fd, struct stat* st);

int __wrap_fsync(int fd) {
    const std::string path = fd_path(fd);
    calls.push_back("fsync " + path);
    if (before_fsync) before_fsync(path);
    if (fsync_error) {
        if (const int e = fsync_error(path)) {
            errno = e;
            return -1;
        }
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    calls.push_back(std::string("rename ") + from + " " + to);
    return __real_rename(from, to);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    opened.push_back(path);
    if (before_open) before_open(path);
    if (open_error) {
        if (const int e = open_error(path, flags)) {
            errno = e;
            return -1;
        }
    }
    return __real_open(path, flags, mode);
}

int __wrap_fstat(int fd, struct stat* st) {
    const int done = __real_fstat(fd, st);
    if (done == 0 && after_fstat) after_fstat(fd);
    return done;
}
}

namespace {

namespace fs = std::filesystem;
using namespace quenmar;
using quenmar::testing::read_file;
using quenmar::testing::write_file;

class FilesSync : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/q-files-sync-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = fs::canonical(pattern).string();
    }
    void TearDown() override {
        fsync_error = nullptr;
        before_fsync = nullptr;
        open_error = nullptr;
        before_open = nullptr;
        after_fstat = nullptr;
        fs::remove_all(root);
    }
    std::vector<std::string> names() const { return quenmar::testing::entry_names(root); }
    std::string root;
};

// The new bytes are on disk before the name points at them, and the name is on disk before the
// write counts as done: a power cut then leaves the old file or the new one, never an empty one,
// and never the old one back after success was reported.
TEST_F(FilesSync, ReplaceFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    const std::string path = root + "/update-state.json";
    for (const char* text : {"first", "second"}) {
        calls.clear();
        auto done = files::replace(path, text);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->folder_error, 0);
        ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
        const std::string temp = calls[0].substr(std::string("fsync ").size());
        EXPECT_TRUE(temp.starts_with(path + ".") && temp.ends_with("~")) << calls[0];
        EXPECT_EQ(calls[1], "rename " + temp + " " + path);
        EXPECT_EQ(calls[2], "fsync " + root);
    }
}

// The rename is the commit. A folder that cannot be opened or flushed after it leaves the new
// file in place: the write is done, with a warning line, and for settings.json the download that
// asked for the folder starts again.
TEST_F(FilesSync, AFolderFailureAfterTheRenameStillCountsAsDone) {
    struct Row {
        const char* why;
        int open_errno, fsync_errno;
        const char* reason;
    };
    const Row rows[] = {
        {"the folder cannot be flushed", 0, EIO, "Input/output error"},
        {"the folder cannot be opened", EMFILE, 0, "Too many open files"},
    };
    const std::string path = root + "/settings.json";
    for (const auto& r : rows) {
        write_file(path, "old");
        open_error = [&](const char* p, int flags) { return p == root && (flags & O_DIRECTORY) ? r.open_errno : 0; };
        fsync_error = [&](const std::string& p) { return p == root ? r.fsync_errno : 0; };

        auto done = files::replace(path, "new");
        ASSERT_TRUE(done) << r.why;
        EXPECT_EQ(done->folder, root);
        EXPECT_EQ(done->folder_error, r.open_errno ? r.open_errno : r.fsync_errno) << r.why;
        EXPECT_EQ(read_file(path), "new") << r.why;
        EXPECT_EQ(names(), std::vector<std::string>{"settings.json"}) << r.why;

        // Each state file's own write: done, with its own warning line.
        const std::string window_state = root + "/.window-state.json", update_state = root + "/update-state.json";
        struct Write {
            std::string path;
            std::function<Result<>()> write;
            std::string line;
            std::string text;
        };
        window_state::WindowStateStore store;
        store.replace_cache({{"main", window_state::SavedWindowState{}}});
        const Write writes[] = {
            {window_state, [&] { return store.write_window_states(window_state, window_state::ALL, nullptr); },
             "window-state: durum", window_state::render_window_states(store.snapshot())},
            {update_state, [&] { return updater::write_state_file(update_state, {"0.1.4", {}, {}}); }, "updater: durum",
             updater::serialize_state({"0.1.4", {}, {}})},
        };
        for (const auto& w : writes) {
            ::testing::internal::CaptureStderr();
            auto saved = w.write();
            const std::string line = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(saved) << r.why << ": " << saved.error().message;
            EXPECT_EQ(line, w.line + " yazıldı, klasör diske işlenemedi: " + root + ": " + r.reason + "\n");
            EXPECT_EQ(read_file(w.path), w.text);
            fs::remove(w.path);
        }

        // The folder picked for a download is saved and the download starts again.
        struct Pick final : downloads::PickEnv {
            std::string path;
            int restarts = 0;
            std::vector<std::string> lines;
            Result<> save_settings(const downloads::Settings& s) override { return downloads::save_settings_file(path, s); }
            void restart_download() override { ++restarts; }
            void log(const std::string& line) override { lines.push_back(line); }
        } pick;
        pick.path = path;
        downloads::Downloads record;
        ASSERT_TRUE(record.try_open_picker());
        ::testing::internal::CaptureStderr();
        downloads::finish_folder_pick_and_restart(record, pick, downloads::PickedFolder::local("/home/u/İndir"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "indirme: ayar yazıldı, klasör diske işlenemedi: " + root + ": " + r.reason + "\n");
        EXPECT_EQ(pick.restarts, 1) << r.why;
        EXPECT_EQ(pick.lines, std::vector<std::string>{}) << r.why;
        EXPECT_EQ(read_file(path), "{\n  \"download_dir\": \"/home/u/İndir\"\n}");
        open_error = nullptr;
        fsync_error = nullptr;
    }
    // A failure before the rename is still an error, and leaves the old file.
    fsync_error = [&](const std::string& p) { return p.starts_with(path + ".") ? EIO : 0; };
    auto failed = files::replace(path, "lost");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), EIO);
    EXPECT_EQ(read_file(path), "{\n  \"download_dir\": \"/home/u/İndir\"\n}");
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A temporary that this process is writing now is no stale one: a clean-up of the same path while
// it is being written (another thread's replace, the load at start) leaves it for its rename.
TEST_F(FilesSync, ATemporaryBeingWrittenIsNotRemoved) {
    const std::string path = root + "/.window-state.json";
    write_file(root + "/.window-state.json.0123456789abcdef~", "stale");
    int cleanups = 0;
    before_fsync = [&](const std::string& p) {
        if (!p.starts_with(path + ".")) return;
        ++cleanups;
        files::remove_stale_temporaries(path);
    };
    ASSERT_TRUE(files::replace(path, "{}"));
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});
}

// What is not a regular file at the path is refused before anything opens it: opening a device
// can have effects of its own, and a FIFO's open may wait for a writer.
TEST_F(FilesSync, ReadOpensNothingButARegularFile) {
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    fs::create_directory(root + "/folder");
    fs::create_symlink("/dev/zero", root + "/zero");
    fs::create_symlink("/dev/null", root + "/null");
    write_file(root + "/regular", "{}");
    for (const char* name : {"fifo", "folder", "zero", "null"}) {
        opened.clear();
        const std::string path = root + "/" + name;
        EXPECT_FALSE(files::read(path)) << name;
        EXPECT_FALSE(files::unreadable(path) == std::nullopt) << name;
        EXPECT_EQ(opened, std::vector<std::string>{}) << name << " was opened";
    }
    opened.clear();
    EXPECT_EQ(files::read(root + "/regular").value_or("?"), "{}");
    EXPECT_EQ(opened, std::vector<std::string>{root + "/regular"});
}

// The path may change between the look and the open. What the open finds is checked again, and
// the open itself never waits: a FIFO put there meanwhile is refused at once, unread. Run in a
// child, so that an open that waits ends the child, not the test.
TEST_F(FilesSync, WhatTheOpenFindsIsCheckedAndTheOpenNeverWaits) {
    struct Row {
        const char* why;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Row rows[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "düzenli dosya değil: FIFO"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "düzenli dosya değil: klasör"},
    };
    const std::string path = root + "/settings.json", swapped = root + "/swapped";
    for (const auto& r : rows) {
        write_file(path, "{}");
        r.make(swapped);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            before_open = [&](const char* p) {
                if (p != path) return;
                ::unlink(path.c_str());
                __real_rename(swapped.c_str(), path.c_str());
            };
            auto got = files::read(path);
            ::_exit(got ? 2 : got.error().reason == r.reason ? 0 : 1);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << r.why << ": the open waited";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status)) {
            EXPECT_NE(WEXITSTATUS(status), 2) << r.why << ": read as a file";
            EXPECT_NE(WEXITSTATUS(status), 1) << r.why << ": refused for another reason than " << r.reason;
        }
        fs::remove_all(path);
        fs::remove_all(swapped);
    }
}

// A file that grows after its size was looked at is still read only up to the bound.
TEST_F(FilesSync, TheBoundHoldsWhileReading) {
    const std::string path = root + "/update-state.json";
    write_file(path, "{}");
    after_fstat = [&](int fd) {
        if (fd_path(fd) != path) return;
        after_fstat = nullptr;
        write_file(path, std::string(64 * 1024, ' '));
    };
    auto got = files::read(path, 1024);
    ASSERT_FALSE(got) << "read " << got->size() << " bytes";
    EXPECT_EQ(got.error().reason, "1024 bayttan büyük");
}

}  // namespace
