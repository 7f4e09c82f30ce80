/*
 * Checks how the program's own file is found: the AppImage path when one is given, otherwise the
 * resolved target of /proc/self/exe. It also checks that program_file keeps its first answer for
 * the rest of the process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "deep_links/program_file.hpp"

namespace {

namespace deep_links = quenmar::deep_links;

TEST(ProgramFile, AppImageElseTheCanonicalExecutable) {
    auto appimage = deep_links::find_program_file(std::string("/home/u/Quenmar.AppImage"));
    ASSERT_TRUE(appimage);
    EXPECT_EQ(*appimage, "/home/u/Quenmar.AppImage");

    auto exe = deep_links::find_program_file(std::nullopt);
    ASSERT_TRUE(exe);
    // Resolving the link here gives the expected absolute path to compare against.
    char* expected = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(*exe, expected);
    EXPECT_EQ(exe->front(), '/');
    EXPECT_EQ(exe->find("/proc/"), std::string::npos);
    std::free(expected);
}

TEST(ProgramFile, KeptFromTheFirstCall) {
    // The first call in the process fixes the value, so the later nullopt argument changes nothing
    // and the same object is returned.
    const auto& first = deep_links::program_file(std::string("/first/Quenmar.AppImage"));
    const auto& second = deep_links::program_file(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(*second, "/first/Quenmar.AppImage");
}

}  // namespace
