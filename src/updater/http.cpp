#include "updater/http.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "common/format.hpp"
#include "common/text.hpp"
#include "net/head_line.hpp"

namespace quenmar::updater {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kTlsVersions = long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3);

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// One answer: its final head and, for a success, where its body goes.
struct Exchange {
    BodySink* sink = nullptr;
    long status = 0;
    std::optional<std::string> location;
    std::optional<std::uint64_t> length;
    bool head_complete = false;
    bool began = false;
    std::optional<Error> refused;  // the sink's error, or what went wrong inside a callback
};

std::optional<std::uint64_t> parse_length(std::string_view v) {
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

// Nothing may unwind through curl: an exception (an allocation that failed) becomes the transfer's
// error and stops it.
template <class F>
size_t guarded(Exchange* x, F&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        try {
            x->refused = Error{e.what()};
        } catch (...) {
        }
    } catch (...) {
    }
    if (!x->refused) x->refused.emplace();
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t length = size * count;
    return guarded(x, [&]() -> size_t {
        const net::HeadLine line = net::parse_head_line(std::string_view(data, length));
        using Kind = net::HeadLine::Kind;
        switch (line.kind) {
            case Kind::Status:
            case Kind::ShortStatus:
            case Kind::BadStatus:
                x->status = 0;
                x->location.reset();
                x->length.reset();
                x->head_complete = false;
                if (line.kind != Kind::Status) return 0;
                x->status = line.status;
                return length;
            case Kind::End:
                if (x->status >= 200 || x->status < 100) x->head_complete = true;  // 1xx: another head follows
                if (x->head_complete && is_success(x->status) && !x->began) {
                    x->began = true;
                    if (auto ok = x->sink->begin(x->length); !ok) {
                        x->refused = ok.error();
                        return 0;
                    }
                }
                return length;
            case Kind::Field:
                if (text::ascii_iequals(line.name, "location") && !x->location) x->location = std::string(line.value);
                if (text::ascii_iequals(line.name, "content-length") && !x->length) x->length = parse_length(line.value);
                return length;
            case Kind::Other: return length;
        }
        return length;
    });
}

// Hands the body of a success to the sink; any other body is not wanted, so the transfer stops there.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    return guarded(x, [&]() -> size_t {
        if (!is_success(x->status) || !x->began) return 0;
        if (auto ok = x->sink->write(std::string_view(data, size * count)); !ok) {
            x->refused = ok.error();
            return 0;
        }
        return size * count;
    });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    guarded(x, [&]() -> size_t {
        if (auto ok = x->sink->keep_going(); !ok) x->refused = ok.error();
        return 0;
    });
    return x->refused ? 1 : 0;  // non-zero stops the transfer
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_message(CURLcode rc, const char* errbuf) {
    return errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

TrustStore trust_store(const env::EnvLookup& env) {
    return TrustStore{env("SSL_CERT_FILE").value_or("/etc/ssl/certs/ca-certificates.crt"),
                      env("SSL_CERT_DIR").value_or("/etc/ssl/certs")};
}

Result<> StringSink::begin(std::optional<std::uint64_t> announced) {
    if (announced && *announced > limit_) return fail(too_long_);
    return {};
}

Result<> StringSink::write(std::string_view piece) {
    if (piece.size() > limit_ - text_.size()) return fail(too_long_);
    text_.append(piece);
    return {};
}

HttpResult http_get(const url::Url& address, std::string_view accept, BodySink& body, const HttpSettings& settings) {
    auto build_error = [](std::string what) {
        return std::unexpected(HttpFailure{HttpFailure::Kind::Build, "builder error: " + what});
    };
    global_init();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return build_error("cannot create a transfer handle");
    CURL* h = handle.get();

    const TrustStore store = trust_store(settings.env);
    const std::string accept_header = "Accept: " + std::string(accept);
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept_header.c_str()));
    if (!headers || !curl_slist_append(headers.get(), "Proxy-Connection:")) return build_error("out of memory");

    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode failed = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (failed == CURLE_OK) failed = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);  // followed below, so each hop gets its own proxy choice
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSLVERSION, kTlsVersions);
    set(CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, store.bundle_file.c_str());
    set(CURLOPT_CAPATH, store.folder.c_str());
    set(CURLOPT_PROXY_CAINFO, store.bundle_file.c_str());
    set(CURLOPT_PROXY_CAPATH, store.folder.c_str());
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    if (settings.stall_limit.count() > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit.count()));
    }
    if (failed != CURLE_OK) return build_error(curl_easy_strerror(failed));

    url::Url target = address;
    for (int redirects = 0;; ++redirects) {
        const std::string href = target.href(true);
        const std::string proxy = net::choose_proxy(target, settings.env).value_or("");
        Exchange x;
        x.sink = &body;
        errbuf[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, href.c_str());
        // An empty proxy text is a direct connection and keeps curl from reading the environment
        // itself; the empty NOPROXY keeps its own no_proxy rules out of it.
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        const CURLcode rc = curl_easy_perform(h);
        if (x.refused)
            return std::unexpected(HttpFailure{HttpFailure::Kind::Body,
                                               x.refused->message.empty() ? "out of memory" : x.refused->message});
        if (!x.head_complete)
            return std::unexpected(HttpFailure{
                HttpFailure::Kind::NoResponse,
                quenmar::format("error sending request for url ({}): {}", href, curl_message(rc, errbuf))});
        if (is_redirect(x.status) && x.location) {
            auto next = url::parse(*x.location, &target);
            if (next && (next->scheme == "http" || next->scheme == "https")) {
                if (redirects == kMaxRedirects)
                    return std::unexpected(HttpFailure{
                        HttpFailure::Kind::NoResponse,
                        quenmar::format("error following redirect for url ({}): too many redirects", href)});
                target = std::move(*next);
                continue;
            }
        }
        if (is_success(x.status) && rc != CURLE_OK)
            return std::unexpected(HttpFailure{HttpFailure::Kind::Body, quenmar::format("error reading response body: {}",
                                                                                       curl_message(rc, errbuf))});
        if (is_success(x.status) && !x.began)
            if (auto ok = body.begin(x.length); !ok)
                return std::unexpected(HttpFailure{HttpFailure::Kind::Body, ok.error().message});
        return HttpResponse{x.status};
    }
}

HttpGet http_client(HttpSettings settings) {
    return [settings = std::move(settings)](const url::Url& address, std::string_view accept, BodySink& body) {
        return http_get(address, accept, body, settings);
    };
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace quenmar::updater
