#include "downloads/decisions.hpp"

#include "common/format.hpp"
#include "downloads/paths.hpp"
#include "common/utf8.hpp"

namespace quenmar::downloads {
namespace {

std::optional<std::string> utf8_file_name(const std::string& path) {
    auto name = last_component(path);
    if (!name || !utf8::is_valid(*name)) return std::nullopt;
    return name;
}

}  // namespace

bool download_requested(Downloads& downloads, HandlerEnv& env, const std::string& url_text, std::string& destination) {
    // Read afresh each time, so that a folder picked from the menu applies to the next download.
    const std::optional<Settings> settings = env.load_settings();
    // A setting that names no folder (relative, cut short by a NUL, missing, not a folder) is no
    // folder: the dialog asks for one.
    const std::optional<std::string> setting = settings ? settings->download_dir : std::nullopt;
    const bool usable = setting && usable_folder_path(*setting) && env.is_directory(*setting);
    if (usable) {
        const std::string& dir = *setting;
        // Only the proposal's file name is kept, so the file always lands inside the folder.
        const std::string name = utf8_file_name(destination).value_or(kFallbackName);
        std::string chosen = free_destination(
            dir, name, [&env](const std::string& p) { return env.reserve_file(p) == Reservation::Taken; });
        if (chosen.empty()) {
            // Every name up to the bound is taken: cancelled, it fails with its line and notification.
            downloads.set_pending(url_text, join_path(dir, fit_file_name(name)));
            return false;
        }
        downloads.set_pending(url_text, chosen);
        destination = std::move(chosen);
        return true;
    }
    // Before the dialog test, so that a download refused below also ends silently.
    downloads.add_cancelled(url_text);
    if (!downloads.try_open_picker()) {
        env.log(quenmar::format("indirme: seçici zaten açık, atlandı: {}", url_text));
        return false;
    }
    env.open_folder_dialog();
    return false;
}

void download_finished(Downloads& downloads, HandlerEnv& env, const std::string& url_text,
                       const std::optional<std::string>& event_path, bool success) {
    const std::optional<std::string> path = event_path ? event_path : downloads.take_pending(url_text);
    if (success) {
        if (!path) return;
        auto canonical = env.canonical_path(*path);
        Result<> revealed = canonical ? env.reveal(*canonical) : Result<>(std::unexpected(canonical.error()));
        if (!revealed) env.log(quenmar::format("indirme: Finder/Gezgin'de gösterilemedi: {}", revealed.error().message));
        env.notify("İndirildi", utf8_file_name(*path).value_or("dosya"));
        return;
    }
    if (downloads.take_cancelled(url_text)) {
        env.log(quenmar::format("indirme: klasör seçimi için iptal edildi (sessiz): {}", url_text));
        return;
    }
    if (!path) return;
    env.log(quenmar::format("indirme başarısız: {}", url_text));
    env.notify("İndirilemedi", utf8_file_name(*path).value_or(url_text));
}

Result<std::string> PickedFolder::to_path() const {
    if (path) return *path;
    return failf("not a local path: {}", location);
}

bool finish_folder_pick(Downloads& downloads, PickEnv& env, std::optional<PickedFolder> answer) {
    // First, whatever the answer: the next dialog may open while this one is still being saved.
    downloads.close_picker();
    if (!answer) return false;
    auto dir = answer->to_path();
    if (!dir) {
        env.log(quenmar::format("indirme: klasör seçimi okunamadı: {}", dir.error().message));
        return false;
    }
    // The whole file is replaced: keys the reader skipped are not carried over.
    if (auto saved = env.save_settings(Settings{*dir}); !saved) {
        env.log(quenmar::format("indirme: ayar yazılamadı: {}", saved.error().message));
        return false;
    }
    return true;
}

void finish_folder_pick_and_restart(Downloads& downloads, PickEnv& env, std::optional<PickedFolder> answer) {
    if (finish_folder_pick(downloads, env, std::move(answer))) env.restart_download();
}

FolderDialogBuilder set_download_folder_dialog_title(FolderDialogBuilder builder) {
    builder.title = kFolderDialogTitle;
    return builder;
}

std::string dialog_start_folder() { return user_download_dir().value_or(temp_dir()); }

}  // namespace quenmar::downloads
