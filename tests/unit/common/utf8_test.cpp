/*
 * Holds utf8::repair, utf8::is_valid and utf8::decode to one table so the three agree on where
 * text is bad. Each bad stretch becomes U+FFFD. A sequence cut short gets one mark for the whole
 * part, while overlong, surrogate and out-of-range forms get one mark per byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"

namespace {

using namespace quenmar;

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidityAndRepair) {
    struct Case {
        std::string bytes, repaired;
        const char* what;
    };
    const std::string r = R;
    const Case cases[] = {
        {"rapor-ğüşiöç.pdf", "rapor-ğüşiöç.pdf", "two-byte letters"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "four bytes"},
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a", "a byte-order mark stays"},
        {std::string("a\0b", 3), std::string("a\0b", 3), "NUL is text"},
        {"\xff", r, "never a lead byte"},
        {"\xC0\xAF", r + r, "overlong \"/\": two bad bytes"},
        {"\xE0\x80\xAF", r + r + r, "overlong three-byte form"},
        {"\xED\xA0\x80", r + r + r, "surrogate"},
        {"\xF4\x90\x80\x80", r + r + r + r, "past U+10FFFF"},
        {"\xE2\x82", r, "cut short: one maximal subpart"},
        {"\xE2\x82x", r + "x", "cut short before ASCII"},
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80", "cut short before a whole sequence"},
        {"\x80\x80", r + r, "lone continuation bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::repair(c.bytes), c.repaired) << c.what;
        // The table defines validity: a string is valid exactly when repair gives it back
        // unchanged, so a byte-order mark and NUL count as valid.
        EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.repaired) << c.what;
        // The decoder gives the same code points, U+FFFD where repair puts one.
        std::string decoded;
        // Re-encoding each decoded code point must rebuild the repaired string byte for byte.
        for (char32_t cp : utf8::decode(c.bytes)) utf8::append(decoded, cp);
        EXPECT_EQ(decoded, c.repaired) << c.what;
    }
    EXPECT_EQ(utf8::decode("aç\xE2\x82\xAC\xF0\x9F\x98\x80"), U"aç€😀");
}

}  // namespace
