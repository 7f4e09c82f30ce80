#pragma once
// The update badge without the toolkit: which tray image stands for which state, and the order
// of its two independent parts. Pure, unit-tested; updater/gtk/badge.hpp binds it to the shell.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "menus/tray_files.hpp"

namespace quenmar::updater {

// tray_icon_badge while an update waits, else tray_icon_plain.
std::span<const std::uint8_t> badge_tray_image(bool available);

// What the badge changes in the running shell.
class BadgeTargets {
public:
    virtual ~BadgeTargets() = default;
    // Nothing when there is no UpdateMenuItem; else the result of the change.
    virtual std::optional<Result<>> set_update_item_enabled(bool enabled) = 0;
    virtual bool has_tray() = 0;
    virtual Result<menus::RgbaPixels> decode_png(std::span<const std::uint8_t> png) = 0;
    virtual Result<> set_tray_image(menus::RgbaPixels image) = 0;
    virtual void log(const std::string& line) = 0;
};

// The menu item first; its failure does not stop the tray steps.
void apply_update_badge(BadgeTargets& targets, bool available);

}  // namespace quenmar::updater
