#pragma once
// The navigation policy of the main window: the portal's hosts and the shell's own pages stay in
// the web view, two outside services the portal needs stay too, every other web address goes to
// the desktop's browser, and anything else is cancelled.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quenmar::url { struct Url; }

namespace quenmar::navigation {

struct NavigationSettings {
    std::span<const std::string_view> allowed_domains;  // the domain itself and every subdomain
    std::span<const std::string_view> in_app_hosts;     // exactly these hosts, over https
};
// allowed_domains (product, maker) and in_app_hosts as compiled in.
const NavigationSettings& navigation_settings();

// Whether the address belongs to the portal or to the shell itself.
bool is_allowed_url(const url::Url& target, const NavigationSettings& settings = navigation_settings());

enum class NavigationChoice {
    Allow,         // the web view goes ahead
    OpenExternal,  // cancelled; the address goes to the desktop's browser
    Cancel,        // cancelled; nothing is opened
};
NavigationChoice navigation_choice(const url::Url& target, const NavigationSettings& settings = navigation_settings());

// Hands an address to the desktop; its outcome is not looked at.
using ExternalOpener = std::function<void(const std::string& url)>;
// The system's external opener (see navigation/opener.hpp), result dropped.
void open_in_browser(const std::string& url);

// The main window's navigation hook: true lets the navigation go ahead.
bool decide_navigation(const url::Url& target, const ExternalOpener& open = open_in_browser,
                       const NavigationSettings& settings = navigation_settings());

// The page script that turns new-window requests of the top frame into same-window navigations.
std::string_view same_window_link_script();

}  // namespace quenmar::navigation
