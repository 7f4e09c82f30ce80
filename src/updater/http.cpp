/*
 * Performs an HTTP GET with libcurl, following redirects itself one hop at a time, and streams
 * only the final success body into a BodySink. Each hop gets a fresh Exchange that the header,
 * body and progress callbacks share. The header callback keeps only the latest head, so 1xx and
 * redirect heads are dropped. The body callback refuses any body that is not a success. The
 * progress callback polls the sink's keep_going. Failures are sorted into build, no-response and
 * body kinds, and check_for_update uses the kind to decide whether to try the next endpoint.
 */
#include "updater/http.hpp"

#include <exception>
#include <optional>

#include "common/diagnostics.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "net/curl.hpp"
#include "net/head_line.hpp"

namespace quenmar::updater {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// One answer: its final head and, for a success, where its body goes.
struct Exchange {
    // Non-owning; points at the caller's sink for the duration of one hop.
    BodySink* sink = nullptr;
    long status = 0;
    std::optional<std::string> location;
    std::optional<std::uint64_t> length;
    // Becomes true when a head with a status outside 1xx has ended; if it is still false after the
    // transfer, no response arrived.
    bool head_complete = false;
    // Guards begin so the sink is told at most once per hop.
    bool began = false;
    std::optional<Error> refused;  // the sink's error, or what went wrong inside a callback
};

std::optional<std::uint64_t> parse_length(std::string_view v) {
    // More than 19 digits could overflow 64 bits, so such values count as unknown; nineteen nines
    // still fit. Signs, spaces and empty values are rejected too.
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
    } catch (...) {
        try {
            // The exception's text becomes the error when it has one.
            if (const char* what = exception_what(std::current_exception())) x->refused = Error{what};
        } catch (...) {
        }
    }
    // An empty Error still marks the refusal; http_get reports an empty message as out of memory.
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
                // A status line starts a new head, so fields from earlier heads are forgotten;
                // after a 100 Continue or a redirect, only the final head counts.
                x->status = 0;
                x->location.reset();
                x->length.reset();
                x->head_complete = false;
                // A short or malformed status line leaves status 0 and returns a count curl treats
                // as an error. refused stays empty and head_complete stays false, so http_get
                // reports no response.
                if (line.kind != Kind::Status) return 0;
                x->status = line.status;
                return length;
            case Kind::End:
                // Example: 200 completes the head, while 103 waits for the head that follows. A
                // status below 100, including 0, also completes it.
                if (x->status >= 200 || x->status < 100) x->head_complete = true;  // 1xx: another head follows
                // begin runs at the end of a success head, before any body byte, with the
                // announced length if one was parsed.
                if (x->head_complete && is_success(x->status) && !x->began) {
                    x->began = true;
                    if (auto ok = x->sink->begin(x->length); !ok) {
                        x->refused = ok.error();
                        return 0;
                    }
                }
                return length;
            case Kind::Field:
                // The first occurrence wins. A Content-Length that does not parse leaves length
                // empty, so a later one may still set it.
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
        // Redirect and error bodies are refused by returning 0. curl then ends with a write error,
        // which http_get ignores for statuses outside 2xx.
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
    // A refusal by keep_going is kept in refused, so http_get reports it as a body failure.
    return x->refused ? 1 : 0;  // non-zero stops the transfer
}

}  // namespace

TrustStore trust_store(const env::EnvLookup& env) {
    // These fixed paths are used when the variables are not set.
    return TrustStore{env("SSL_CERT_FILE").value_or("/etc/ssl/certs/ca-certificates.crt"),
                      env("SSL_CERT_DIR").value_or("/etc/ssl/certs")};
}

Result<> StringSink::begin(std::optional<std::uint64_t> announced) {
    // Makes the same limit check as write, but early, from the announced Content-Length.
    if (announced && *announced > limit_) return fail(too_long_);
    return {};
}

Result<> StringSink::write(std::string_view piece) {
    // Uses subtraction so nothing overflows, since text_ never exceeds limit_; for example, with
    // limit 10 and 8 bytes held, a 3-byte piece fails.
    if (piece.size() > limit_ - text_.size()) return fail(too_long_);
    text_.append(piece);
    return {};
}

