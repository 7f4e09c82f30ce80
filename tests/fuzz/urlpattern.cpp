// URL Pattern: "pattern NUL address NUL base NUL flags". A pattern that builds gives normalized
// component patterns that build the same pattern again; test, exec and match agree; and each
// component's matcher finds what std::regex finds with the component's regular expression (the
// reference, run only where it is safe: short expressions and input).
#include <regex>

#include "fuzz.hpp"
#include "urlpattern/regex_translate.hpp"
#include "urlpattern/urlpattern.hpp"

using namespace quenmar;
using urlpattern::Component;
using urlpattern::ComponentResult;
using urlpattern::UrlPattern;

namespace {

std::array<std::string, 8> values_of(const url::Url& u) {
    return {u.scheme,       u.username,      u.password,           u.hostname(),
            u.port_string(), u.pathname(), u.query.value_or(""), u.fragment.value_or("")};
}

std::array<const std::string*, 8> patterns_of(const UrlPattern& p) {
    return {&p.protocol(), &p.username(), &p.password(), &p.hostname(),
            &p.port(),     &p.pathname(), &p.search(),   &p.hash()};
}

// The pattern's normalized components as a dictionary, built again. A dictionary's protocol loses
// one final ':', its search one leading '?' and its hash one leading '#': those are added, so that
// a pattern that begins or ends with one keeps it.
Result<UrlPattern> rebuild(const UrlPattern& p, urlpattern::Options options) {
    urlpattern::Init init;
    init.protocol = p.protocol() + ":";
    init.username = p.username();
    init.password = p.password();
    init.hostname = p.hostname();
    init.port = p.port();
    init.pathname = p.pathname();
    init.search = "?" + p.search();
    init.hash = "#" + p.hash();
    return UrlPattern::from_init(init, options);
}

std::array<std::string, 8> pattern_strings(const UrlPattern& p) {
    return {p.protocol(), p.username(), p.password(), p.hostname(), p.port(), p.pathname(), p.search(), p.hash()};
}

void compare_with_regex(const Component& c, const std::string& input) {
    if (c.has_regexp_groups || c.regex_source.size() > 512 || input.size() > 256) return;
    auto translated = urlpattern::translate_regexp(c.regex_source);
    PROPERTY(translated, "the generated expression does not translate: " + fuzz::shown(c.regex_source));
    // libstdc++'s breadth-first mode: its depth-first one backtracks exponentially on nested
    // wildcards.
    auto flags = std::regex::ECMAScript | std::regex_constants::__polynomial;
    if (c.ignore_case) flags |= std::regex::icase;
    std::regex reference(*translated, flags);
    std::cmatch m;
    const bool expected = std::regex_search(input.data(), input.data() + input.size(), m, reference);
    ComponentResult got;
    const bool matched = c.match(input, &got);
    const std::string context = "pattern " + fuzz::shown(c.pattern_string) + " regex " + fuzz::shown(c.regex_source) +
                                " input " + fuzz::shown(input);
    PROPERTY(matched == expected, context + ": matcher says " + (matched ? "match" : "no match"));
    if (!matched) return;
    PROPERTY(got.groups.size() == c.group_names.size(), context);
    for (std::size_t i = 0; i < c.group_names.size(); ++i) {
        std::optional<std::string> want;
        if (m[i + 1].matched && !(m[i + 1].length() == 0 && c.empty_is_unmatched[i])) want = m[i + 1].str();
        PROPERTY(got.groups[i].second == want, context + ": group " + c.group_names[i] + " is " +
                                                   (got.groups[i].second ? fuzz::shown(*got.groups[i].second) : "unset") +
                                                   ", the expression gives " + (want ? fuzz::shown(*want) : "unset"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    urlpattern::Options options;
    options.ignore_case = !f[3].empty() && (f[3][0] & 1);
    std::optional<std::string_view> base;
    if (!f[2].empty()) base = f[2];
    auto pattern = UrlPattern::parse(f[0], base, options);
    if (!pattern) return 0;

    // Normalizing is idempotent: the normalized components, built again, may still change (the
    // standard canonicalizes each piece of text on its own, and drops a default port only before
    // canonicalizing), but building those once more changes nothing.
    auto second = rebuild(*pattern, options);
    std::optional<Result<UrlPattern>> third;
    if (second) {
        third = rebuild(*second, options);
        PROPERTY(*third, "twice-normalized components of " + fuzz::shown(f[0]) + " do not build: " +
                             (*third ? "" : (*third).error().message));
        auto a = patterns_of(*second), b = patterns_of(**third);
        for (std::size_t i = 0; i < 8; ++i)
            PROPERTY(*a[i] == *b[i], "component " + std::to_string(i) + " of " + fuzz::shown(f[0]) + ": " +
                                         fuzz::shown(*a[i]) + " builds " + fuzz::shown(*b[i]));
    }
    const bool fixed_point = second && pattern_strings(*second) == pattern_strings(*pattern);

    const Component* components[] = {&pattern->protocol_component(), &pattern->username_component(),
                                     &pattern->password_component(), &pattern->hostname_component(),
                                     &pattern->port_component(),     &pattern->pathname_component(),
                                     &pattern->search_component(),   &pattern->hash_component()};
    // Component input never holds a line break (the URL parser drops them).
    if (f[1].find_first_of("\r\n") == std::string_view::npos)
        for (const Component* c : components) compare_with_regex(*c, std::string(f[1]));

    auto address = url::parse(f[1]);
    if (!address) return 0;
    const bool tested = pattern->test(*address);
    auto executed = pattern->exec(*address);
    PROPERTY(tested == executed.has_value(), "test and exec disagree on " + fuzz::shown(address->href()));
    if (fixed_point)
        PROPERTY(second->test(*address) == tested, "the rebuilt pattern disagrees on " + fuzz::shown(address->href()));
    auto matched = pattern->match(urlpattern::Input(address->href()));
    PROPERTY(matched && matched->has_value() == tested, "match of the serialization disagrees with test");

    const auto values = values_of(*address);
    for (std::size_t i = 0; i < 8; ++i) compare_with_regex(*components[i], values[i]);
    return 0;
}
