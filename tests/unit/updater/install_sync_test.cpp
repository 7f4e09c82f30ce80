// The program file's replacement reaches the disk in order: the new program is flushed before it
// is renamed over the old one, and the folder after. This binary puts its own fsync and rename in
// front of the C library's, so it sees the calls the installation makes, and on which files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "updater/install.hpp"

namespace {

struct Call {
    std::string what;  // "fsync" or "rename"
    ino_t file = 0;    // the flushed file, or the one renamed
    std::string to;    // where it was renamed
};

std::mutex calls_mutex;
std::vector<Call> calls;
bool recording = false;

void note(Call c) {
    std::lock_guard lock(calls_mutex);
    if (recording) calls.push_back(std::move(c));
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    struct stat st{};
    if (::fstat(fd, &st) == 0) note({"fsync", st.st_ino, {}});
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    struct stat st{};
    if (::lstat(from, &st) == 0) note({"rename", st.st_ino, to});
    return next(from, to);
}

namespace {

using namespace quenmar::updater;
using quenmar::testing::read_file;
using quenmar::testing::TempDir;
using quenmar::testing::write_file;

ino_t inode_of(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string describe(const std::vector<Call>& seen) {
    std::string out;
    for (const auto& c : seen) out += c.what + " " + std::to_string(c.file) + (c.to.empty() ? "" : " -> " + c.to) + "; ";
    return out;
}

TEST(ProgramFileDurability, TheNewProgramIsFlushedBeforeTheRenameAndTheFolderAfter) {
    TempDir apps, tmp, downloads, src;
    const std::string program = apps / "Quenmar.AppImage";
    write_file(src / "Quenmar.AppImage", "new from archive");
    const std::string tarball = tmp / "package.tar.gz";
    ASSERT_EQ(std::system(("tar -czf '" + tarball + "' -C '" + src.path + "' Quenmar.AppImage").c_str()), 0);
    const std::string archive = read_file(tarball);
    ::unlink(tarball.c_str());

    // A plain package (linked into place) and a gzip tar (unpacked into a new file).
    for (const std::string& package : {std::string("\x7f" "ELF new program"), archive}) {
        write_file(program, "old program");
        auto file = PackageFile::create({downloads.path}, "download-", random_names());
        ASSERT_TRUE(file) << file.error().message;
        ASSERT_TRUE(file->append(package));
        InstallContext ctx{PackageKind::AppImage, program, {tmp.path}, nullptr, random_names()};
        {
            std::lock_guard lock(calls_mutex);
            calls.clear();
            recording = true;
        }
        auto installed = install_update_package(*file, ctx);
        std::vector<Call> seen;
        {
            std::lock_guard lock(calls_mutex);
            recording = false;
            seen = calls;
        }
        ASSERT_TRUE(installed) << installed.error().message;
        ASSERT_NE(read_file(program), "old program");

        const ino_t fresh = inode_of(program);
        std::size_t placed = seen.size(), flushed = seen.size(), folder = seen.size();
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].what == "rename" && seen[i].to == program && seen[i].file == fresh) placed = i;
            if (seen[i].what == "fsync" && seen[i].file == fresh && placed == seen.size()) flushed = i;
            if (seen[i].what == "fsync" && seen[i].file == inode_of(apps.path) && placed < i) folder = i;
        }
        ASSERT_LT(placed, seen.size()) << "no rename onto the program path: " << describe(seen);
        EXPECT_LT(flushed, placed) << "the new program was not flushed before its rename: " << describe(seen);
        EXPECT_LT(folder, seen.size()) << "the program's folder was not flushed after the rename: " << describe(seen);
    }
}

}  // namespace
