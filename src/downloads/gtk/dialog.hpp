#pragma once
// The download-folder dialog. One is open at a time: the caller must have just moved
// Downloads::picker_open from false to true (try_open_picker), and the dialog's wait thread clears
// it when the answer comes.
#include <optional>

#include "webview/app.hpp"
#include "url/url.hpp"

namespace quenmar::downloads::gtk {

// Shows the folder chooser once the caller is back in the main loop. A picked folder is saved as
// the download folder; with `restart`, the main window then loads that download address again.
void open_download_folder_dialog(webview::App& app, std::optional<url::Url> restart = std::nullopt);

}  // namespace quenmar::downloads::gtk
