// URL parser: "input NUL base" (base optional). A URL that parses serializes to a text that parses
// to the same URL, and whose serialization is that text again; its getters agree with the record.
#include "fuzz.hpp"
#include "url/url.hpp"

using namespace quenmar;

namespace {

std::string describe(const url::Url& u) {
    return "href " + fuzz::shown(u.href()) + " origin " + fuzz::shown(u.origin());
}

void check_fixed_point(const url::Url& u, std::string_view context) {
    const std::string href = u.href();
    auto again = url::parse(href);
    PROPERTY(again, std::string(context) + ": serialization does not parse: " + fuzz::shown(href) + " (" +
                        (again ? "" : again.error().message) + ")");
    PROPERTY(again->href() == href, std::string(context) + ": " + fuzz::shown(href) + " reparses as " + describe(*again));
    PROPERTY(*again == u, std::string(context) + ": " + fuzz::shown(href) + " reparses to another record");
    PROPERTY(again->origin() == u.origin(), "origin changed: " + describe(u));
    // The getters put together give the serialization back.
    std::string joined = u.protocol();
    if (u.host) {
        joined += "//";
        if (u.includes_credentials()) {
            joined += u.username;
            if (!u.password.empty()) joined += ":" + u.password;
            joined += "@";
        }
        joined += u.host_port();
    } else if (!u.opaque_path && u.path.size() > 1 && u.path[0].empty()) {
        joined += "/.";
    }
    joined += u.pathname();
    if (u.query) joined += "?" + *u.query;
    if (u.fragment) joined += "#" + *u.fragment;
    PROPERTY(joined == href, "getters give " + fuzz::shown(joined) + " for " + fuzz::shown(href));
    PROPERTY(u.href(true) + (u.fragment ? "#" + *u.fragment : "") == href, "href without fragment: " + fuzz::shown(href));
    PROPERTY(u.search() == (u.query && !u.query->empty() ? "?" + *u.query : ""), "search getter: " + fuzz::shown(href));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 2);
    const bool has_base = size > f[0].size();
    if (!has_base) {
        if (auto u = url::parse(f[0])) check_fixed_point(*u, "no base");
        return 0;
    }
    auto base = url::parse(f[1]);
    if (!base) return 0;
    check_fixed_point(*base, "base");
    auto u = url::parse(f[0], &*base);
    if (!u) return 0;
    check_fixed_point(*u, "against base");
    // Resolving the result against the same base changes nothing.
    auto again = url::parse(u->href(), &*base);
    PROPERTY(again && *again == *u, "resolving " + fuzz::shown(u->href()) + " against its base changes it");
    return 0;
}
