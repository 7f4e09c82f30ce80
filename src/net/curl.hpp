#pragma once
// What the shell's two libcurl clients (the portal probe and the update client) do alike: the
// handle's owners, the one global initialisation, the options every transfer sets, one hop's
// address and proxy, and the error text.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace quenmar::net {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// curl_global_init, once per process; then a new handle (null when curl cannot make one).
CurlEasy curl_easy();

inline constexpr int kMaxRedirects = 10;
bool is_redirect_status(long status);

// Sets options on a handle and keeps the first failure: the later calls are then skipped.
class CurlOptions {
public:
    explicit CurlOptions(CURL* handle) : handle_(handle) {}
    template <class T>
    void set(CURLoption option, T value) {
        if (failed_ == CURLE_OK) failed_ = curl_easy_setopt(handle_, option, value);
    }
    CURLcode failed() const { return failed_; }

private:
    CURL* handle_;
    CURLcode failed_ = CURLE_OK;
};

// The options both clients set: no signals, http and https only, a plain GET, redirects left to
// the caller (so each hop gets its own proxy choice), HTTP/1.1, TLS 1.2 to 1.3 with the peer and
// its name checked, for the server and for a TLS proxy alike, and no CONNECT answer handed to the
// header callback.
void set_transfer_options(CurlOptions& options);

// One hop: the address and the proxy. An empty proxy text means a direct connection and keeps curl
// from reading the environment itself; the empty NOPROXY keeps its own no_proxy rules out of it.
void set_hop(CURL* handle, const std::string& address, const std::string& proxy);

// The error buffer's text when curl wrote one, else the code's own text.
std::string curl_error_text(CURLcode code, const char* error_buffer);

}  // namespace quenmar::net
