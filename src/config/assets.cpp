#include "config/assets.hpp"

#include <brotli/decode.h>

#include "common/error.hpp"
#include "common/utf8.hpp"

namespace quenmar::embedded {
extern const unsigned char offline_html_br[];
extern const std::size_t offline_html_br_size;
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
extern const unsigned char tray_plain_png[];
extern const std::size_t tray_plain_png_size;
extern const unsigned char tray_badge_png[];
extern const std::size_t tray_badge_png_size;
}  // namespace quenmar::embedded

namespace quenmar::config {

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = pages_.find(key);
    if (it == pages_.end()) return std::nullopt;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) die("out of memory while decompressing an embedded page");
    const std::uint8_t* next_in = it->second.data();
    std::size_t avail_in = it->second.size();
    BrotliDecoderResult result;
    // Streams through a 16 KiB stack buffer, appends whatever each round produced, and loops while
    // the decoder reports that it needs more output space.
    do {
        std::uint8_t buffer[16384];
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // The data is compiled in; a corrupt stream is a build fault, not a run-time condition.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) die("embedded page " + std::string(key) + " is not valid Brotli data");
    return out;
}

AssetTable embedded_assets() {
    return AssetTable({{"/offline.html", {embedded::offline_html_br, embedded::offline_html_br_size}}});
}

std::string percent_decode_lossy(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the "%", so "%zz" or a "%" near the end is copied
        // as it stands. The decoded bytes are repaired afterwards: "%C3%A9" gives "é", while "%FF"
        // gives U+FFFD.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            bytes += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            bytes += s[i];
        }
    }
    return utf8::repair(bytes);
}

std::string asset_request_path(std::string_view address) {
    // 1. Cut at the first "?" or "#".
    address = address.substr(0, address.find_first_of("?#"));
    // 2. The rest after the shell's own origin is the path; any other address has none.
    std::string_view path;
    // The bare origin with nothing after it leaves the path empty, as any other address does, so
    // both end at the index page.
    if (address.starts_with(kShellOrigin) && address.size() > kShellOrigin.size())
        path = address.substr(kShellOrigin.size());
    // 3. One trailing "/" goes, then percent-decoding.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    // 4. Empty means the index page; otherwise one leading "/" goes.
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

AssetAnswer answer_asset_request(const AssetTable& table, std::string_view address, std::string_view allow_origin) {
    const std::string path = asset_request_path(address);
    auto key = [](std::string candidate) { return candidate.starts_with('/') ? candidate : "/" + candidate; };
    // Tries the path itself, then with ".html", then as a folder's index, then the root index;
    // "offline" finds "/offline.html" on the second try. Every hit is labelled text/html, whatever
    // its extension.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if (auto page = table.get(key(candidate)))
            return AssetAnswer{200, "text/html", std::move(*page), std::string(allow_origin)};
    }
    // A miss on all four keys answers 500, not 404, and puts the decoded path in the body.
    return AssetAnswer{500, "text/plain", "asset not found: " + path, std::string(allow_origin)};
}

RgbaImage default_window_icon() {
    // A 32x32 image at four bytes per pixel must be exactly 4096 bytes.
    if (embedded::window_icon_rgba_size != 32 * 32 * 4) die("embedded window icon has the wrong size");
    return RgbaImage{32, 32, {embedded::window_icon_rgba, embedded::window_icon_rgba_size}};
}

std::span<const std::uint8_t> tray_icon_plain() { return {embedded::tray_plain_png, embedded::tray_plain_png_size}; }
std::span<const std::uint8_t> tray_icon_badge() { return {embedded::tray_badge_png, embedded::tray_badge_png_size}; }

}  // namespace quenmar::config
