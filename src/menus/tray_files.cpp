/*
 * Computes the tray layer's folder, file names and indicator id, and its library-load failure
 * text, from environment values and ids, with no file access.
 */
#include "menus/tray_files.hpp"

#include "common/format.hpp"

namespace quenmar::menus {

std::string indicator_load_failure(const std::array<std::string, 4>& errors) {
    std::string out = "Failed to load ayatana-appindicator3 or appindicator3 dynamic library";
    for (const auto& e : errors) out += "\n" + e;
    return out;
}

std::string tray_image_folder(const env::EnvLookup& env, unsigned uid) {
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
        return *runtime + "/quenmar-tray";
    std::string tmp = "/tmp";
    if (auto t = env("TMPDIR"); t && !t->empty()) tmp = *t;
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    return quenmar::format("{}/quenmar-tray-{}", tmp == "/" ? "" : tmp, uid);
}

std::string tray_image_file_name(std::string_view tray_id, unsigned counter) {
    return quenmar::format("quenmar-{}-{}.png", tray_id, counter);
}

std::string indicator_id(std::string_view tray_id) { return quenmar::format("quenmar-{}", tray_id); }

}  // namespace quenmar::menus
