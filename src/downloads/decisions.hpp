#pragma once
// What the download handler and the folder dialog's answer do, without the toolkit: every effect
// on the desktop goes through an interface that the GTK glue implements and the tests record.
#include <optional>
#include <string>

#include "common/error.hpp"
#include "downloads/downloads.hpp"
#include "downloads/paths.hpp"
#include "downloads/settings.hpp"

namespace quenmar::downloads {

inline constexpr const char* kFolderDialogTitle = "İndirmeler nereye kaydedilsin?";
inline constexpr const char* kFallbackName = "indirme";

// The platform around a download event.
class HandlerEnv {
public:
    virtual ~HandlerEnv() = default;
    virtual std::optional<Settings> load_settings() = 0;
    // Creates the file exclusively, so that no other download gets the same name.
    virtual Reservation reserve_file(const std::string& path) = 0;
    virtual bool is_directory(const std::string& path) = 0;  // follows symbolic links
    // Opens the folder dialog for this download; called only after picker_open was won.
    virtual void open_folder_dialog() = 0;
    virtual Result<std::string> canonical_path(const std::string& path) = 0;
    virtual Result<> reveal(const std::string& canonical) = 0;  // in the file manager
    virtual void notify(const std::string& title, const std::string& body) = 0;  // in the background
    virtual void log(const std::string& line) = 0;  // one line on standard error
};

// A download was requested: true lets it run into `destination` (overwritten with the chosen
// file, which has just been created empty for it), false cancels it.
bool download_requested(Downloads& downloads, HandlerEnv& env, const std::string& url_text, std::string& destination);
// A download ended; `path` is the engine's final file when it has one.
void download_finished(Downloads& downloads, HandlerEnv& env, const std::string& url_text,
                       const std::optional<std::string>& path, bool success);

// The folder dialog's answer: a local folder, or a location that is not one.
struct PickedFolder {
    std::optional<std::string> path;  // set for a local folder
    std::string location;             // the chooser's location text, for the error

    static PickedFolder local(std::string p) { return {p, p}; }
    static PickedFolder remote(std::string uri) { return {std::nullopt, std::move(uri)}; }
    Result<std::string> to_path() const;
};

class PickEnv {
public:
    virtual ~PickEnv() = default;
    virtual Result<> save_settings(const Settings& settings) = 0;
    // Restarts the download in the main window (logs itself when it cannot).
    virtual void restart_download() = 0;
    virtual void log(const std::string& line) = 0;
};

// Run on the dialog's wait thread once the answer is there (nullopt: cancelled or closed).
// The menu's dialog: saves a picked folder; true when one was saved.
bool finish_folder_pick(Downloads& downloads, PickEnv& env, std::optional<PickedFolder> answer);
// A download's dialog: saves a picked folder, then restarts the download.
void finish_folder_pick_and_restart(Downloads& downloads, PickEnv& env, std::optional<PickedFolder> answer);

// The dialog as it is asked for, before the toolkit makes it.
struct FolderDialogBuilder {
    std::optional<std::string> title;
    std::optional<std::string> start_folder;
};
FolderDialogBuilder set_download_folder_dialog_title(FolderDialogBuilder builder);
// The user's downloads folder when it is known, else the temporary folder.
std::string dialog_start_folder();

}  // namespace quenmar::downloads
