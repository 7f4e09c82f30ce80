#pragma once
// Loopback servers for the probe tests: an HTTPS server whose answers a test scripts per request,
// a recording CONNECT proxy, and a port that accepts connections but never reads them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenmar::testing {

struct SeenRequest {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string alpn_offer;   // the client's ALPN list in wire form ("\x08http/1.1")
    std::string tls_version;  // "TLSv1.3"
};

struct Reply {
    std::string head;            // the whole response head, CRLFs included
    bool never_answer = false;   // read the request, then stay silent
    bool endless_body = false;   // after the head, keep sending body bytes
};

class Listener {
public:
    explicit Listener(const char* address = "127.0.0.1");  // on a free port, listening
    ~Listener();
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class TlsServer {
public:
    TlsServer(const std::string& cert_pem_file, const std::string& key_pem_file,
              std::function<Reply(const SeenRequest&)> answer, const char* address = "127.0.0.1");
    ~TlsServer();
    std::uint16_t port() const { return listener_.port(); }
    std::vector<SeenRequest> requests() const;
private:
    void accept_loop();
    void serve(int fd);
    Listener listener_;
    void* ctx_ = nullptr;  // SSL_CTX
    std::function<Reply(const SeenRequest&)> answer_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> connections_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

// Answers CONNECT by connecting to 127.0.0.1 on the requested port, whatever the host, and relays.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    std::uint16_t port() const { return listener_.port(); }
    std::vector<std::string> request_lines() const;  // "CONNECT app.quenmar.com:443 HTTP/1.1"
private:
    void accept_loop();
    void serve(int fd);
    Listener listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread> connections_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

// A port nobody listens on: connections to it are refused.
std::uint16_t refused_port();

}  // namespace quenmar::testing
