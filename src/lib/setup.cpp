/*
 * Configures the shell application at start-up. It derives a user agent from the package version
 * and creates the main window, which opens the offline page at 1280 by 800 and cannot shrink below
 * 960 by 600.
 */
#include "lib/setup.hpp"

#include "common/format.hpp"

#include "config/app_context.hpp"

namespace quenmar::lib {

std::string user_agent(const std::string& version_text) {
    constexpr const char* base =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    // The browser-like base is followed by a shell marker with the application name and version:
    // version text 1.2.0 gives "... Safari/605.1.15 VeltharShell/quenmar/desktop/1.2.0".
    return quenmar::format("{} VeltharShell/{}/desktop/{}", base, "quenmar", version_text);
}

Result<> setup_app(shell::App& app) {
    // 1. Version text.
    const std::string version = app.context().package.version.to_string();

    // 4. The main window.
    shell::WindowSettings settings;
    settings.label = kMainWindow;
    settings.title = "Quenmar";
    settings.url = kOfflinePage;
    settings.user_agent = user_agent(version);
    settings.width = 1280.0;
    settings.height = 800.0;
    settings.min_width = 960.0;
    settings.min_height = 600.0;
    // A failed window creation ends setup with that error.
    if (auto window = app.create_window(std::move(settings)); !window) return std::unexpected(window.error());

    // 16.
    return {};
}

}  // namespace quenmar::lib
