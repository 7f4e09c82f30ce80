/*
 * Shared libcurl plumbing for both clients: a handle factory that runs the process-wide global
 * initialisation once, the redirect statuses they follow by hand, the option set every transfer
 * applies through CurlOptions, each hop's address and proxy, and the error text.
 */
#include "net/curl.hpp"

#include <mutex>

namespace quenmar::net {

CurlEasy curl_easy() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until curl_global_init has finished, so no
    // handle is created before global setup.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlEasy(curl_easy_init());
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void set_transfer_options(CurlOptions& options) {
    // Both bounds travel in one value: the TLS 1.2 minimum ORed with the TLS 1.3 maximum.
    constexpr long tls_versions = long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_HTTPGET, 1L);
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    options.set(CURLOPT_SSLVERSION, tls_versions);
    options.set(CURLOPT_PROXY_SSLVERSION, tls_versions);
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    options.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void set_hop(CURL* handle, const std::string& address, const std::string& proxy) {
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}

std::string curl_error_text(CURLcode code, const char* error_buffer) {
    // An empty buffer means curl wrote no detail for this failure, so the generic text for the
    // code is used instead.
    return error_buffer && *error_buffer ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace quenmar::net
