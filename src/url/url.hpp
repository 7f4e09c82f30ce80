#pragma once
// WHATWG URL parsing and serialization. Every URL this program looks at goes through parse();
// the record and its getters behave like the web's URL object so that page-side and native-side
// views of an address agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace quenmar::url {

// The parsed URL record. Strings hold UTF-8; after parsing they are ASCII except where
// the source allowed otherwise (never, in practice: the parser percent-encodes).
struct Url {
    std::string scheme;  // lowercase, without ':'
    std::string username, password;
    // Serialized host: a domain ("example.com"), an IPv4 address in dotted form, an IPv6
    // address in brackets ("[::1]"), an opaque host, or "" (empty host). nullopt = null host.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    std::vector<std::string> path;      // path segments; when opaque_path, path[0] is the whole path
    bool opaque_path = false;
    std::optional<std::string> query, fragment;  // without '?' / '#'

    bool operator==(const Url&) const = default;

    // URL serializer; exclude_fragment leaves out "#...".
    std::string href(bool exclude_fragment = false) const;
    // ASCII serialization of the URL's origin: "https://example.com:8443", or "null" when opaque.
    std::string origin() const;

    // Getters of the web's URL object.
    std::string protocol() const;     // "https:"
    std::string host_port() const;    // the "host" getter: hostname plus ":port" when a port is set
    std::string hostname() const;     // host or ""
    std::string port_string() const;  // "" when no port
    std::string pathname() const;     // "/a/b", or the opaque path
    std::string search() const;       // "" or "?q"
    std::string hash() const;         // "" or "#f"

    bool special() const;  // scheme is one of ftp, file, http, https, ws, wss
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    bool cannot_have_username_password_port() const;

    // Setters of the web's URL object. Like the web's, they ignore input they cannot apply.
    Result<void> set_href(std::string_view value);  // fails (and keeps the URL) when value does not parse
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);
};

// Basic URL parser, without a state override. The error message says why the input was rejected.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses base first, then input against it.
Result<Url> parse(std::string_view input, std::string_view base);

// States of the basic URL parser, usable as a state override (the setters and URL Pattern's
// canonicalization use them).
enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Hostname, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// Basic URL parser with a state override, modifying url in place. Returns an error on failure;
// a state override that just stops early (as the standard's "return" without failure) succeeds.
Result<void> parse_with_override(std::string_view input, Url& url, State state_override);

// Percent-encode sets.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
bool in_encode_set(char32_t code_point, EncodeSet set);
// UTF-8 percent-encode every code point of input that is in set. space_as_plus: for form encoding.
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);

// Percent-decode: the resulting bytes, which may be invalid UTF-8.
std::string percent_decode_to_string(std::string_view input);
// Percent-decode, then UTF-8 decode without BOM, invalid sequences becoming U+FFFD.
std::string percent_decode_utf8_lossy(std::string_view input);
// UTF-8 decode without BOM: invalid byte sequences become U+FFFD.

// application/x-www-form-urlencoded parser: name/value pairs, '+' as space, UTF-8 with U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
// application/x-www-form-urlencoded serializer.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Domain to ASCII (UTS #46 through ICU). domain is UTF-8, already percent-decoded.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Host parser: returns the serialized host (see Url::host). is_opaque parses an opaque host.
Result<std::string> parse_host(std::string_view input, bool is_opaque = false);

// Default port of a special scheme, or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace quenmar::url
