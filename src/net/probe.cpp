#include "net/probe.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>

#include "quenmar/build_config.hpp"
#include "url/url.hpp"
#include "common/text.hpp"
#include "net/curl.hpp"
#include "net/head_line.hpp"

namespace quenmar::embedded {
extern const unsigned char probe_trust_anchors[];
extern const std::size_t probe_trust_anchors_size;
}  // namespace quenmar::embedded

namespace quenmar::net {

constexpr std::string_view portal_health_url = build::portal_health_url;
constexpr std::string_view portal_start_url = build::portal_start_url;

ProbeSettings default_probe_settings() {
    return ProbeSettings{
        std::string_view(reinterpret_cast<const char*>(embedded::probe_trust_anchors),
                         embedded::probe_trust_anchors_size),
        env::process_env(),
        std::chrono::milliseconds(5000),
    };
}

namespace {

// The head of one response, filled by the header callback.
struct Head {
    long status = 0;
    std::optional<std::string> location;
    bool complete = false;
};

// Collects the status and Location of the final (non-1xx) head, then stops the transfer: the
// body is never read and the connection goes away with the handle.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* head = static_cast<Head*>(user);
    const size_t length = size * count;
    const HeadLine line = parse_head_line(std::string_view(data, length));
    switch (line.kind) {
        case HeadLine::Kind::Status:
        case HeadLine::Kind::ShortStatus:
            head->status = line.status;
            head->location.reset();
            return length;
        case HeadLine::Kind::BadStatus: return 0;
        case HeadLine::Kind::End:
            if (head->status >= 100 && head->status < 200) return length;  // interim answer; wait on
            head->complete = true;
            return 0;  // abort here
        case HeadLine::Kind::Field:
            if (text::ascii_iequals(line.name, "location") && !head->location) head->location = std::string(line.value);
            return length;
        case HeadLine::Kind::Other: return length;
    }
    return length;
}

size_t discard_body(char*, size_t, size_t, void*) { return 0; }

// One request on the probe's handle: the head of the answer, or nullopt for any failure.
std::optional<Head> fetch_head(CURL* curl, const url::Url& target, const ProbeSettings& settings,
                               std::chrono::milliseconds remaining) {
    const std::string address = target.href(true);
    const std::string proxy = choose_proxy(target, settings.env).value_or("");
    Head head;
    set_hop(curl, address, proxy);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // The header callback ends the transfer with a write error once the head is in; that is the
    // normal way out, so the result code says nothing here.
    curl_easy_perform(curl);
    if (head.complete) return head;
    return std::nullopt;
}

}  // namespace

bool portal_reachable(const std::string& health_url) { return portal_reachable(health_url, default_probe_settings()); }

bool portal_reachable(const std::string& health_url, const ProbeSettings& settings) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + settings.limit;

    auto target = url::parse(health_url);
    if (!target || !target->host || target->host->empty()) return false;
    if (target->scheme != "http" && target->scheme != "https") return false;

    CurlEasy curl = curl_easy();
    if (!curl) return false;
    CURL* h = curl.get();

    curl_blob anchors{const_cast<char*>(settings.trust_anchors.data()), settings.trust_anchors.size(),
                      CURL_BLOB_NOCOPY};
    // Header list: curl's own Accept "*/*" and Host stay; the forward-proxy hint goes.
    CurlList headers(curl_slist_append(nullptr, "Proxy-Connection:"));
    if (!headers) return false;

    CurlOptions options(h);
    auto set = [&](CURLoption option, auto value) { options.set(option, value); };
    set_transfer_options(options);
    // A lookup still hanging at the time limit is left to finish on its resolver thread, instead
    // of being waited for when the handle goes.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_SSL_ENABLE_ALPN, 1L);
    // Only the compiled-in roots: no bundle file, no certificate folder of the system.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &anchors);
    set(CURLOPT_PROXY_CAINFO_BLOB, &anchors);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &discard_body);
    if (options.failed() != CURLE_OK) return false;

    for (int redirects = 0;; ++redirects) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (remaining.count() <= 0) return false;
        auto head = fetch_head(h, *target, settings, remaining);
        if (!head) return false;
        if (is_redirect_status(head->status) && head->location) {
            auto next = url::parse(*head->location, &*target);
            if (next && next->host && !next->host->empty() && (next->scheme == "http" || next->scheme == "https")) {
                if (redirects == kMaxRedirects) return false;
                target = std::move(next);
                continue;
            }
        }
        // With redirects, the status of the last answer counts.
        return static_cast<std::uint16_t>(head->status - 200) <= 99;
    }
}

}  // namespace quenmar::net
