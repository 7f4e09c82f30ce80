/*
 * Decides from the running version and the loaded update state whether a post-update notice is
 * shown and what state is written back, and prepares texts for the toolkit by replacing NUL bytes.
 */
#include "updater/announce.hpp"

namespace quenmar::updater {

Announcement decide_announcement(std::string_view current, const std::optional<State>& loaded) {
    const std::string version(current);
    // With no readable state, the current version is recorded as seen, both pending fields are
    // cleared, and no notice is shown.
    if (!loaded) return {State{version, std::nullopt, std::nullopt}, std::nullopt};
    // A start with the version seen last time keeps the state exactly as loaded, pending fields
    // included.
    if (loaded->last_seen_version == current) return {*loaded, std::nullopt};
    std::optional<std::string> notes;
    // Notes are used only when the pending install is this exact version; for example, pending 1.3
    // while 1.4 is running gives the generic body.
    if (loaded->pending_version && *loaded->pending_version == current) notes = loaded->pending_notes;
    Notice notice{"Quenmar " + version + " yüklendi",
                  notes ? "Yenilikler:\n\n" + *notes : "Uygulama " + version + " sürümüne güncellendi."};
    return {State{version, std::nullopt, std::nullopt}, std::move(notice)};
}

std::string displayable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            // Each NUL grows the output past the reserved size by two bytes; every other byte,
            // including invalid UTF-8, is copied unchanged.
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quenmar::updater
