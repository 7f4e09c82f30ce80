/*
 * Checks that each {} takes the next argument in order, that {{}} prints braces, and that a {}
 * without an argument stays as written.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/format.hpp"

namespace {

TEST(Format, PlaceholdersAndBraces) {
    EXPECT_EQ(quenmar::format("Command {} not allowed by ACL", "retry"), "Command retry not allowed by ACL");
    EXPECT_EQ(quenmar::format("{}/{} {}", 1, std::string("b"), true), "1/b true");
    EXPECT_EQ(quenmar::format("{{}} {}", "x"), "{} x");
    EXPECT_EQ(quenmar::format("no args {}"), "no args {}");
}

}  // namespace
