// URL setters: "url NUL setter-byte value". Whatever a setter is given, the URL stays one that
// serializes to a text parsing back to it; setting a component to its own getter's value changes
// nothing. Left out: the cases in which the URL Standard itself gives a URL that does not parse
// back to itself (standard_leaves_unparsed).
#include "fuzz.hpp"
#include "url/url.hpp"

using namespace quenmar;

namespace {

using Setter = void (url::Url::*)(std::string_view);
struct Named {
    const char* name;
    Setter set;
    std::string (url::Url::*get)() const;
};
const Named kSetters[] = {
    {"protocol", &url::Url::set_protocol, &url::Url::protocol},
    {"username", &url::Url::set_username, nullptr},
    {"password", &url::Url::set_password, nullptr},
    {"host", &url::Url::set_host, &url::Url::host_port},
    {"hostname", &url::Url::set_hostname, &url::Url::hostname},
    {"port", &url::Url::set_port, &url::Url::port_string},
    {"pathname", &url::Url::set_pathname, &url::Url::pathname},
    {"search", &url::Url::set_search, &url::Url::search},
    {"hash", &url::Url::set_hash, &url::Url::hash},
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The protocol setter changes the scheme without parsing the rest again, so a change to "file"
// from another special scheme keeps what the file scheme's own parsing would rewrite; the URL
// Standard's setter does the same, so these URLs do not parse back to themselves:
// - the first path segment a Windows drive letter written with "|" (the path state writes ":"):
//   "http://es/e|" becomes "file://es/e|", which parses as "file://es/e:";
// - the host "localhost" (the file host state makes it empty): "http://localhost/x" becomes
//   "file://localhost/x", which parses as "file:///x".
bool standard_leaves_unparsed(const url::Url& before, const url::Url& after) {
    if (after.scheme != "file" || before.scheme == "file") return false;
    if (after.host && *after.host == "localhost") return true;
    if (after.opaque_path || after.path.empty()) return false;
    const std::string& first = after.path.front();
    return first.size() == 2 && is_ascii_alpha(first[0]) && first[1] == '|';
}

void check_valid(const url::Url& u, const std::string& context) {
    const std::string href = u.href();
    auto again = url::parse(href);
    PROPERTY(again, context + ": the URL serializes to " + fuzz::shown(href) + ", which does not parse");
    PROPERTY(again->href() == href, context + ": " + fuzz::shown(href) + " reparses as " + fuzz::shown(again->href()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 2);
    if (f[1].empty()) return 0;
    const std::size_t which = static_cast<unsigned char>(f[1][0]) % (std::size(kSetters) + 1);
    const std::string_view value = f[1].substr(1);
    auto parsed = url::parse(f[0]);
    if (!parsed) return 0;
    url::Url u = *parsed;
    std::string context;
    if (which == std::size(kSetters)) {
        context = "href " + fuzz::shown(value);
        const bool ok = bool(u.set_href(value));
        PROPERTY(ok || u == *parsed, context + ": a failed href setter changed the URL");
    } else {
        const Named& s = kSetters[which];
        context = std::string(s.name) + " " + fuzz::shown(value) + " on " + fuzz::shown(parsed->href());
        (u.*s.set)(value);
        if (s.set == &url::Url::set_protocol && standard_leaves_unparsed(*parsed, u)) return 0;
    }
    check_valid(u, context);
    // Every getter's own value, set again, is a no-op; not so the host of a URL without one (its
    // getter gives "", which sets an empty host) nor an empty query or fragment (the getter gives
    // "", which removes it).
    for (const Named& s : kSetters) {
        const std::string name = s.name;
        if ((name == "host" || name == "hostname") && !u.host) continue;
        if (name == "search" && u.query && u.query->empty()) continue;
        if (name == "hash" && u.fragment && u.fragment->empty()) continue;
        url::Url same = u;
        std::string own;
        if (s.get) own = (same.*s.get)();
        else own = std::string(s.name) == std::string("username") ? same.username : same.password;
        (same.*s.set)(own);
        PROPERTY(same == u, std::string(s.name) + " set to its own value " + fuzz::shown(own) + " changes " +
                                fuzz::shown(u.href()) + " into " + fuzz::shown(same.href()));
    }
    return 0;
}
