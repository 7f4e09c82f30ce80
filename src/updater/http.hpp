#pragma once
// The update client: one GET over TLS with a fresh curl handle per request. Certificates are checked
// against the system store (SSL_CERT_FILE / SSL_CERT_DIR, else Debian's bundle and folder) and the
// host name; proxies come from the environment as for the portal probe; redirects are followed, at
// most ten, each hop with its own proxy choice. Nothing here touches GTK.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "net/probe.hpp"
#include "url/url.hpp"

namespace quenmar::updater {

struct HttpFailure {
    enum class Kind {
        Build,       // the client could not be set up
        NoResponse,  // no answer head arrived (name, connection, TLS, proxy, redirects)
        Body,        // the head of a success answer came, its body did not
    };
    Kind kind;
    std::string message;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // only for 2xx answers
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;
// What the check and the download need of the client; tests put a table behind it.
using HttpGet = std::function<HttpResult(const url::Url& address, std::string_view accept)>;

struct HttpSettings {
    net::EnvLookup env;      // proxy variables, SSL_CERT_FILE, SSL_CERT_DIR; only read
    std::string user_agent;
    // A transfer that moves no byte for this long fails; zero: wait for ever.
    std::chrono::seconds stall_limit{300};
};

struct TrustStore {
    std::string bundle_file, folder;
};
// SSL_CERT_FILE and SSL_CERT_DIR, or "/etc/ssl/certs/ca-certificates.crt" and "/etc/ssl/certs" when
// unset. The environment is left as it is.
TrustStore trust_store(const net::EnvLookup& env);

HttpResult http_get(const url::Url& address, std::string_view accept, const HttpSettings& settings);
// http_get with the settings bound.
HttpGet http_client(HttpSettings settings);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace quenmar::updater
