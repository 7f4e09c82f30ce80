/*
 * Implements the main window's navigation policy. is_allowed_url recognises the shell's own
 * origins and the compiled-in domains, and navigation_choice adds the exact in-app hosts and sorts
 * the rest into external or cancelled. decide_navigation turns that choice into the hook's boolean
 * and hands external addresses to the opener.
 */
#include "navigation/navigation.hpp"

#include "quenmar/build_config.hpp"
#include "navigation/opener.hpp"
#include "url/url.hpp"

namespace quenmar::embedded {
extern const unsigned char same_window_link_js[];
extern const std::size_t same_window_link_js_size;
}  // namespace quenmar::embedded

namespace quenmar::navigation {

const NavigationSettings& navigation_settings() {
    static const NavigationSettings settings{build::allowed_domains, build::in_app_hosts};
    return settings;
}

bool is_allowed_url(const url::Url& target, const NavigationSettings& settings) {
    if (target.scheme == "http") return target.host == "shell.localhost" && !target.port;
    if (target.scheme == "shell") return target.host == "localhost" && !target.port;
    if (target.scheme != "https" || !target.host) return false;
    const std::string& host = *target.host;
    for (std::string_view domain : settings.allowed_domains) {
        if (host == domain) return true;
        // The dot check keeps suffix matches on a label boundary: with domain example.com,
        // a.example.com passes but badexample.com does not.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

NavigationChoice navigation_choice(const url::Url& target, const NavigationSettings& settings) {
    if (is_allowed_url(target, settings)) return NavigationChoice::Allow;
    if (target.scheme == "https" && target.host) {
        for (std::string_view host : settings.in_app_hosts)
            if (*target.host == host) return NavigationChoice::Allow;
    }
    if (target.scheme == "http" || target.scheme == "https") return NavigationChoice::OpenExternal;
    return NavigationChoice::Cancel;
}

void open_in_browser(const std::string& url) { (void)open_url(url); }

bool decide_navigation(const url::Url& target, const ExternalOpener& open, const NavigationSettings& settings) {
    switch (navigation_choice(target, settings)) {
    case NavigationChoice::Allow:
        return true;
    case NavigationChoice::OpenExternal:
        open(target.href());
        return false;
    case NavigationChoice::Cancel:
        return false;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

std::string_view same_window_link_script() {
    // A view over the embedded bytes with no copy; its length comes from the size symbol, not from
    // a terminating zero.
    return {reinterpret_cast<const char*>(embedded::same_window_link_js), embedded::same_window_link_js_size};
}

}  // namespace quenmar::navigation
