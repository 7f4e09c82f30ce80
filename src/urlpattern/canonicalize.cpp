// Component values canonicalized through the URL parser (https://urlpattern.spec.whatwg.org/, "Canonicalization").
#include "urlpattern/internal.hpp"

#include "url/url.hpp"

namespace quenmar::urlpattern {

namespace {

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
url::Url dummy_url() {
    // The URL is parsed only on the first call, when the function-local static is initialized, and
    // each call returns its own copy by value. Callers may therefore change their copy without
    // affecting later calls. The dereference relies on this fixed string always parsing.
    static const url::Url dummy = *url::parse("https://dummy.invalid/");
    return dummy;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_protocol(std::string_view value) {
    // An empty value stays empty without going through the parser, as in every canonicalizer here.
    if (value.empty()) return std::string();
    auto r = url::parse(std::string(value) + "://dummy.invalid/");
    if (!r) return fail("invalid protocol \"" + std::string(value) + "\"");
    return r->scheme;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    // Userinfo is not parsed at all; it is only percent-encoded with the userinfo set, and the
    // password below is handled the same way.
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    // The hostname state overrides the host of a private copy of the dummy, and that host is read
    // back. If the parse succeeds but leaves no host, the result is "".
    url::Url dummy = dummy_url();
    if (!url::parse_with_override(value, dummy, url::State::Hostname))
        return fail("invalid hostname \"" + std::string(value) + "\"");
    return dummy.host.value_or("");
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    // No URL parsing happens here. Each byte must be a hex digit, '[', ']' or ':', and uppercase
    // letters are lowered by adding 32, e.g. "[::ABC]" gives "[::abc]". Empty input passes through
    // the loop untouched and returns "".
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // A fresh record, not the https dummy: only a given protocol may make a port the default one.
    url::Url dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!url::parse_with_override(value, dummy, url::State::Port))
        return fail("invalid port \"" + std::string(value) + "\"");
    return dummy.port_string();
}

// The port without a protocol, as the port component is compiled.
Result<std::string> canonicalize_port_only(std::string_view value) { return canonicalize_port(value, std::nullopt); }

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A value without a leading '/' gets "/-" prepended so the path-start state parses it as an
    // absolute path, and those two bytes are cut off afterwards. For example, "foo" is parsed as
    // "/-foo" and returns "foo".
    bool leading_slash = value[0] == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    url::Url dummy = dummy_url();
    // The dummy's path is cleared so the result holds only the segments parsed from the value.
    dummy.path.clear();
    if (!url::parse_with_override(modified, dummy, url::State::PathStart))
        return fail("invalid pathname \"" + std::string(value) + "\"");
    std::string result = dummy.pathname();
    // A ".." segment can take the "/-" away as well ("x/.." is "/"): then nothing is left.
    if (!leading_slash) result = result.size() > 2 ? result.substr(2) : std::string();
    return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    // A fresh record is marked opaque with a single empty segment, so the opaque-path state writes
    // into that segment and pathname() reads it back.
    dummy.opaque_path = true;
    dummy.path.assign(1, std::string());
    if (!url::parse_with_override(value, dummy, url::State::OpaquePath))
        return fail("invalid pathname \"" + std::string(value) + "\"");
    return dummy.pathname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // The query starts present but empty, so the result holds only what the query state adds for
    // the value. If the query ends up absent, the result is "".
    dummy.query = std::string();
    if (!url::parse_with_override(value, dummy, url::State::Query))
        return fail("invalid search \"" + std::string(value) + "\"");
    return dummy.query.value_or("");
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // The fragment is handled the same way as the query above: it starts present and empty, and an
    // absent fragment yields "".
    dummy.fragment = std::string();
    if (!url::parse_with_override(value, dummy, url::State::Fragment))
        return fail("invalid hash \"" + std::string(value) + "\"");
    return dummy.fragment.value_or("");
}

}  // namespace quenmar::urlpattern
