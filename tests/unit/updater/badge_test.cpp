// The update badge: the menu item first, then the tray image; each failure its own line.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/assets.hpp"
#include "updater/badge.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::updater;

struct FakeTargets : BadgeTargets {
    bool has_item = true;
    bool tray = true;
    std::optional<std::string> item_error, decode_error, set_error;
    std::vector<std::string> calls;
    std::vector<std::string> lines;

    std::optional<Result<>> set_update_item_enabled(bool enabled) override {
        if (!has_item) return std::nullopt;
        calls.push_back(enabled ? "item on" : "item off");
        if (item_error) return Result<>(fail(*item_error));
        return Result<>{};
    }
    bool has_tray() override {
        calls.push_back("tray?");
        return tray;
    }
    Result<menus::RgbaPixels> decode_png(std::span<const std::uint8_t> png) override {
        const bool badge = png.data() == config::tray_icon_badge().data() && png.size() == config::tray_icon_badge().size();
        const bool plain = png.data() == config::tray_icon_plain().data() && png.size() == config::tray_icon_plain().size();
        calls.push_back(badge ? "decode badge" : plain ? "decode plain" : "decode other");
        if (decode_error) return fail(*decode_error);
        return menus::RgbaPixels{44, 44, std::vector<std::uint8_t>(44 * 44 * 4, badge ? 1 : 0)};
    }
    Result<> set_tray_image(menus::RgbaPixels image) override {
        calls.push_back(image.rgba.at(0) == 1 ? "set badge image" : "set plain image");
        if (set_error) return fail(*set_error);
        return {};
    }
    void log(const std::string& line) override { lines.push_back(line); }
};

TEST(UpdateBadge, OnAndOff) {
    for (bool available : {true, false}) {
        FakeTargets t;
        apply_update_badge(t, available);
        const std::vector<std::string> want =
            available ? std::vector<std::string>{"item on", "tray?", "decode badge", "set badge image"}
                      : std::vector<std::string>{"item off", "tray?", "decode plain", "set plain image"};
        EXPECT_EQ(t.calls, want);
        EXPECT_TRUE(t.lines.empty());
    }
}

TEST(UpdateBadge, MissingPartsAreSilent) {
    FakeTargets no_item;
    no_item.has_item = false;
    apply_update_badge(no_item, true);
    EXPECT_EQ(no_item.calls, (std::vector<std::string>{"tray?", "decode badge", "set badge image"}));
    EXPECT_TRUE(no_item.lines.empty());

    FakeTargets no_tray;
    no_tray.tray = false;
    apply_update_badge(no_tray, true);
    EXPECT_EQ(no_tray.calls, (std::vector<std::string>{"item on", "tray?"}));
    EXPECT_TRUE(no_tray.lines.empty());
}

TEST(UpdateBadge, EachFailureItsLine) {
    FakeTargets item_fails;
    item_fails.item_error = "menu gone";
    apply_update_badge(item_fails, true);
    // The tray steps still run.
    EXPECT_EQ(item_fails.calls, (std::vector<std::string>{"item on", "tray?", "decode badge", "set badge image"}));
    EXPECT_EQ(item_fails.lines, (std::vector<std::string>{"rozet: güncelleme menü öğesi güncellenemedi: menu gone"}));

    FakeTargets decode_fails;
    decode_fails.decode_error = "bad PNG";
    apply_update_badge(decode_fails, false);
    EXPECT_EQ(decode_fails.calls, (std::vector<std::string>{"item off", "tray?", "decode plain"}));
    EXPECT_EQ(decode_fails.lines, (std::vector<std::string>{"tray: gömülü simge çözülemedi: bad PNG"}));

    FakeTargets set_fails;
    set_fails.item_error = "a";
    set_fails.set_error = "disk full";
    apply_update_badge(set_fails, true);
    EXPECT_EQ(set_fails.lines, (std::vector<std::string>{"rozet: güncelleme menü öğesi güncellenemedi: a",
                                                         "tray: simge güncellenemedi: disk full"}));
}

TEST(UpdateBadge, ImagesAreTheEmbeddedOnes) {
    EXPECT_EQ(badge_tray_image(true).data(), config::tray_icon_badge().data());
    EXPECT_EQ(badge_tray_image(false).data(), config::tray_icon_plain().data());
    // Both are 44x44 PNG files: the signature, then IHDR with width and height.
    for (bool available : {true, false}) {
        auto png = badge_tray_image(available);
        ASSERT_GT(png.size(), 24u);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin())) << available;
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        const std::uint8_t size44[] = {0, 0, 0, 44, 0, 0, 0, 44};
        EXPECT_TRUE(std::equal(std::begin(size44), std::end(size44), png.begin() + 16)) << available;
    }
}

}  // namespace
