#include <gtest/gtest.h>

#include "common/text.hpp"

namespace {

using namespace quenmar;

TEST(Text, AsciiCaseOnly) {
    EXPECT_EQ(text::ascii_lower("Shell-Invoke-KEY"), "shell-invoke-key");
    EXPECT_TRUE(text::ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(text::ascii_iequals("Content-Type", "Content-Typ"));
    // Bytes outside ASCII are never folded: not Latin-1 "İ"/"i", not UTF-8 "İ" and "i̇".
    EXPECT_EQ(text::ascii_lower("\xDD\xC4\xB0"), "\xDD\xC4\xB0");
    EXPECT_FALSE(text::ascii_iequals("\xDD", "\xFD"));
}

}  // namespace
