#pragma once
// The update client: one GET over TLS with a fresh curl handle per request. Certificates are checked
// against the system store (SSL_CERT_FILE / SSL_CERT_DIR, else Debian's bundle and folder) and the
// host name; proxies come from the environment as for the portal probe; redirects are followed, at
// most ten, each hop with its own proxy choice. A success answer's body goes to a sink piece by
// piece as it arrives; the client never holds it whole. Nothing here touches GTK.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

#include "net/probe.hpp"
#include "url/url.hpp"

namespace quenmar::updater {

struct HttpFailure {
    enum class Kind {
        Build,       // the client could not be set up
        NoResponse,  // no answer head arrived (name, connection, TLS, proxy, redirects)
        Body,        // the head of a success answer came, its body did not (or the sink refused it)
    };
    Kind kind;
    std::string message;
};

struct HttpResponse {
    long status = 0;
};

// Takes the body of a success (2xx) answer. An error of the sink ends the transfer at once and is
// the request's failure (kind Body, the sink's text as it is).
class BodySink {
public:
    virtual ~BodySink() = default;
    // The success answer's head has come, with its Content-Length when it announced one.
    virtual Result<> begin(std::optional<std::uint64_t> announced) = 0;
    virtual Result<> write(std::string_view piece) = 0;
    // Asked about once a second while the transfer runs, whether bytes come or not.
    virtual Result<> keep_going() { return {}; }
};

// The body in memory, up to `limit` bytes; a longer body (or a longer announced one) is refused
// with the text `too_long`.
class StringSink final : public BodySink {
public:
    StringSink(std::size_t limit, std::string too_long) : limit_(limit), too_long_(std::move(too_long)) {}
    Result<> begin(std::optional<std::uint64_t> announced) override;
    Result<> write(std::string_view piece) override;
    const std::string& text() const { return text_; }

private:
    std::size_t limit_;
    std::string too_long_;
    std::string text_;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;
// What the check and the download need of the client; tests put a table behind it.
using HttpGet = std::function<HttpResult(const url::Url& address, std::string_view accept, BodySink& body)>;

struct HttpSettings {
    env::EnvLookup env;      // proxy variables, SSL_CERT_FILE, SSL_CERT_DIR; only read
    std::string user_agent;
    // A transfer that moves no byte for this long fails; zero: wait for ever.
    std::chrono::seconds stall_limit{300};
};

struct TrustStore {
    std::string bundle_file, folder;
};
// SSL_CERT_FILE and SSL_CERT_DIR, or "/etc/ssl/certs/ca-certificates.crt" and "/etc/ssl/certs" when
// unset. The environment is left as it is.
TrustStore trust_store(const env::EnvLookup& env);

HttpResult http_get(const url::Url& address, std::string_view accept, BodySink& body, const HttpSettings& settings);
// http_get with the settings bound.
HttpGet http_client(HttpSettings settings);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace quenmar::updater
