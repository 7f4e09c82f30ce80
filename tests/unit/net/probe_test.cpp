// The probe against loopback HTTPS servers that use the test-only certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "net/probe.hpp"
#include "support/test_servers.hpp"
#include "support/files.hpp"

namespace {

using namespace std::chrono_literals;
using quenmar::net::portal_reachable;
using quenmar::net::ProbeSettings;
using quenmar::testing::ConnectProxy;
using quenmar::testing::Listener;
using quenmar::testing::Reply;
using quenmar::testing::SeenRequest;
using quenmar::testing::TlsServer;

const std::string tls_dir = QUENMAR_SOURCE_DIR "/tests/fixtures/tls/";

using quenmar::testing::read_file;

const std::string test_ca = read_file(tls_dir + "test-ca.pem");
const std::string other_ca = read_file(tls_dir + "other-ca.pem");

ProbeSettings settings_with(const std::string& anchors, std::map<std::string, std::string> env = {},
                            std::chrono::milliseconds limit = 5000ms) {
    return ProbeSettings{anchors,
                         [env = std::move(env)](const char* name) -> std::optional<std::string> {
                             auto it = env.find(name);
                             if (it == env.end()) return std::nullopt;
                             return it->second;
                         },
                         limit};
}

Reply status(int code, const std::string& extra = "") {
    return Reply{"HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n" + extra + "\r\n"};
}

// /status/N answers N; /chain/N redirects N times before a 200; /redirect/N answers N with a
// Location to /status/200; /silent never answers; /endless sends a body that never ends.
Reply portal(const SeenRequest& r) {
    auto number = [&](std::string_view prefix) { return std::atoi(r.target.substr(prefix.size()).c_str()); };
    if (r.target.starts_with("/status/")) return status(number("/status/"));
    if (r.target.starts_with("/chain/")) {
        int left = number("/chain/");
        return left == 0 ? status(200) : status(302, "Location: /chain/" + std::to_string(left - 1) + "\r\n");
    }
    if (r.target.starts_with("/redirect/")) return status(number("/redirect/"), "Location: /status/200\r\n");
    if (r.target == "/silent") return Reply{"", true};
    if (r.target == "/endless") return Reply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false, true};
    return status(404);
}

class ProbeTest : public ::testing::Test {
protected:
    TlsServer server{tls_dir + "server.pem", tls_dir + "server.key", portal};
    std::string at(const std::string& path) const { return "https://localhost:" + std::to_string(server.port()) + path; }
};

TEST_F(ProbeTest, SuccessStatusesOnlyCountAsReachable) {
    const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {299, true},  {300, false}, {304, false},
                                          {404, false}, {500, false}, {503, false}};
    for (auto [code, expected] : cases)
        EXPECT_EQ(portal_reachable(at("/status/" + std::to_string(code)), settings_with(test_ca)), expected) << code;
}

