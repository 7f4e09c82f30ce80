#include "downloads/gtk/handler.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "common/files.hpp"
#include "config/app_context.hpp"
#include "downloads/decisions.hpp"
#include "downloads/gtk/dialog.hpp"
#include "downloads/gtk/reveal.hpp"
#include "downloads/paths.hpp"
#include "downloads/settings.hpp"
#include "services/gtk/services.hpp"
#include "url/url.hpp"

namespace quenmar::downloads::gtk {
namespace {

// The desktop for one download event of the main window.
class DesktopEnv final : public HandlerEnv {
public:
    DesktopEnv(webview::App& app, const url::Url& url) : app_(app), url_(url) {}

    std::optional<Settings> load_settings() override {
        auto loaded = downloads::load_settings(app_.context().identifier());
        if (loaded) return std::move(*loaded);
        log("indirme: ayar okunamadı: " + loaded.error().message +
            "; klasör seçilmemiş sayılıyor, dosyanın üzerine yazılmayacak");
        return std::nullopt;
    }
    Reservation reserve_file(const std::string& path) override { return downloads::reserve_file(path); }
    bool is_directory(const std::string& path) override { return downloads::is_directory(path); }
    void open_folder_dialog() override { open_download_folder_dialog(app_, url_); }
    Result<std::string> canonical_path(const std::string& path) override { return downloads::canonical_path(path); }
    Result<> reveal(const std::string& path) override { return reveal_in_file_manager(path); }
    void notify(const std::string& title, const std::string& body) override {
        services::gtk::send_notification(app_.context().product_name(), title, body);
    }
    void log(const std::string& line) override { log_line(line); }

private:
    webview::App& app_;
    const url::Url& url_;
};

}  // namespace

bool handle_download_event(webview::App& app, webview::Window&, webview::DownloadInfo& event) {
    auto downloads = app.state<Downloads>();
    if (!downloads) die("state() called before manage() for quenmar::downloads::Downloads");
    DesktopEnv env(app, event.url);
    const std::string url_text = event.url.href();
    if (event.event == webview::DownloadEvent::Requested) {
        // A destination the handler lets run is a file it has just created for this download.
        event.overwrite = download_requested(*downloads, env, url_text, event.destination);
        return event.overwrite;
    }
    download_finished(*downloads, env, url_text, event.path, event.success);
    return true;
}

webview::DownloadHook download_hook(webview::App& app) {
    // settings.json is written only when a folder is picked: what a save cut short in an earlier
    // run left beside it goes now, at start.
    if (auto path = settings_path(app.context().identifier())) files::remove_stale_temporaries(*path);
    return [&app](webview::Window& window, webview::DownloadInfo& event) { return handle_download_event(app, window, event); };
}

}  // namespace quenmar::downloads::gtk