HttpResult http_get(const url::Url& address, std::string_view accept, BodySink& body, const HttpSettings& settings) {
    auto build_error = [](std::string what) {
        return std::unexpected(HttpFailure{HttpFailure::Kind::Build, "builder error: " + what});
    };
    net::CurlEasy handle = net::curl_easy();
    if (!handle) return build_error("cannot create a transfer handle");
    CURL* h = handle.get();

    const TrustStore store = trust_store(settings.env);
    const std::string accept_header = "Accept: " + std::string(accept);
    net::CurlList headers(curl_slist_append(nullptr, accept_header.c_str()));
    // A header name with nothing after the colon tells curl to send no such header at all.
    if (!headers || !curl_slist_append(headers.get(), "Proxy-Connection:")) return build_error("out of memory");

    // errbuf lives for the whole call and is cleared before each hop, so text from a previous hop
    // is never reported.
    char errbuf[CURL_ERROR_SIZE] = {};
    net::CurlOptions options(h);
    auto set = [&](CURLoption option, auto value) { options.set(option, value); };
    net::set_transfer_options(options);
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_CAINFO, store.bundle_file.c_str());
    set(CURLOPT_CAPATH, store.folder.c_str());
    set(CURLOPT_PROXY_CAINFO, store.bundle_file.c_str());
    set(CURLOPT_PROXY_CAPATH, store.folder.c_str());
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    // Zero disables the stall limit; otherwise a rate below one byte per second for stall_limit
    // seconds aborts the transfer.
    if (settings.stall_limit.count() > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit.count()));
    }
    // A failure in setting any of the options above ends the call as a build error before any
    // request is made.
    if (options.failed() != CURLE_OK) return build_error(curl_easy_strerror(options.failed()));

    url::Url target = address;
    for (int redirects = 0;; ++redirects) {
        const std::string href = target.href(true);
        // The proxy is chosen per hop, so a redirect to another host may use a different proxy or
        // none.
        const std::string proxy = net::choose_proxy(target, settings.env).value_or("");
        // A fresh Exchange for each hop; the three callback data pointers are pointed at it before
        // perform.
        Exchange x;
        x.sink = &body;
        errbuf[0] = '\0';
        net::set_hop(h, href, proxy);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        const CURLcode rc = curl_easy_perform(h);
        // Refusals by the sink or a callback take precedence over curl's code, since they are what
        // stopped the transfer.
        if (x.refused)
            return std::unexpected(HttpFailure{HttpFailure::Kind::Body,
                                               x.refused->message.empty() ? "out of memory" : x.refused->message});
        // No completed head means the server never answered. This is the only kind that lets the
        // check move on to another endpoint.
        if (!x.head_complete)
            return std::unexpected(HttpFailure{
                HttpFailure::Kind::NoResponse,
                quenmar::format("error sending request for url ({}): {}", href, net::curl_error_text(rc, errbuf))});
        // Only http and https targets are followed. A redirect to anything else, or one without a
        // parsable Location, returns the 3xx status itself.
        if (net::is_redirect_status(x.status) && x.location) {
            auto next = url::parse(*x.location, &target);
            if (next && (next->scheme == "http" || next->scheme == "https")) {
                // Counts the hops already followed: once kMaxRedirects redirects have been
                // followed, the next one fails instead.
                if (redirects == net::kMaxRedirects)
                    return std::unexpected(HttpFailure{
                        HttpFailure::Kind::NoResponse,
                        quenmar::format("error following redirect for url ({}): too many redirects", href)});
                target = std::move(*next);
                continue;
            }
        }
        // A success whose body broke off mid-transfer is a body failure, even though its head was
        // fine.
        if (is_success(x.status) && rc != CURLE_OK)
            return std::unexpected(HttpFailure{HttpFailure::Kind::Body, quenmar::format("error reading response body: {}",
                                                                                       net::curl_error_text(rc, errbuf))});
        if (is_success(x.status) && !x.began)
            if (auto ok = body.begin(x.length); !ok)
                return std::unexpected(HttpFailure{HttpFailure::Kind::Body, ok.error().message});
        // Only the status is returned; the body is already in the sink.
        return HttpResponse{x.status};
    }
}

HttpGet http_client(HttpSettings settings) {
    // The client holds its own copy of the settings, moved in, so it can outlive the caller's
    // value.
    return [settings = std::move(settings)](const url::Url& address, std::string_view accept, BodySink& body) {
        return http_get(address, accept, body, settings);
    };
}

// Used in the download failure message; a code not listed gets a fixed placeholder instead of an
// empty phrase.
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
