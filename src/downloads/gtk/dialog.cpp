#include "downloads/gtk/dialog.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <future>
#include <memory>

#include "common/diagnostics.hpp"
#include "config/app_context.hpp"
#include "downloads/decisions.hpp"
#include "downloads/paths.hpp"
#include "gobj/gobj.hpp"
#include "webview/runtime.hpp"
#include "common/utf8.hpp"

namespace quenmar::downloads::gtk {
namespace {

constexpr const char* kMainWindow = "main";

using Answer = std::optional<PickedFolder>;

struct ChooserJob {
    FolderDialogBuilder builder;
    std::promise<Answer> answer;
    gobj::Ref<GtkFileChooserNative> chooser;  // from when it is shown until its answer
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
    Answer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto file = gobj::Ref<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        if (file) {
            gobj::Chars path(g_file_get_path(file.get()));
            if (path.get()) {
                // A folder whose name is not UTF-8 could not be written to settings.json.
                if (utf8::is_valid(path.str())) answer = PickedFolder::local(path.str());
            } else {
                gobj::Chars uri(g_file_get_uri(file.get()));
                answer = PickedFolder::remote(uri.str());
            }
        }
    }
    job->answer.set_value(std::move(answer));
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
}

gboolean show_chooser(gpointer data) {
    auto* job = static_cast<ChooserJob*>(data);
    job->chooser = gobj::Ref<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(job->builder.title.value_or("").c_str(), nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    GtkFileChooserNative* chooser = job->chooser.get();
    if (job->builder.start_folder && !job->builder.start_folder->empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), job->builder.start_folder->c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return G_SOURCE_REMOVE;
}

// What the wait thread does with the answer.
class WaitThreadEnv final : public PickEnv {
public:
    WaitThreadEnv(webview::App& app, std::optional<url::Url> restart) : app_(app), restart_(std::move(restart)) {}

    Result<> save_settings(const Settings& settings) override {
        return downloads::save_settings(app_.context().identifier(), settings);
    }
    void restart_download() override {
        if (!restart_) return;
        // Windows belong to the main thread: look the window up and navigate there.
        webview::Runtime::post_main([&app = app_, address = restart_->href()] {
            webview::Window* window = app.window(kMainWindow);
            if (!window) {
                log_line("indirme: ana pencere yok, yeniden başlatılamadı");
                return;
            }
            window->navigate(address);
        });
    }
    void log(const std::string& line) override { log_line(line); }

private:
    webview::App& app_;
    std::optional<url::Url> restart_;
};

Downloads& downloads_record(webview::App& app) {
    auto downloads = app.state<Downloads>();
    if (!downloads) die("state() called before manage() for quenmar::downloads::Downloads");
    return *downloads;
}

// The wait task: a download waits for the folder.
void folder_pick_thread_main(webview::App& app, const std::shared_future<Answer>& answer, url::Url restart) {
    Answer picked = answer.get();
    WaitThreadEnv env(app, std::move(restart));
    finish_folder_pick_and_restart(downloads_record(app), env, std::move(picked));
}

// The wait task of a dialog opened from the menu: only the folder is saved.
void folder_pick_thread_main_menu(webview::App& app, const std::shared_future<Answer>& answer) {
    Answer picked = answer.get();
    WaitThreadEnv env(app, std::nullopt);
    finish_folder_pick(downloads_record(app), env, std::move(picked));
}

}  // namespace

void open_download_folder_dialog(webview::App& app, std::optional<url::Url> restart) {
    auto job = std::make_unique<ChooserJob>();
    job->builder = set_download_folder_dialog_title(FolderDialogBuilder{});
    job->builder.start_folder = dialog_start_folder();
    // The answer is awaited on the blocking pool, which grows while its threads wait: the answer
    // handler saves the folder off the main thread.
    std::shared_future<Answer> answer = job->answer.get_future().share();
    if (restart)
        webview::Runtime::get().spawn_blocking(
            [&app, answer, restart = std::move(*restart)] { folder_pick_thread_main(app, answer, restart); });
    else
        webview::Runtime::get().spawn_blocking([&app, answer] { folder_pick_thread_main_menu(app, answer); });
    // Shown once the caller has returned to the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, show_chooser, job.release(), nullptr);
}

}  // namespace quenmar::downloads::gtk
