#pragma once
// The portal probe: does the portal answer its health address with a success status right now?
// Every way of not getting one (bad address, DNS, proxy, TLS, time limit, redirects, status) is
// a plain false. Nothing here touches GTK; the probe blocks the thread that calls it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/env.hpp"

namespace quenmar::url { struct Url; }

namespace quenmar::net {

// The portal's health address ("/up") and start page ("/dashboard"), compiled in.
extern const std::string_view portal_health_url;
extern const std::string_view portal_start_url;

// The proxy a request for target goes through, taken from HTTP_PROXY / HTTPS_PROXY / ALL_PROXY /
// NO_PROXY (upper case first, then lower case), or nullopt for a direct connection. Never a proxy
// while REQUEST_METHOD is set: in a CGI context HTTP_PROXY may come from a request header.
// The result always carries a scheme ("http://proxy.lan:3128").
std::optional<std::string> choose_proxy(const url::Url& target, const env::EnvLookup& env);

struct ProbeSettings {
    std::string_view trust_anchors;          // PEM certificates; the only roots the probe trusts
    env::EnvLookup env;                           // where the proxy variables are read
    std::chrono::milliseconds limit{5000};   // from the start of the request to the response head
};
// The compiled-in roots, the process environment and the five-second limit.
ProbeSettings default_probe_settings();

// True when health_url answers with a status in 200..299, redirects followed. Never fails.
// Blocks the calling thread for at most the limit; name resolution runs on a thread of its own.
bool portal_reachable(const std::string& health_url);
bool portal_reachable(const std::string& health_url, const ProbeSettings& settings);

}  // namespace quenmar::net
