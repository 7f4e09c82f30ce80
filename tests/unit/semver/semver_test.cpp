#include <gtest/gtest.h>

#include "semver/semver.hpp"

namespace {

using quenmar::semver::parse;

TEST(Semver, ParsesAndPrintsBack) {
    for (const char* text : {"0.1.4", "1.0.0-alpha.1", "1.0.0+build.5", "10.20.30-rc.1+meta-data.7"}) {
        auto v = parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), text);
    }
    auto v = parse("0.1.4");
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->patch, 4u);
}

TEST(Semver, RejectsMalformed) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c",
                             "1.2.3-al..pha", "v1.2.3", " 1.2.3", "1.2.-3", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse(text)) << text;
}

TEST(Semver, PrecedenceFollowsTheStandardChain) {
    // semver.org's example chain, each lower than the next.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        EXPECT_LT(*parse(chain[i]), *parse(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(quenmar::semver::same_precedence(*parse("1.0.0+a"), *parse("1.0.0+b")));
}

}  // namespace
