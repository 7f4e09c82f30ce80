#pragma once
// The tray layer of the window shell: tray icons through the desktop's application indicator
// (libayatana-appindicator3 or libappindicator3, loaded at run time), which takes its image as a
// PNG file in a folder of the tray layer's own. Icons stay registered until the process ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "webview/app.hpp"
#include "menus/menu_model.hpp"
#include "menus/tray_files.hpp"

namespace quenmar::webview {

struct TrayBuilder {
    std::string id;
    std::string tooltip;               // kept with the icon; the indicator shows none
    std::optional<menus::RgbaPixels> icon;
    bool icon_as_template = false;     // not used by the indicator
    std::optional<menus::Menu> menu;
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual const std::string& id() const = 0;
    virtual const std::string& tooltip() const = 0;
    // Writes the image as a new PNG file, removes the previous one and points the indicator at
    // it. From another thread the change is posted to the main thread and the call waits for it.
    virtual Result<> set_image(menus::RgbaPixels image) = 0;
};

// Creates and registers the tray icon. The first creation loads the indicator library; when none
// of them loads the process ends.
Result<std::shared_ptr<Tray>> create_tray(App& app, TrayBuilder builder);
// A registered tray icon by id, from any thread.
std::shared_ptr<Tray> find_tray(const std::string& id);

// PNG bytes to RGBA pixels.
Result<menus::RgbaPixels> decode_png(std::span<const std::uint8_t> png);

}  // namespace quenmar::webview
