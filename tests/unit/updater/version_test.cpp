#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace {

using quenmar::semver::parse;
using quenmar::updater::compare_update_versions;

TEST(UpdateVersionOrder, PrecedenceThenBuildMetadata) {
    struct Case {
        const char *a, *b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"1.0.0", "1.0.0-rc.1", std::strong_ordering::greater},
        {"1.0.0-rc.10", "1.0.0-rc.9", std::strong_ordering::greater},
        {"1.0.0-alpha+zzz", "1.0.0", std::strong_ordering::less},  // precedence first
        {"0.1.5", "0.1.4+99", std::strong_ordering::greater},
        {"1.0.0+2", "1.0.0+1", std::strong_ordering::greater},
        {"1.0.0+1", "1.0.0", std::strong_ordering::greater},
        {"0.1.4+1", "0.1.4", std::strong_ordering::greater},
        {"1.0.0+10", "1.0.0+9", std::strong_ordering::greater},    // by value, not by text
        {"1.0.0+007", "1.0.0+7", std::strong_ordering::greater},   // same value: more digits
        {"1.0.0+07", "1.0.0+8", std::strong_ordering::less},
        {"1.0.0+a", "1.0.0+9", std::strong_ordering::greater},     // numbers below words
        {"1.0.0+b", "1.0.0+a1", std::strong_ordering::greater},    // ASCII
        {"1.0.0+B", "1.0.0+a", std::strong_ordering::less},
        {"1.0.0+a.1", "1.0.0+a", std::strong_ordering::greater},   // longer list
        {"1.0.0+x.7", "1.0.0+x.7", std::strong_ordering::equal},
        {"0.1.4", "0.1.4", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_update_versions(*parse(c.a), *parse(c.b)), c.expected) << c.a << " vs " << c.b;
        // and the mirror image
        EXPECT_EQ(compare_update_versions(*parse(c.b), *parse(c.a)), 0 <=> c.expected)
            << c.b << " vs " << c.a;
    }
}

TEST(UpdateVersionOrder, VersionInAnAddressEncodesPlusAndControls) {
    EXPECT_EQ(quenmar::updater::version_for_url(*parse("1.0.0+build.5")), "1.0.0%2Bbuild.5");
    EXPECT_EQ(quenmar::updater::version_for_url(*parse("0.1.4-rc.1")), "0.1.4-rc.1");
}

}  // namespace
