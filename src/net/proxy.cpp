// Proxy choice for the probe, from the conventional environment variables.
#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "net/probe.hpp"
#include "url/url.hpp"
#include "common/text.hpp"

namespace quenmar::net {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first of NAME and name that is set and not empty.
std::optional<std::string> read_var(const env::EnvLookup& env, const char* upper) {
    if (auto value = env(upper); value && !value->empty()) return value;
    const std::string low = text::ascii_lower(upper);
    if (auto value = env(low.c_str()); value && !value->empty()) return value;
    return std::nullopt;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), with its bit count; nullopt when text is none.
struct Address {
    std::array<unsigned char, 16> bytes{};
    int bits = 0;
};
std::optional<Address> parse_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const std::string s(text);
    Address a;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
        a.bits = 128;
        return a;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        a.bytes[10] = a.bytes[11] = 0xff;
        std::memcpy(a.bytes.data() + 12, &v4, 4);
        a.bits = 32;
        return a;
    }
    return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    }
    return true;
}

// One NO_PROXY entry against the target's host: "*", an address, an address/prefix network, or a
// domain that also covers its subdomains (a leading "." or "*." changes nothing).
bool no_proxy_entry_matches(std::string_view entry, const std::string& host) {
    if (entry == "*") return true;
    auto host_address = parse_address(host);
    std::string_view net = entry;
    std::optional<int> prefix;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        int value = -1;
        auto digits = entry.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) return false;
        net = entry.substr(0, slash);
        prefix = value;
    }
    if (auto entry_address = parse_address(net)) {
        if (!host_address) return false;
        const int width = entry_address->bits;
        int bits = prefix.value_or(width);
        if (bits < 0 || bits > width) return false;
        if (width == 32) bits += 96;  // the mapped prefix
        if ((host_address->bits == 32) != (width == 32)) return false;
        return same_prefix(*entry_address, *host_address, bits);
    }
    if (prefix || host_address) return false;
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    else if (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.empty()) return false;
    return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                             host[host.size() - entry.size() - 1] == '.');
}

bool no_proxy_matches(std::string_view list, const std::string& host) {
    while (!list.empty()) {
        auto comma = list.find(',');
        auto entry = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (!entry.empty() && no_proxy_entry_matches(text::ascii_lower(entry), host)) return true;
    }
    return false;
}

// The proxy setting as a full proxy URL with an explicit port, or nullopt when it is not usable.
std::optional<std::string> normalize_proxy(std::string_view value) {
    std::string text(trim(value));
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
    const std::string& scheme = parsed->scheme;
    std::uint16_t port = 0;
    if (scheme == "http" || scheme == "https") {
        port = parsed->port.value_or(*url::default_port(scheme));
    } else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
        port = parsed->port.value_or(1080);
    } else {
        return std::nullopt;
    }
    std::string out = scheme + "://";
    if (parsed->includes_credentials()) {
        out += parsed->username;
        if (!parsed->password.empty()) out += ":" + parsed->password;
        out += "@";
    }
    out += *parsed->host + ":" + std::to_string(port);
    return out;
}

}  // namespace

std::optional<std::string> choose_proxy(const url::Url& target, const env::EnvLookup& env) {
    // In a CGI program HTTP_PROXY can be set by a client's "Proxy:" request header.
    if (env("REQUEST_METHOD")) return std::nullopt;
    if (!target.host || target.host->empty()) return std::nullopt;
    std::optional<std::string> value;
    if (target.scheme == "http") value = read_var(env, "HTTP_PROXY");
    else if (target.scheme == "https") value = read_var(env, "HTTPS_PROXY");
    else return std::nullopt;
    if (!value) value = read_var(env, "ALL_PROXY");
    if (!value) return std::nullopt;
    if (auto exceptions = read_var(env, "NO_PROXY"); exceptions && no_proxy_matches(*exceptions, *target.host))
        return std::nullopt;
    return normalize_proxy(*value);
}

}  // namespace quenmar::net
