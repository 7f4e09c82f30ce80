/*
 * Checks the embedded asset table, the built-in window and tray images, and how an address becomes
 * a status, type and body. The request cases show that the query and fragment are dropped and the
 * path is decoded lossily before lookup, and that every answer carries the origin it was given.
 */
#include <gtest/gtest.h>

#include "config/assets.hpp"

namespace {

using namespace quenmar::config;

TEST(Assets, OfflinePageDecompressesOnEveryLookup) {
    AssetTable table = embedded_assets();
    auto first = table.get("/offline.html");
    auto second = table.get("/offline.html");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_NE(first->find("<title>Quenmar · Bağlantı yok</title>"), std::string::npos);
    EXPECT_NE(first->find("id=\"retry\""), std::string::npos);
    EXPECT_NE(first->find("id=\"durum\""), std::string::npos);
    // A name with no entry gives an empty result, not a page.
    EXPECT_FALSE(table.get("/index.html"));
}

TEST(Assets, RequestAnswers) {
    const AssetTable table = embedded_assets();
    struct Case {
        const char* address;
        int status;
        const char* body_start;  // for 500: the whole body
    } cases[] = {
        {"shell://localhost/offline.html", 200, "<!doctype html>"},
        {"shell://localhost/offline.html?x=1", 200, "<!doctype html>"},
        {"shell://localhost/offline.html#top", 200, "<!doctype html>"},
        {"shell://localhost/offline", 200, "<!doctype html>"},
        {"shell://localhost/offline/", 200, "<!doctype html>"},
        {"shell://localhost/%6Fffline.html", 200, "<!doctype html>"},
        {"shell://localhost/missing", 500, "asset not found: missing"},
        {"shell://localhost/", 500, "asset not found: index.html"},
        {"shell://localhost", 500, "asset not found: index.html"},
        {"https://app.quenmar.com/offline.html", 500, "asset not found: index.html"},
        {"shell://localhost/a%FFb", 500, "asset not found: a\xEF\xBF\xBD" "b"},
        {"shell://localhost/sub/page?q#f", 500, "asset not found: sub/page"},
    };
    for (const auto& c : cases) {
        // An address outside the given origin is answered as the root, so it reports index.html
        // missing. A failed lookup answers 500 with plain text naming the decoded path, with
        // U+FFFD in place of a bad %FF byte.
        AssetAnswer a = answer_asset_request(table, c.address, "shell://localhost");
        EXPECT_EQ(a.status, c.status) << c.address;
        EXPECT_EQ(a.allow_origin, "shell://localhost") << c.address;
        if (c.status == 200) {
            EXPECT_EQ(a.mime, "text/html") << c.address;
            EXPECT_TRUE(a.body.starts_with(c.body_start)) << c.address;
        } else {
            EXPECT_EQ(a.mime, "text/plain") << c.address;
            EXPECT_EQ(a.body, c.body_start) << c.address;
        }
    }
}

TEST(Assets, LossyPercentDecoding) {
    // A valid escape is decoded, while %zz and a trailing %4 with one digit are kept as written.
    EXPECT_EQ(percent_decode_lossy("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(percent_decode_lossy("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: two bad bytes
}

TEST(Images, SizesAndPngChunks) {
    RgbaImage icon = default_window_icon();
    EXPECT_EQ(icon.width, 32);
    // 32 by 32 pixels of four bytes each gives 4096; the loop below tests only the colour bytes,
    // not alpha.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
        ASSERT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0) << "pixel " << i / 4 << " is not black";
    for (auto png : {tray_icon_plain(), tray_icon_badge()}) {
        // The 8 signature bytes plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC) make 33,
        // the least needed to read the header fields below.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 1, 3), "PNG");
        // IHDR: 44x44, 8-bit RGBA, not interlaced; then only IDAT chunks and IEND.
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        };
        EXPECT_EQ(be32(16), 44u);
        EXPECT_EQ(be32(20), 44u);
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);
        EXPECT_EQ(png[28], 0);
        std::vector<std::string> kinds;
        // Each chunk wraps its data in 12 bytes of length, type and CRC, so the next chunk starts
        // 12 plus its length further on. The collected list must be exactly these three types in
        // order.
        for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(at))
            kinds.emplace_back(reinterpret_cast<const char*>(png.data()) + at + 4, 4);
        EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
}

}  // namespace
