/*
 * Checks three helpers: Z85, which turns every 4 bytes into 5 characters, strict base64, and the
 * {} placeholder formatter. Both encoders return a result that is empty when the input is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base64/base64.hpp"
#include "common/format.hpp"
#include "z85/z85.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Z85, PublishedVectorRoundTrips) {
    const Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(quenmar::z85::encode(hello), "HelloWorld");
    EXPECT_EQ(quenmar::z85::decode("HelloWorld"), hello);
}

TEST(Z85, EdgeValuesAndBadInput) {
    // The all-zero word and the all-ones word give the lowest and the highest five-character
    // group.
    EXPECT_EQ(quenmar::z85::encode(Bytes{0, 0, 0, 0}), "00000");
    EXPECT_EQ(quenmar::z85::encode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
    EXPECT_FALSE(quenmar::z85::encode(Bytes{1, 2, 3}));         // not a multiple of 4
    EXPECT_FALSE(quenmar::z85::decode("Hello Worl"));           // space is not in the alphabet
    EXPECT_FALSE(quenmar::z85::decode("%nSc1"));                // above 2^32-1
}

// The invoke key is inlined into page script as a JSON string: it must never need escaping.
TEST(Z85, SixteenRandomBytesGiveTwentySafeCharacters) {
    // The fixed seed makes every one of the 200 rounds the same on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes key(16);
        for (auto& b : key) b = std::uint8_t(rng());
        auto text = quenmar::z85::encode(key);
        ASSERT_TRUE(text);
        // 16 bytes make 4 groups, and 4 groups of 5 characters make 20.
        EXPECT_EQ(text->size(), 20u);
        // No double quote, single quote or backslash may appear, in any round.
        EXPECT_EQ(text->find_first_of("\"'\\"), std::string::npos) << *text;
        EXPECT_EQ(quenmar::z85::decode(*text), key);
    }
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (auto [plain, coded] : cases) {
        // strlen is enough here because no vector holds a NUL byte.
        Bytes bytes(plain, plain + std::strlen(plain));
        EXPECT_EQ(quenmar::base64::encode(bytes), coded);
        EXPECT_EQ(quenmar::base64::decode(coded), bytes) << coded;
    }
}

TEST(Base64, RejectsNonCanonicalInput) {
    // Refused inputs are missing or extra padding, unused low bits that are not zero as in Zh==,
    // any whitespace, and padding that is not at the end.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "Zm 9v", "Zm9=v===", "=Zm9"})
        EXPECT_FALSE(quenmar::base64::decode(bad)) << bad;
}

// Each {} takes the next argument in order, and a bool prints as true. {{}} gives literal braces,
// and a {} with no argument left for it stays as text.
TEST(Format, PlaceholdersAndBraces) {
    EXPECT_EQ(quenmar::format("Command {} not allowed by ACL", "retry"), "Command retry not allowed by ACL");
    EXPECT_EQ(quenmar::format("{}/{} {}", 1, std::string("b"), true), "1/b true");
    EXPECT_EQ(quenmar::format("{{}} {}", "x"), "{} x");
    EXPECT_EQ(quenmar::format("no args {}"), "no args {}");
}

}  // namespace
