/*
 * Binds the toolkit-free badge logic to the running shell. ShellBadgeTargets maps each
 * BadgeTargets call to the app's menu record, the tray registry, the PNG decoder or the diagnostic
 * log. set_update_badge runs apply_update_badge once over a fresh instance.
 */
#include "updater/gtk/badge.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "menus/menus.hpp"
#include "webview/menu.hpp"
#include "webview/tray.hpp"
#include "updater/badge.hpp"

namespace quenmar::updater::gtk {
namespace {

class ShellBadgeTargets final : public BadgeTargets {
public:
    explicit ShellBadgeTargets(webview::App& app) : app_(app) {}
    std::optional<Result<>> set_update_item_enabled(bool enabled) override {
        auto record = app_.state<menus::UpdateMenuItem>();
        // A missing record, or a record without an item, yields nullopt, which the caller treats
        // as nothing to do.
        if (!record || !record->item) return std::nullopt;
        return webview::set_menu_item_enabled(record->item, enabled);
    }
    bool has_tray() override {
        // Caches the tray found here; set_tray_image uses it without checking, so has_tray must
        // come first, as it does in apply_update_badge.
        tray_ = webview::find_tray(std::string(menus::kTrayId));
        return tray_ != nullptr;
    }
    Result<menus::RgbaPixels> decode_png(std::span<const std::uint8_t> png) override { return webview::decode_png(png); }
    Result<> set_tray_image(menus::RgbaPixels image) override { return tray_->set_image(std::move(image)); }
    void log(const std::string& line) override { log_line(line); }

private:
    webview::App& app_;
    std::shared_ptr<webview::Tray> tray_;
};

}  // namespace

void set_update_badge(webview::App& app, bool available) {
    // A fresh target per call, so the tray is looked up again every time.
    ShellBadgeTargets targets(app);
    apply_update_badge(targets, available);
}

}  // namespace quenmar::updater::gtk
