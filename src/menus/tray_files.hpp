#pragma once
// The tray layer without the toolkit: where its PNG files go, what they are called, the
// indicator's identifier and the libraries that provide it. Pure, unit-tested.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.hpp"

namespace quenmar::menus {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct RgbaPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Tried in this order when the first tray icon is created.
inline constexpr std::array<const char*, 4> kIndicatorLibraries = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so", "libappindicator3.so"};

// The process ends with this text when none of them loads; one load error per line follows it.
std::string indicator_load_failure(const std::array<std::string, 4>& errors);

// The folder of the tray images: the user's runtime folder (XDG_RUNTIME_DIR when it holds an
// absolute path) or else the temporary folder (TMPDIR when set, else /tmp), joined with the tray
// layer's folder name. In the temporary folder, which every user shares, the name carries the
// user id so that users do not meet in one folder.
std::string tray_image_folder(const env::EnvLookup& env, unsigned uid);

// "quenmar-<id>-<counter>.png"
std::string tray_image_file_name(std::string_view tray_id, unsigned counter);

// The identifier the indicator is registered with: "quenmar-<id>".
std::string indicator_id(std::string_view tray_id);

}  // namespace quenmar::menus
