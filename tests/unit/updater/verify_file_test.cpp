// The signature check over a package file, as the updater runs it after a download: the same
// answers as the check over the bytes in memory, for both signature forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base64/base64.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/quit_gate.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::testing::read_file;
using quenmar::testing::TempDir;
using quenmar::testing::write_file;

const std::string fixtures = QUENMAR_SOURCE_DIR "/tests/fixtures/updater/";

std::string b64(const std::string& text) {
    return quenmar::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class PackageFileCheck : public ::testing::Test {
protected:
    TempDir dir;
    const std::string key = b64(read_file(fixtures + "test-only-minisign.pub"));
    // More than two read pieces, and not a whole number of them.
    std::string package = [] {
        std::string p(2 * (1 << 20) + 12345, '\0');
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = char((i * 7919) >> 3);
        return p;
    }();

    std::string sign(const std::string& content, bool legacy) {
        write_file(dir / "signed", content);
        const std::string command = std::string(QUENMAR_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " + fixtures +
                                    "test-only-minisign.key -m " + (dir / "signed") + " -x " + (dir / "signed.minisig") +
                                    " -t 'quenmar 0.1.5' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return b64(read_file(dir / "signed.minisig"));
    }
    std::string result_in_memory(const std::string& content, const std::string& sig, const std::string& k) {
        auto r = verify_package_signature(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                                          sig, k);
        return r ? "ok" : r.error().message;
    }
    std::string result_of_file(const std::string& content, const std::string& sig, const std::string& k) {
        write_file(dir / "package", content);
        auto r = verify_package_file(dir / "package", sig, k);
        return r ? "ok" : r.error().message;
    }
};

TEST_F(PackageFileCheck, SameAnswersAsInMemory) {
    for (bool legacy : {false, true}) {
        const std::string sig = sign(package, legacy);
        std::string changed = package;
        changed[changed.size() - 5000] ^= 1;  // in the last read piece
        const std::string other_key = b64(read_file(fixtures + "test-only-minisign.pub").replace(
            read_file(fixtures + "test-only-minisign.pub").find('\n') + 5, 1, "A"));
        const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
            {"signed", package, sig, "ok"},
            {"one byte changed", changed, sig, "The signature verification failed"},
            {"one byte more", package + "x", sig, "The signature verification failed"},
            {"empty file", "", sig, "The signature verification failed"},
            {"bad signature text", package, "!!!!", "Invalid symbol 33, offset 0."},
            {"other key", package, sig, "<other>"},
        };
        for (const auto& [name, content, signature, expected] : cases) {
            const std::string& k = expected == "<other>" ? other_key : key;
            const std::string in_memory = result_in_memory(content, signature, k);
            EXPECT_EQ(result_of_file(content, signature, k), in_memory) << name << (legacy ? " (legacy)" : "");
            if (expected != "<other>") {
                EXPECT_EQ(in_memory, expected) << name << (legacy ? " (legacy)" : "");
            }
        }
    }
    EXPECT_EQ(verify_package_file(dir / "missing", sign(package, false), key).error().message,
              "No such file or directory (os error 2)");
}

TEST_F(PackageFileCheck, TheEndOfTheProgramStopsTheReading) {
    const std::string sig = sign(package, false);
    write_file(dir / "package", package);
    int fd = ::open((dir / "package").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QuitGate gate;
    EXPECT_TRUE(verify_package_file(fd, sig, key, &gate));
    gate.stop_and_wait(std::chrono::milliseconds(0));
    EXPECT_EQ(verify_package_file(fd, sig, key, &gate).error().message, kStoppedForQuit);
    ::close(fd);
}

// The download writes the package through the descriptor it then hands to the check, which must
// read the file from its start, not from where the writing left the position.
TEST_F(PackageFileCheck, ReadsFromTheStartWhereverTheWritingLeftTheDescriptor) {
    for (bool legacy : {false, true}) {
        const std::string sig = sign(package, legacy);
        int fd = ::open((dir / "written").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, package.data(), package.size()), ssize_t(package.size()));
        auto r = verify_package_file(fd, sig, key);
        EXPECT_TRUE(r) << (r ? "" : r.error().message) << (legacy ? " (legacy)" : "");
        ::close(fd);
    }
}

}  // namespace
