// Deep links: "link NUL argument NUL argument ...". A link's target, and a second launch's, is
// always an address the main window keeps, also once the web view has it as text again.
#include <algorithm>

#include "fuzz.hpp"
#include "deep_links/deep_link.hpp"
#include "navigation/navigation.hpp"

using namespace quenmar;

namespace {

void check_target(const url::Url& target, const std::string& context) {
    PROPERTY(lib::is_allowed_url(target) && lib::navigation_choice(target) == lib::NavigationChoice::Allow,
             context + ": target " + fuzz::shown(target.href()) + " is not allowed");
    // The window is given the serialization and judges it again.
    auto loaded = url::parse(target.href());
    PROPERTY(loaded && lib::navigation_choice(*loaded) == lib::NavigationChoice::Allow,
             context + ": target " + fuzz::shown(target.href()) + " is not allowed once reparsed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto f = fuzz::fields(text, 1 + std::count(text.begin(), text.end(), '\0'));
    if (auto target = lib::parse_deep_link(f[0])) check_target(*target, "link " + fuzz::shown(f[0]));
    std::vector<std::string> argv{"/usr/bin/quenmar-desktop"};
    for (auto a : f) argv.emplace_back(a);
    if (auto target = lib::second_launch_target(argv)) check_target(*target, "second launch");
    // The event payload carries the links and is read back as the same links.
    std::vector<url::Url> links;
    for (auto a : f)
        if (auto u = url::parse(a)) links.push_back(std::move(*u));
    const std::string payload = lib::deep_link_event_payload(links);
    auto back = lib::read_deep_link_event_payload(payload);
    PROPERTY(back && back->size() == links.size(), "event payload " + fuzz::shown(payload) + " does not read back");
    for (std::size_t i = 0; i < links.size(); ++i)
        PROPERTY((*back)[i].href() == links[i].href(), "event payload changes " + fuzz::shown(links[i].href()));
    if (auto target = lib::first_deep_link_target(links)) check_target(*target, "event");
    return 0;
}
