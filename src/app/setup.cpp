#include "app/setup.hpp"

#include "common/diagnostics.hpp"
#include "common/format.hpp"

#include "config/app_context.hpp"
#include "downloads/gtk/handler.hpp"
#include "app/menus.hpp"
#include "bridge/page_script.hpp"
#include "navigation/navigation.hpp"
#include "deep_links/deep_link.hpp"
#include "app/deep_link_service.hpp"
#include "app/main_window.hpp"
#include "events/events.hpp"
#include <cstdio>
#include "app/portal_probe.hpp"
#include "net/probe.hpp"
#include "updater/gtk/badge.hpp"
#include "url/url.hpp"
#include "updater/gtk/updater.hpp"

namespace quenmar::app {

std::string user_agent(const std::string& version_text) {
    constexpr const char* base =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    return quenmar::format("{} VeltharShell/{}/desktop/{}", base, "quenmar", version_text);
}

Result<> setup_app(webview::App& app) {
    // 1. Version text.
    const std::string version = app.context().package.version.to_string();

    // 2. Probe the portal. The main thread waits (no window exists yet) for at most the probe's limit;
    // meanwhile it sets up the web view's context, whose network process then starts.
    const bool reachable = block_on_portal_probe(std::string(net::portal_health_url), [&app, &version] {
        if (auto start = url::parse(net::portal_start_url)) app.warm_up(user_agent(version), start->hostname());
    });

    // 3. Start address: the dashboard when the portal answered, else the offline page.
    std::string start_address = kOfflinePage;
    if (reachable) {
        auto start = url::parse(net::portal_start_url);
        if (!start) die(quenmar::format("sabit adres geçerli: {}", start.error().message));
        start_address = start->href();
    }

    // 4. The main window.
    webview::WindowSettings settings;
    settings.label = kMainWindow;
    settings.title = "Quenmar";
    settings.url = start_address;
    settings.user_agent = user_agent(version);
    settings.width = 1280.0;
    settings.height = 800.0;
    settings.min_width = 960.0;
    settings.min_height = 600.0;
    settings.init_scripts = {{std::string(navigation::same_window_link_script()), bridge::OnReopen::Rerun}};
    settings.navigation = [](const url::Url& target) { return navigation::decide_navigation(target); };
    settings.download = downloads::gtk::download_hook(app);
    if (auto window = app.create_window(std::move(settings)); !window) return std::unexpected(window.error());

    // 5. to 9. The apply-update item, the application menu, the menu handler, the tray menu and icon.
    auto apply_update = create_update_menu_item(app);
    if (!apply_update) return std::unexpected(apply_update.error());
    if (auto menu = set_up_application_menu(app, *apply_update); !menu) return menu;
    register_menu_handler(app);
    auto tray_menu = build_tray_menu(app, *apply_update);
    if (!tray_menu) return std::unexpected(tray_menu.error());
    if (auto tray = create_tray_icon(app, std::move(*tray_menu)); !tray) return tray;

    // 10. Register our URL scheme with the desktop; a failure is logged and start-up goes on.
    if (auto registered = register_deep_link_schemes(app); !registered)
        log_line("deep-link: " + registered.error().message);

    // 11. Open a link the program was started with.
    if (auto links = current_deep_links(); !links) {
        log_line("derin bağlantı okunamadı: " + links.error().message);
    } else if (*links) {
        if (auto target = deep_links::first_deep_link_target(**links)) navigate_main_window(app, *target);
    }

    // 12. Links that arrive later; the listener stays for the life of the process.
    events::events().listen(deep_links::kDeepLinkEvent, [&app](const std::string& payload) { handle_deep_link_event(app, payload); });

    // 13. Tell the user about an update applied since the last run (and rewrite the update state).
    updater::gtk::announce_applied_update(app);

    // 14. No update waits at start.
    updater::gtk::set_update_badge(app, false);

    // 15. The background update task, last.
    updater::gtk::start_update_loop(app);

    // 16.
    return {};
}

}  // namespace quenmar::app
