/*
 * Checks the base64 encoder and decoder against the RFC 4648 test vectors in both directions. It
 * also checks that decode gives a false result for input that is not canonical padded base64.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base64/base64.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (auto [plain, coded] : cases) {
        Bytes bytes(plain, plain + std::strlen(plain));
        EXPECT_EQ(quenmar::base64::encode(bytes), coded);
        EXPECT_EQ(quenmar::base64::decode(coded), bytes) << coded;
    }
}

TEST(Base64, RejectsNonCanonicalInput) {
    // The bad inputs cover short padding, no padding, too much padding, nonzero unused bits in
    // Zh==, a newline, a space, padding in the middle and leading padding.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "Zm 9v", "Zm9=v===", "=Zm9"})
        EXPECT_FALSE(quenmar::base64::decode(bad)) << bad;
}

}  // namespace
