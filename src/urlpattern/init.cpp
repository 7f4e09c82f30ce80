// URLPatternInit processing (https://urlpattern.spec.whatwg.org/, "URLPatternInit processing").
#include "urlpattern/internal.hpp"

#include "url/unicode.hpp"

namespace quenmar::urlpattern {

namespace uni = quenmar::url::unicode;

namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_base_url_string(std::string_view input, InitType type) {
    // Base URL strings are escaped only for pattern input, so their characters match literally;
    // for URL input they are used as they are.
    if (type != InitType::Pattern) return std::string(input);
    return escape_pattern(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
    // A pathname is absolute when it starts with '/'. For patterns, an escaped or grouped slash
    // ("\/" or "{/") also counts.
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
Result<Init> process_init(const Init& init, InitType type, bool empty_defaults) {
    Init result;
    // With empty_defaults, every component starts as "", so unset components are present but
    // empty. Otherwise a component stays unset unless the base or init fills it.
    if (empty_defaults) {
        result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
            result.search = result.hash = std::string();
    }
    // Each base component is inherited only while init sets none of the components before it. For
    // example, an init with just a pathname keeps the base protocol, hostname and port but not its
    // search or hash. Username and password are never inherited for patterns.
    std::optional<url::Url> base;
    if (init.base_url) {
        auto b = url::parse(*init.base_url);
        if (!b) return fail("invalid base URL \"" + *init.base_url + "\"");
        base = std::move(*b);
        if (!init.protocol) result.protocol = process_base_url_string(base->scheme, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            result.username = process_base_url_string(base->username, type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password)
            result.password = process_base_url_string(base->password, type);
        if (!init.protocol && !init.hostname) result.hostname = process_base_url_string(base->hostname(), type);
        // The base port is copied without pattern escaping.
        if (!init.protocol && !init.hostname && !init.port) result.port = base->port_string();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base->pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(base->query.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
            result.hash = process_base_url_string(base->fragment.value_or(""), type);
    }
    auto apply = [&](std::optional<std::string>& out, Result<std::string> r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    bool pattern = type == InitType::Pattern;
    if (init.protocol) {
        std::string v = *init.protocol;
        // One trailing ':' is dropped, e.g. "https:" becomes "https". Pattern values are then
        // stored as given, while other values are canonicalized.
        if (!v.empty() && v.back() == ':') v.pop_back();
        if (auto r = apply(result.protocol, pattern ? Result<std::string>(v) : canonicalize_protocol(v)); !r)
            return std::unexpected(r.error());
    }
    if (init.username)
        if (auto r = apply(result.username, pattern ? Result<std::string>(*init.username) : canonicalize_username(*init.username)); !r)
            return std::unexpected(r.error());
    if (init.password)
        if (auto r = apply(result.password, pattern ? Result<std::string>(*init.password) : canonicalize_password(*init.password)); !r)
            return std::unexpected(r.error());
    if (init.hostname)
        if (auto r = apply(result.hostname, pattern ? Result<std::string>(*init.hostname) : canonicalize_hostname(*init.hostname)); !r)
            return std::unexpected(r.error());
    // The port is canonicalized against the protocol already in result, which may come from init
    // or from the base.
    if (init.port)
        if (auto r = apply(result.port, pattern ? Result<std::string>(*init.port)
                                                : canonicalize_port(*init.port, result.protocol.value_or("")));
            !r)
            return std::unexpected(r.error());
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname with a non-opaque base is joined to the base path up to and
        // including its last '/', e.g. base "/a/b" and "c" give "/a/c".
        if (base && !base->opaque_path && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base->pathname(), type);
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (pattern) {
            result.pathname = pathname;
        } else {
            std::string protocol = result.protocol.value_or("");
            // For URL input, hierarchical canonicalization applies to special or empty protocols
            // and opaque canonicalization to all others.
            auto r = (url::is_special_scheme(protocol) || protocol.empty()) ? canonicalize_pathname(pathname)
                                                                              : canonicalize_opaque_pathname(pathname);
            if (!r) return std::unexpected(r.error());
            result.pathname = *r;
        }
    }
    if (init.search) {
        std::string v = *init.search;
        // At most one leading '?' is removed; the hash below is handled the same way with '#'.
        if (!v.empty() && v[0] == '?') v.erase(0, 1);
        if (auto r = apply(result.search, pattern ? Result<std::string>(v) : canonicalize_search(v)); !r)
            return std::unexpected(r.error());
    }
    if (init.hash) {
        std::string v = *init.hash;
        if (!v.empty() && v[0] == '#') v.erase(0, 1);
        if (auto r = apply(result.hash, pattern ? Result<std::string>(v) : canonicalize_hash(v)); !r)
            return std::unexpected(r.error());
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_is_ipv6(std::string_view s) {
    // The check uses the first two code points: an IPv6 hostname pattern starts with '[', or with
    // '{' or '\' followed by '['.
    auto cps = uni::to_code_points(s);
    if (cps.size() < 2) return false;
    return cps[0] == '[' || ((cps[0] == '{' || cps[0] == '\\') && cps[1] == '[');
}

}  // namespace quenmar::urlpattern
