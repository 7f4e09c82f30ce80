#include <gtest/gtest.h>

#include <random>

#include "z85/z85.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Z85, PublishedVectorRoundTrips) {
    const Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(quenmar::z85::encode(hello), "HelloWorld");
    EXPECT_EQ(quenmar::z85::decode("HelloWorld"), hello);
}

TEST(Z85, EdgeValuesAndBadInput) {
    EXPECT_EQ(quenmar::z85::encode(Bytes{0, 0, 0, 0}), "00000");
    EXPECT_EQ(quenmar::z85::encode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
    EXPECT_FALSE(quenmar::z85::encode(Bytes{1, 2, 3}));         // not a multiple of 4
    EXPECT_FALSE(quenmar::z85::decode("Hello Worl"));           // space is not in the alphabet
    EXPECT_FALSE(quenmar::z85::decode("%nSc1"));                // above 2^32-1
}

// The invoke key is inlined into page script as a JSON string: it must never need escaping.
TEST(Z85, SixteenRandomBytesGiveTwentySafeCharacters) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes key(16);
        for (auto& b : key) b = std::uint8_t(rng());
        auto text = quenmar::z85::encode(key);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), 20u);
        EXPECT_EQ(text->find_first_of("\"'\\"), std::string::npos) << *text;
        EXPECT_EQ(quenmar::z85::decode(*text), key);
    }
}

}  // namespace