TEST_F(ProbeTest, SendsOnlyAcceptAndHostOverHttp11) {
    ASSERT_TRUE(portal_reachable(at("/status/204"), settings_with(test_ca)));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/status/204");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen[0].headers, (Headers{{"Host", "localhost:" + std::to_string(server.port())}, {"Accept", "*/*"}}));
    EXPECT_EQ(seen[0].alpn_offer, std::string("\x08http/1.1"));
    EXPECT_TRUE(seen[0].tls_version == "TLSv1.3" || seen[0].tls_version == "TLSv1.2") << seen[0].tls_version;
}

TEST_F(ProbeTest, FollowsAtMostTenRedirects) {
    EXPECT_TRUE(portal_reachable(at("/chain/10"), settings_with(test_ca)));
    EXPECT_EQ(server.requests().size(), 11u);
    EXPECT_FALSE(portal_reachable(at("/chain/11"), settings_with(test_ca)));
    EXPECT_EQ(server.requests().size(), 11u + 11u);  // the eleventh Location is never requested
}

TEST_F(ProbeTest, FollowsEveryRedirectStatusWithGet) {
    for (int code : {301, 302, 303, 307, 308}) {
        EXPECT_TRUE(portal_reachable(at("/redirect/" + std::to_string(code)), settings_with(test_ca))) << code;
        auto seen = server.requests();
        EXPECT_EQ(seen.back().target, "/status/200");
        EXPECT_EQ(seen.back().method, "GET");
    }
    // Other 3xx answers are final, Location or not; so is a redirect status without a Location.
    EXPECT_FALSE(portal_reachable(at("/redirect/300"), settings_with(test_ca)));
    EXPECT_FALSE(portal_reachable(at("/redirect/304"), settings_with(test_ca)));
    EXPECT_FALSE(portal_reachable(at("/status/302"), settings_with(test_ca)));
}

TEST_F(ProbeTest, RedirectToAnotherServerIsFollowed) {
    TlsServer other(tls_dir + "server.pem", tls_dir + "server.key",
                    [](const SeenRequest&) { return status(204); });
    TlsServer first(tls_dir + "server.pem", tls_dir + "server.key", [&](const SeenRequest&) {
        return status(307, "Location: https://127.0.0.1:" + std::to_string(other.port()) + "/signin\r\n");
    });
    EXPECT_TRUE(portal_reachable("https://localhost:" + std::to_string(first.port()) + "/up", settings_with(test_ca)));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/signin");
}

TEST_F(ProbeTest, NeverReadsTheBody) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(portal_reachable(at("/endless"), settings_with(test_ca)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ProbeTest, SilentServerGivesFalseAtTheLimit) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(portal_reachable(at("/silent"), settings_with(test_ca, {}, 1000ms)));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
}

TEST_F(ProbeTest, TheLimitCoversTheWholeRedirectChain) {
    // Each hop is quick, but the limit is one for the whole exchange.
    TlsServer slow(tls_dir + "server.pem", tls_dir + "server.key", [&](const SeenRequest& r) {
        std::this_thread::sleep_for(300ms);
        int left = std::atoi(r.target.substr(1).c_str());
        return left == 0 ? status(200) : status(302, "Location: /" + std::to_string(left - 1) + "\r\n");
    });
    const std::string base = "https://localhost:" + std::to_string(slow.port());
    EXPECT_TRUE(portal_reachable(base + "/1", settings_with(test_ca, {}, 1500ms)));
    EXPECT_FALSE(portal_reachable(base + "/5", settings_with(test_ca, {}, 1500ms)));
}

TEST_F(ProbeTest, TrustsOnlyTheGivenAnchors) {
    TlsServer foreign(tls_dir + "other-server.pem", tls_dir + "other-server.key", portal);
    const std::string address = "https://localhost:" + std::to_string(foreign.port()) + "/status/200";
    // The system's bundle variables point at the foreign CA; the probe must not look at them.
    ::setenv("SSL_CERT_FILE", (tls_dir + "other-ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", tls_dir.c_str(), 1);
    EXPECT_FALSE(portal_reachable(address, settings_with(test_ca)));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    EXPECT_TRUE(portal_reachable(address, settings_with(other_ca)));
    EXPECT_FALSE(portal_reachable(address, settings_with("")));
}

TEST_F(ProbeTest, ChecksTheHostName) {
    // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
    TlsServer misnamed(tls_dir + "server.pem", tls_dir + "server.key", portal, "127.0.0.2");
    EXPECT_TRUE(portal_reachable("https://127.0.0.1:" + std::to_string(server.port()) + "/status/200", settings_with(test_ca)));
    EXPECT_FALSE(portal_reachable("https://127.0.0.2:" + std::to_string(misnamed.port()) + "/status/200", settings_with(test_ca)));
    EXPECT_EQ(misnamed.requests().size(), 0u);
}

TEST(Probe, UnusableAddressesAreFalse) {
    for (const char* address : {"", "not a url", "https://", "mailto:ops@quenmar.com", "file:///etc/passwd",
                                "ftp://localhost/up", "shell://localhost/offline.html"})
        EXPECT_FALSE(portal_reachable(address, settings_with(test_ca))) << address;
}

TEST(Probe, RefusedConnectionFailsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(portal_reachable("https://127.0.0.1:" + std::to_string(quenmar::testing::refused_port()) + "/up",
                                  settings_with(test_ca)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Probe, ServerThatNeverHandshakesGivesFalseAtTheLimit) {
    Listener backlog_only;  // the kernel completes the TCP handshake; nobody ever reads
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(portal_reachable("https://127.0.0.1:" + std::to_string(backlog_only.port()) + "/up",
                                  settings_with(test_ca, {}, 800ms)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ProbeTest, GoesThroughTheHttpsProxy) {
    ConnectProxy proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The portal's real name: only the proxy can reach it, so a direct attempt could not succeed.
    const std::string address = "https://app.quenmar.com:" + std::to_string(server.port()) + "/status/204";
    EXPECT_TRUE(portal_reachable(address, settings_with(test_ca, {{"HTTPS_PROXY", proxy_url}})));
    ASSERT_EQ(proxy.request_lines().size(), 1u);
    EXPECT_EQ(proxy.request_lines()[0], "CONNECT app.quenmar.com:" + std::to_string(server.port()) + " HTTP/1.1");
    // Inside the tunnel the request is the same as without a proxy.
    EXPECT_EQ(server.requests().back().headers.size(), 2u);
}

TEST_F(ProbeTest, ProxyVariablesApplyPerRequest) {
    ConnectProxy proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_TRUE(portal_reachable(at("/status/200"),
                                 settings_with(test_ca, {{"HTTPS_PROXY", proxy_url}, {"REQUEST_METHOD", "GET"}})));
    EXPECT_TRUE(portal_reachable(at("/status/200"), settings_with(test_ca, {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "localhost"}})));
    EXPECT_TRUE(portal_reachable(at("/status/200"), settings_with(test_ca, {{"HTTP_PROXY", proxy_url}})));
    EXPECT_TRUE(proxy.request_lines().empty());
    EXPECT_EQ(server.requests().size(), 3u);
    // curl's own reading of the variables stays out of the way: a proxy that is not ours is not used.
    ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
    EXPECT_TRUE(portal_reachable(at("/status/200"), settings_with(test_ca)));
    ::unsetenv("HTTPS_PROXY");
    EXPECT_TRUE(proxy.request_lines().empty());
}

TEST(Probe, DefaultSettingsCarryTheCompiledInBundle) {
    auto settings = quenmar::net::default_probe_settings();
    EXPECT_EQ(settings.trust_anchors, read_file(QUENMAR_PROBE_TRUST_BUNDLE));
    EXPECT_EQ(settings.limit, 5000ms);
    ::setenv("HTTPS_PROXY", "http://p:1", 1);
    EXPECT_EQ(settings.env("HTTPS_PROXY"), "http://p:1");
    ::unsetenv("HTTPS_PROXY");
    EXPECT_EQ(settings.env("HTTPS_PROXY"), std::nullopt);
}

}  // namespace
