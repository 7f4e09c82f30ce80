// Deep links: "link NUL argument NUL argument ...". A link gives a target exactly when the link's
// rule, read here on its own (the URL parser, the form reading and the compiled-in domain list),
// gives one, and it is the same address: the shell's own pages or the portal's domains; a second
// launch's and an event's target is the first such of their links. The event payload carries the
// links and is read back as the same links.
#include <algorithm>

#include "deep_links/deep_link.hpp"
#include "fuzz.hpp"
#include "navigation/navigation.hpp"

using namespace quenmar;

namespace {

// The shell's own pages (no port), or https on one of the allowed domains or any subdomain.
bool portal_or_shell(const url::Url& u) {
    if (u.scheme == "http") return u.host == "shell.localhost" && !u.port;
    if (u.scheme == "shell") return u.host == "localhost" && !u.port;
    if (u.scheme != "https" || !u.host) return false;
    const std::string& host = *u.host;
    return std::any_of(navigation::navigation_settings().allowed_domains.begin(), navigation::navigation_settings().allowed_domains.end(),
                       [&](std::string_view domain) {
                           return host == domain ||
                                  (host.size() > domain.size() && host.ends_with(domain) &&
                                   host[host.size() - domain.size() - 1] == '.');
                       });
}

// quenmar://open?...: the first "url" of the form-encoded query decides.
std::optional<url::Url> expected_target(std::string_view text) {
    auto link = url::parse(text);
    if (!link || link->scheme != "quenmar" || link->host != "open" || !link->query) return std::nullopt;
    for (const auto& [key, value] : url::parse_form_urlencoded(*link->query)) {
        if (key != "url") continue;
        auto target = url::parse(value);
        if (!target || !portal_or_shell(*target)) return std::nullopt;
        return std::move(*target);
    }
    return std::nullopt;
}

std::string shown_target(const std::optional<url::Url>& u) { return u ? fuzz::shown(u->href()) : "none"; }

void check(const std::optional<url::Url>& got, const std::optional<url::Url>& want, const std::string& context) {
    PROPERTY(bool(got) == bool(want) && (!got || got->href() == want->href()),
             context + ": target " + shown_target(got) + ", the link's rule gives " + shown_target(want));
    if (!got) return;
    // The window is given the serialization and judges it again.
    auto loaded = url::parse(got->href());
    PROPERTY(loaded && portal_or_shell(*loaded) && navigation::navigation_choice(*loaded) == navigation::NavigationChoice::Allow,
             context + ": target " + fuzz::shown(got->href()) + " is not kept once reparsed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto f = fuzz::fields(text, 1 + std::count(text.begin(), text.end(), '\0'));
    check(deep_links::parse_deep_link(f[0]), expected_target(f[0]), "link " + fuzz::shown(f[0]));

    std::vector<std::string> argv{"/usr/bin/quenmar-desktop"};
    for (auto a : f) argv.emplace_back(a);
    std::optional<url::Url> first;
    for (const auto& a : argv)
        if ((first = expected_target(a))) break;
    check(deep_links::second_launch_target(argv), first, "second launch");

    // The event payload carries the links and is read back as the same links.
    std::vector<url::Url> links;
    for (auto a : f)
        if (auto u = url::parse(a)) links.push_back(std::move(*u));
    const std::string payload = deep_links::deep_link_event_payload(links);
    auto back = deep_links::read_deep_link_event_payload(payload);
    PROPERTY(back && back->size() == links.size(), "event payload " + fuzz::shown(payload) + " does not read back");
    for (std::size_t i = 0; i < links.size(); ++i)
        PROPERTY((*back)[i].href() == links[i].href(), "event payload changes " + fuzz::shown(links[i].href()));
    first.reset();
    for (const auto& u : links)
        if ((first = expected_target(u.href()))) break;
    check(deep_links::first_deep_link_target(links), first, "event");
    return 0;
}
