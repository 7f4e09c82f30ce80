#pragma once
// The pages compiled into the program and the answers of the shell's own origin shell://localhost.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::config {

inline constexpr std::string_view kShellOrigin = "shell://localhost";

class AssetTable {
public:
    // key ("/offline.html") -> Brotli-compressed bytes
    explicit AssetTable(std::map<std::string, std::span<const std::uint8_t>, std::less<>> pages)
        : pages_(std::move(pages)) {}
    // Decompressed bytes of the page, or nothing. Decompresses on every call; nothing is cached.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const { return pages_.contains(key); }
    // Content-security hashes: none, since no policy is configured.
    std::span<const std::string> script_hashes() const { return {}; }
private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> pages_;
};

// The table of this program: the one embedded page "/offline.html".
AssetTable embedded_assets();

struct AssetAnswer {
    int status = 200;
    std::string mime;
    std::string body;
    std::string allow_origin;  // Access-Control-Allow-Origin
};

// Answers a request for a full address under the shell's own origin (see HACKING.md for the steps).
AssetAnswer answer_asset_request(const AssetTable& table, std::string_view address, std::string_view allow_origin);

// The asset key lookup order for a request path; exposed for tests.
std::string asset_request_path(std::string_view address);

// Decodes %XX escapes; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// A raw RGBA image compiled into the program (rows top to bottom, 8 bits per channel).
struct RgbaImage {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgba;
};
RgbaImage default_window_icon();
// The two 44x44 tray images as PNG files.
std::span<const std::uint8_t> tray_icon_plain();
std::span<const std::uint8_t> tray_icon_badge();

}  // namespace quenmar::config
