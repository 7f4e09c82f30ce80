/*
 * Applies the update badge through the BadgeTargets interface, so the logic runs without a
 * toolkit. The menu item is set first. Then, only when a tray exists, the embedded image is
 * decoded and set on it. Every failure is logged rather than returned, and within the tray steps a
 * failure skips the steps after it.
 */
#include "updater/badge.hpp"

#include "common/format.hpp"
#include "config/assets.hpp"

namespace quenmar::updater {

std::span<const std::uint8_t> badge_tray_image(bool available) {
    return available ? config::tray_icon_badge() : config::tray_icon_plain();
}

void apply_update_badge(BadgeTargets& targets, bool available) {
    // An empty optional means there is no menu item and is not logged; only a present, failed
    // result is.
    if (auto changed = targets.set_update_item_enabled(available); changed && !*changed)
        targets.log(quenmar::format("rozet: güncelleme menü öğesi güncellenemedi: {}", changed->error().message));
    // Without a tray, nothing is decoded; has_tray also comes before set_tray_image, which may
    // depend on it.
    if (!targets.has_tray()) return;
    auto image = targets.decode_png(badge_tray_image(available));
    if (!image) {
        targets.log(quenmar::format("tray: gömülü simge çözülemedi: {}", image.error().message));
        return;
    }
    if (auto set = targets.set_tray_image(std::move(*image)); !set)
        targets.log(quenmar::format("tray: simge güncellenemedi: {}", set.error().message));
}

}  // namespace quenmar::updater
