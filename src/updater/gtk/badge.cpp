#include "updater/gtk/badge.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "menus/menus.hpp"
#include "webview/menu.hpp"
#include "webview/tray.hpp"
#include "updater/badge.hpp"

namespace quenmar::updater {
namespace {

class ShellBadgeTargets final : public BadgeTargets {
public:
    explicit ShellBadgeTargets(shell::App& app) : app_(app) {}
    std::optional<Result<>> set_update_item_enabled(bool enabled) override {
        auto record = app_.state<lib::UpdateMenuItem>();
        if (!record || !record->item) return std::nullopt;
        return shell::set_menu_item_enabled(record->item, enabled);
    }
    bool has_tray() override {
        tray_ = shell::find_tray(std::string(lib::kTrayId));
        return tray_ != nullptr;
    }
    Result<shell::RgbaPixels> decode_png(std::span<const std::uint8_t> png) override { return shell::decode_png(png); }
    Result<> set_tray_image(shell::RgbaPixels image) override { return tray_->set_image(std::move(image)); }
    void log(const std::string& line) override { log_line(line); }

private:
    shell::App& app_;
    std::shared_ptr<shell::Tray> tray_;
};

}  // namespace

void set_update_badge(shell::App& app, bool available) {
    ShellBadgeTargets targets(app);
    apply_update_badge(targets, available);
}

}  // namespace quenmar::updater
