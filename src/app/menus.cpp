#include "app/menus.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/diagnostics.hpp"
#include "config/app_context.hpp"
#include "config/assets.hpp"
#include "downloads/downloads.hpp"
#include "downloads/gtk/dialog.hpp"
#include "app/main_window.hpp"
#include "menus/menus.hpp"
#include "deep_links/program_file.hpp"
#include "app/setup.hpp"
#include "webview/menu.hpp"
#include "common/process.hpp"
#include "menus/restart.hpp"
#include "updater/gtk/updater.hpp"

namespace quenmar::app {
namespace {

// The menu handler's view of the running shell.
class ShellMenuActions final : public menus::MenuActions {
public:
    explicit ShellMenuActions(webview::App& app) : app_(app) {}
    void focus_main_window() override { app::focus_main_window(app_); }
    bool try_open_picker() override { return downloads_record().try_open_picker(); }
    void open_download_folder_dialog() override { downloads::gtk::open_download_folder_dialog(app_); }
    void restart() override { restart_program(app_); }
    bool has_main_window() override { return app_.window(kMainWindow) != nullptr; }
    Result<> eval_in_main_window(std::string_view script) override {
        webview::Window* window = app_.window(kMainWindow);
        if (!window) return fail("the main window is gone");
        window->eval(std::string(script));
        return {};
    }
    bool main_page_ended() override {
        webview::Window* window = app_.window(kMainWindow);
        return window && window->page_ended();
    }
    void reload_main_window() override {
        if (webview::Window* window = app_.window(kMainWindow)) window->reload();
    }
    void log(const std::string& line) override { log_line(line); }

private:
    downloads::Downloads& downloads_record() {
        auto record = app_.state<downloads::Downloads>();
        if (!record) die("state() called before manage() for quenmar::downloads::Downloads");
        return *record;
    }
    webview::App& app_;
};

}  // namespace

Result<std::shared_ptr<menus::MenuItem>> create_update_menu_item(webview::App& app) {
    // The program file is fixed now, before an update can replace it on disk.
    (void)deep_links::program_file(app.environment().appimage);
    auto item = menus::make_menu_item(menus::kApplyUpdateItem);
    if (!item) return std::unexpected(item.error());
    app.manage(std::make_shared<menus::UpdateMenuItem>(menus::UpdateMenuItem{*item}));
    return item;
}

Result<> set_up_application_menu(webview::App& app, std::shared_ptr<menus::MenuItem> apply_update) {
    const config::AppContext& context = app.context();
    menus::Menu standard = menus::standard_menu({context.product_name(), context.package.version.to_string()});
    auto menu = menus::build_application_menu(std::move(standard), std::move(apply_update));
    if (!menu) return std::unexpected(menu.error());
    auto set = webview::set_application_menu(app, std::move(*menu));
    if (!set) return std::unexpected(set.error());
    return {};
}

void register_menu_handler(webview::App&) { webview::set_menu_event_handler(handle_menu_event); }

Result<menus::Menu> build_tray_menu(webview::App& app, std::shared_ptr<menus::MenuItem> apply_update) {
    auto quit = quit_menu_item(app);
    if (!quit) return std::unexpected(quit.error());
    return menus::build_tray_menu(std::move(apply_update), std::move(*quit));
}

Result<menus::StandardEntry> quit_menu_item(webview::App&) { return menus::quit_entry(); }

webview::TrayBuilder new_tray_builder() {
    webview::TrayBuilder builder;
    builder.id = std::string(menus::kTrayId);
    return builder;
}

webview::TrayBuilder set_tray_tooltip(webview::TrayBuilder builder, const webview::App& app) {
    builder.tooltip = app.context().product_name();
    return builder;
}

Result<> create_tray_icon(webview::App& app, menus::Menu tray_menu) {
    auto image = webview::decode_png(config::tray_icon_plain());
    if (!image) return std::unexpected(image.error());
    webview::TrayBuilder builder = set_tray_tooltip(new_tray_builder(), app);
    builder.icon = std::move(*image);
    builder.icon_as_template = true;
    builder.menu = std::move(tray_menu);
    auto tray = webview::create_tray(app, std::move(builder));
    if (!tray) return std::unexpected(tray.error());
    return {};  // the tray layer keeps the icon registered until the process ends
}

void handle_menu_event(webview::App& app, const std::string& id) {
    ShellMenuActions actions(app);
    menus::dispatch_menu_event(actions, id);
}

void restart_program(webview::App& app) {
    // The shell keeps no tables of objects that pages created, so nothing needs clearing; the tray
    // icon and its file stay until the process ends. An installation in progress reaches a safe
    // point first, so the new process starts from a program file that is not being replaced.
    updater::gtk::wait_for_installation();
    const webview::AppEnvironment& env = app.environment();
    const Result<std::string>& file = deep_links::program_file(env.appimage);
    auto command = menus::restart_command(env.args, file ? std::optional<std::string>(*file) : std::nullopt);
    if (command) {
        // Not waited for; a failure to start it is dropped.
        (void)start(Command{command->program, {command->argv.begin() + 1, command->argv.end()}}, false);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);  // at once: the services' exit hooks do not run
}

}  // namespace quenmar::app
