/*
 * Runs loopback servers on background threads for the probe tests. A Listener binds a free port.
 * TlsServer and ConnectProxy each accept on an acceptor thread and hand every connection to a
 * thread of its own. TlsServer completes a TLS handshake, reads one request head, records it and
 * answers as the test's callback scripts. ConnectProxy records each request line and, for CONNECT,
 * relays bytes between the client and a loopback port. Every wait polls briefly and checks a stop
 * flag, so each destructor sets the flag and then joins the acceptor before the connection
 * threads.
 */
#include "support/test_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quenmar::testing {

namespace {

// Poll interval in milliseconds, also used as the socket send and receive timeout in
// TlsServer::serve, so a blocking call notices the stop flag within about 50 ms.
constexpr int poll_ms = 50;

// Waits until fd is readable or stop is set; true when readable.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
    // stop is checked before each 50 ms poll; a timeout loops again, EINTR retries, and any other
    // poll failure ends the wait as not readable.
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, poll_ms);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

// Splits the request line at its first and last space, so "GET /a b HTTP/1.1" gives method "GET",
// target "/a b" and version "HTTP/1.1". Each header line is split at its first colon and leading
// spaces are removed from the value, so "Host:  x" gives ("Host", "x").
SeenRequest parse_head(const std::string& head) {
    SeenRequest r;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto s1 = first.find(' '), s2 = first.rfind(' ');
    r.method = first.substr(0, s1);
    r.target = first.substr(s1 + 1, s2 - s1 - 1);
    r.version = first.substr(s2 + 1);
    // The + 2 skips the CRLF that ends the request line.
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // An empty line (end == pos) closes the head; running out of CRLFs also ends the loop.
        if (end == std::string::npos || end == pos) break;
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
        pos = end + 2;
    }
    return r;
}

