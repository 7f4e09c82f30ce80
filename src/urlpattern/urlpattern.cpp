// The URL pattern: creating one from its components, and matching (https://urlpattern.spec.whatwg.org/, "The URLPattern class").
#include "urlpattern/urlpattern.hpp"

#include "urlpattern/internal.hpp"

namespace quenmar::urlpattern {

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<UrlPattern> UrlPattern::create(const Input& input, std::optional<std::string_view> base_url, Options options) {
    Init init;
    // A constructor string is split into component pattern strings first; one without a protocol
    // is relative and can only be completed from a base URL.
    if (const auto* text = std::get_if<std::string>(&input)) {
        auto parsed = parse_constructor_string(*text);
        if (!parsed) return std::unexpected(parsed.error());
        init = std::move(*parsed);
        if (!base_url && !init.protocol) return fail("a relative pattern needs a base URL");
        if (base_url) init.base_url = std::string(*base_url);
    } else {
        // A dictionary carries its own base_url field, so a second base is refused.
        if (base_url) return fail("a base URL cannot be given with a pattern dictionary");
        init = std::get<Init>(input);
    }
    auto processed = process_init(init, InitType::Pattern, false);
    if (!processed) return std::unexpected(processed.error());
    Init& p = *processed;
    // Any component still absent after processing becomes "*", matching anything.
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
        if (!*f) *f = "*";
    // The port is emptied when it equals the default port of a special scheme; e.g. protocol
    // "https" with port "443" becomes "", which is what a parsed URL with the default port gives
    // as its port.
    if (url::is_special_scheme(*p.protocol)) {
        auto dp = url::default_port(*p.protocol);
        if (dp && *p.port == std::to_string(*dp)) p.port = "";
    }
    UrlPattern pattern;
    // Moves a compiled component into its slot, or hands back the compile error so create can
    // return it at once.
    auto set = [](Component& out, Result<Component> r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    if (auto r = set(pattern.protocol_, compile_component(*p.protocol, canonicalize_protocol, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.username_, compile_component(*p.username, canonicalize_username, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.password_, compile_component(*p.password, canonicalize_password, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    // A hostname pattern that hostname_is_ipv6 recognizes uses the IPv6 canonicalizer; both cases
    // compile with kHostnameOptions.
    if (auto r = set(pattern.hostname_,
                     compile_component(*p.hostname, hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                                                 : canonicalize_hostname,
                                       kHostnameOptions));
        !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.port_, compile_component(*p.port, canonicalize_port_only, kDefaultOptions)); !r)
        return std::unexpected(r.error());
    // ignore_case only reaches pathname, search and hash; protocol, username, password, hostname
    // and port always compile with kDefaultOptions.
    ParseOptions compile_options = kDefaultOptions;
    compile_options.ignore_case = options.ignore_case;
    // The pathname's rules depend on the already compiled protocol component, so protocol must be
    // compiled before this point; a special scheme gets kPathnameOptions and path canonicalizing,
    // anything else the opaque path canonicalizer.
    if (protocol_matches_special_scheme(pattern.protocol_)) {
        ParseOptions path_options = kPathnameOptions;
        path_options.ignore_case = options.ignore_case;
        if (auto r = set(pattern.pathname_, compile_component(*p.pathname, canonicalize_pathname, path_options)); !r)
            return std::unexpected(r.error());
    } else {
        if (auto r = set(pattern.pathname_,
                         compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options));
            !r)
            return std::unexpected(r.error());
    }
    if (auto r = set(pattern.search_, compile_component(*p.search, canonicalize_search, compile_options)); !r)
        return std::unexpected(r.error());
    if (auto r = set(pattern.hash_, compile_component(*p.hash, canonicalize_hash, compile_options)); !r)
        return std::unexpected(r.error());
    return pattern;
}

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string, std::optional<std::string_view> base_url,
                                     Options options) {
    return create(Input(std::string(constructor_string)), base_url, options);
}

Result<UrlPattern> UrlPattern::from_init(const Init& init, Options options) {
    return create(Input(init), std::nullopt, options);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
    for (const Component* c : {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_})
        if (c->has_regexp_groups) return true;
    return false;
}

// The eight values come in the fixed order protocol, username, password, hostname, port, pathname,
// search, hash, matching comps and outs; the first mismatch returns nullopt, and inputs is left
// empty for the caller to fill.
std::optional<MatchResult> UrlPattern::match_components(const std::array<std::string, 8>& v) const {
    MatchResult r;
    const Component* comps[8] = {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_};
    ComponentResult* outs[8] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                &r.port,     &r.pathname, &r.search,   &r.hash};
    for (int i = 0; i < 8; ++i)
        if (!comps[i]->match(v[size_t(i)], outs[i])) return std::nullopt;
    return r;
}

namespace {
// An absent query or fragment is matched as the empty string.
std::array<std::string, 8> url_values(const url::Url& u) {
    return {u.scheme,         u.username,   u.password,
            u.hostname(),     u.port_string(), u.pathname(),
            u.query.value_or(""), u.fragment.value_or("")};
}
}  // namespace

// Passing a null out skips collecting inputs and groups, since only a yes or no is needed.
bool UrlPattern::test(const url::Url& url) const {
    auto v = url_values(url);
    const Component* comps[8] = {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_};
    for (int i = 0; i < 8; ++i)
        if (!comps[i]->match(v[size_t(i)], nullptr)) return false;
    return true;
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& url) const {
    auto r = match_components(url_values(url));
    // A URL given already parsed is recorded as its serialized href, the only input.
    if (r) r->inputs.emplace_back(url.href());
    return r;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
Result<std::optional<MatchResult>> UrlPattern::match(const Input& input, std::optional<std::string_view> base_url) const {
    // The input is recorded as given; a base URL string is added only when one is given and it
    // parses.
    std::vector<std::variant<std::string, Init>> inputs;
    inputs.push_back(input);
    std::array<std::string, 8> values;
    if (const auto* init = std::get_if<Init>(&input)) {
        if (base_url) return fail("a base URL cannot be given with a dictionary input");
        auto applied = process_init(*init, InitType::Url, true);
        // A dictionary that fails processing is reported as no match, not as an error.
        if (!applied) return std::optional<MatchResult>();
        values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                  *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    } else {
        const std::string& text = std::get<std::string>(input);
        std::optional<url::Url> base;
        if (base_url) {
            auto b = url::parse(*base_url);
            // An unparsable base URL or input is likewise no match; the only error of this method
            // is a dictionary together with base_url.
            if (!b) return std::optional<MatchResult>();
            base = std::move(*b);
            inputs.emplace_back(std::string(*base_url));
        }
        auto u = url::parse(text, base ? &*base : nullptr);
        if (!u) return std::optional<MatchResult>();
        values = url_values(*u);
    }
    auto r = match_components(values);
    // The recorded inputs replace the empty list that match_components leaves.
    if (r) r->inputs = std::move(inputs);
    return r;
}

}  // namespace quenmar::urlpattern