int alpn_select(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
    // The app data is the SeenRequest that serve attached before the handshake, so the client's
    // offer lands in that connection's record.
    auto* seen = static_cast<SeenRequest*>(SSL_get_app_data(ssl));
    seen->alpn_offer.assign(reinterpret_cast<const char*>(in), inlen);
    // ALPN wire form is a length byte (8) followed by "http/1.1"; sizeof ours - 1 drops the
    // literal's terminating NUL.
    static const unsigned char ours[] = "\x08http/1.1";
    unsigned char* chosen = nullptr;
    // Only http/1.1 is chosen. When the client does not offer it, NOACK lets the handshake go on
    // without ALPN instead of failing.
    if (SSL_select_next_proto(&chosen, outlen, ours, sizeof ours - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Listener::Listener(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint16_t refused_port() {
    Listener l;
    return l.port();  // closed again on return: nothing listens there any more
}

// One SSL_CTX holding the certificate chain and PEM key is shared by every connection; a failure
// to load either one throws before any thread starts.
TlsServer::TlsServer(const std::string& cert, const std::string& key, std::function<Reply(const SeenRequest&)> answer,
                     const char* address)
    : listener_(address), answer_(std::move(answer)) {
    ::signal(SIGPIPE, SIG_IGN);  // writes to a probe that has already given up; the program ignores it too
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test certificate");
    SSL_CTX_set_alpn_select_cb(ctx, alpn_select, nullptr);
    ctx_ = ctx;
    // The acceptor starts last, so its connection threads see ctx_ and answer_ already set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: the acceptor is the only thread that appends to connections_, so it is joined
// before that vector is walked. The context is freed only once no connection thread can still use
// it.
TlsServer::~TlsServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<SeenRequest> TlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TlsServer::accept_loop() {
    while (wait_readable(listener_.fd(), stopping_)) {
        // A failed accept is skipped. Each accepted socket gets a thread, which is kept until the
        // destructor joins it.
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsServer::serve(int fd) {
    // Short receive timeouts keep every blocking call able to notice the end of the test.
    timeval tv{0, poll_ms * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SeenRequest seen;
    // This must happen before SSL_accept, because alpn_select writes the client's offer into seen
    // during the handshake.
    SSL_set_app_data(ssl, &seen);
    SSL_set_fd(ssl, fd);
    // WANT_READ or WANT_WRITE, or a syscall that timed out under SO_RCVTIMEO/SO_SNDTIMEO (EAGAIN)
    // or was interrupted, is retried until the server stops. Any other error ends the connection.
    auto retryable = [&](int rc) {
        int e = SSL_get_error(ssl, rc);
        return !stopping_ && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                              (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR)));
    };
    int rc;
    while ((rc = SSL_accept(ssl)) != 1) {
        if (!retryable(rc)) goto done;
    }
    {
        seen.tls_version = SSL_get_version(ssl);
        std::string head;
        char buf[4096];
        // Reads until the blank line. Bytes after it, such as a body, are dropped by the resize
        // below.
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) head.append(buf, n);
            else if (!retryable(n)) goto done;
        }
        head.resize(head.find("\r\n\r\n") + 4);
        // parse_head builds a fresh record, so the ALPN offer and TLS version captured during the
        // handshake are copied into it.
        SeenRequest parsed = parse_head(head);
        parsed.alpn_offer = seen.alpn_offer;
        parsed.tls_version = seen.tls_version;
        // The callback runs outside the lock; the request is recorded before any reply bytes are
        // sent.
        Reply reply = answer_(parsed);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(parsed);
        }
        // Keeps the connection open and silent until the server stops, for timeout tests.
        if (reply.never_answer) {
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
            goto done;
        }
        // Loops over partial writes; it returns false once an error is not retryable.
        auto send_all = [&](const std::string& data) {
            std::size_t off = 0;
            while (off < data.size()) {
                int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
                if (n > 0) off += n;
                else if (!retryable(n)) return false;
            }
            return true;
        };
        if (!send_all(reply.head)) goto done;
        // Sends 16 KiB chunks of 'x' until the server stops or the client stops reading.
        if (reply.endless_body) {
            const std::string chunk(16384, 'x');
            while (!stopping_ && send_all(chunk)) {
            }
            goto done;
        }
        // On the normal path the head is the whole reply, so any body must be part of reply.head.
        // close_notify then ends the stream.
        SSL_shutdown(ssl);
    }
done:
    SSL_free(ssl);
    ::close(fd);
}

// SIGPIPE is ignored because the relay writes to peers that may already have closed.
ConnectProxy::ConnectProxy() {
    ::signal(SIGPIPE, SIG_IGN);
    acceptor_ = std::thread([this] { accept_loop(); }); }

// Same order as TlsServer's destructor: stop, join the acceptor (the only writer of connections_),
// then join each connection.
ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
}

std::vector<std::string> ConnectProxy::request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void ConnectProxy::accept_loop() {
    while (wait_readable(listener_.fd(), stopping_)) {
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ConnectProxy::serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Gives up, closing the client, when the server stops or the client hangs up before
        // finishing the head.
        if (!wait_readable(client, stopping_)) {
            ::close(client);
            return;
        }
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
            ::close(client);
            return;
        }
        head.append(buf, n);
    }
    // Only the first line is recorded, whatever the method.
    std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // "CONNECT host:port HTTP/1.1"
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
        // The authority is the text between "CONNECT " and the next space, and the port is what
        // follows its last colon. "CONNECT host:443 HTTP/1.1" gives "host:443" and then 443; the
        // host is ignored.
        auto authority = line.substr(8, line.find(' ', 8) - 8);
        int port = std::atoi(authority.substr(authority.rfind(':') + 1).c_str());
        upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            upstream = -1;
        }
    }
    // 200 only when the loopback connect succeeded. Otherwise 502 with an empty body, after which
    // both sockets are closed.
    const std::string answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                             : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    if (::write(client, answer.data(), answer.size()) < 0 || upstream < 0) {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        return;
    }
    // Anything the client sent after the head belongs to the tunnel.
    std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    // These are bytes the client sent in the same read as the head, forwarded before relaying
    // starts.
    if (!rest.empty() && ::write(upstream, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) {
        ::close(upstream);
        ::close(client);
        return;
    }
    // Each ready side is read and written to the other. POLLHUP and POLLERR also trigger a read,
    // so a closed peer shows up as got <= 0. EOF, an error or a short write ends the tunnel for
    // both sides.
    while (!stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        int n = ::poll(p, 2, poll_ms);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            if (got <= 0 || ::write(p[1 - i].fd, buf, got) != got) closed = true;
        }
        if (closed) break;
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace quenmar::testing
