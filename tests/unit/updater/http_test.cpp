// The update client against loopback TLS servers with the test-only certificates.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <strings.h>

#include "support/temp_dir.hpp"
#include "support/test_servers.hpp"
#include "updater/check.hpp"
#include "updater/http.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::testing::ConnectProxy;
using quenmar::testing::Reply;
using quenmar::testing::SeenRequest;
using quenmar::testing::TempDir;
using quenmar::testing::TlsServer;

// Fixture directory with the test-only CA, the server certificate and key, and an unrelated CA.
const std::string tls = QUENMAR_SOURCE_DIR "/tests/fixtures/tls/";

// An environment lookup backed by a map the lambda owns. Absent names give std::nullopt, so the
// tests control every variable the client reads through it.
quenmar::env::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// By default trusts only the test CA, through SSL_CERT_FILE, with the updater's user agent and a
// 300 s duration.
HttpSettings settings(std::map<std::string, std::string> vars = {{"SSL_CERT_FILE", tls + "test-ca.pem"}}) {
    return HttpSettings{env_of(std::move(vars)), "quenmar-updater/0.1.4", std::chrono::seconds(300)};
}

// The body as the check keeps it: in memory, up to 1 MiB.
struct Answer {
    long status;
    std::string body;
};
// Runs http_get into a StringSink with a 1 MiB limit whose refusal message is too long, then pairs
// the status with the collected text.
std::expected<Answer, HttpFailure> get(const quenmar::url::Url& address, std::string_view accept,
                                       const HttpSettings& s) {
    StringSink sink(1 << 20, "too long");
    auto r = http_get(address, accept, sink, s);
    if (!r) return std::unexpected(r.error());
    return Answer{r->status, sink.text()};
}

// A raw HTTP/1.1 reply with a correct Content-Length and the reason X; extra headers must each end
// in CRLF. The download messages the tests expect name the standard reason for the code, not X.
Reply answer(int status, const std::string& body = "", const std::string& extra = "") {
    return Reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n" + extra + "\r\n" + body};
}

// /body answers 200 with a body; /status/N; /chain/N redirects N times; /cut promises more than it sends.
Reply routes(const SeenRequest& r) {
    // atoi of whatever follows the prefix, so /chain/10 gives 10.
    auto number = [&](std::string_view prefix) { return std::atoi(r.target.substr(prefix.size()).c_str()); };
    // 14 bytes including a NUL and 0xff, which shows the body is handled as bytes.
    if (r.target == "/body") return answer(200, std::string("paket\0baytlar\xff", 14));
    // Any status, with a body the tests expect to be dropped when the status is a failure.
    if (r.target.starts_with("/status/")) return answer(number("/status/"), "ignored body");
    if (r.target.starts_with("/chain/")) {
        int left = number("/chain/");
        // Each 302 points one step lower until /chain/0 answers 200, so /chain/N costs N + 1
        // requests.
        return left == 0 ? answer(200, "end") : answer(302, "", "Location: /chain/" + std::to_string(left - 1) + "\r\n");
    }
    // Promises 100 bytes, sends 3, then closes.
    if (r.target == "/cut") return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc"};
    // Used by the tests as a server that never answers.
    if (r.target == "/silent") return Reply{"", true};
    // No length, and used by the tests as a body without end.
    if (r.target == "/endless") return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, true};
    // Announces 1048577 bytes, one over the 1 MiB limits used here. The chunked route after it
    // sends one 20-byte chunk (14 in hex) under a Content-Length of 10.
    if (r.target == "/big-announced")
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\nConnection: close\r\n\r\n", false, true};
    // Chunked bodies are not bound by their Content-Length; the announced length still counts.
    if (r.target == "/longer-than-announced")
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     "14\r\n" + std::string(20, 'y') + "\r\n0\r\n\r\n"};
    // Matched only when the endpoint's placeholders become 0.1.4 and unknown, the latter for
    // PackageKind::Unset.
    if (r.target == "/latest.json?v=0.1.4&kind=unknown")
        return answer(200, R"({"version":"0.1.5","url":"https://localhost/p","signature":"s"})");
    return answer(404);
}

// Names in dir other than . and .. ; a directory that cannot be opened gives an empty list.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string header(const SeenRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "<none>";
}

class UpdateClientTest : public ::testing::Test {
protected:
    // A fresh loopback TLS server per test, answering through routes.
    TlsServer server{tls + "server.pem", tls + "server.key", routes};
    // Addresses use localhost, the name the certificate check succeeds against in these tests.
    quenmar::url::Url at(const std::string& path) const {
        return *quenmar::url::parse("https://localhost:" + std::to_string(server.port()) + path);
    }
};

TEST_F(UpdateClientTest, GetSendsAcceptAndUserAgentAndReadsTheBody) {
    auto r = get(at("/body"), "application/octet-stream", settings());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::string("paket\0baytlar\xff", 14));
    auto seen = server.requests();
    // Exactly one request, with no retry or extra call.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(header(seen[0], "Accept"), "application/octet-stream");
    EXPECT_EQ(header(seen[0], "User-Agent"), "quenmar-updater/0.1.4");
}

TEST_F(UpdateClientTest, StatusesAndRedirects) {
    auto missing = get(at("/status/404"), "application/json", settings());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "");  // a failure's body is not kept

    auto ten = get(at("/chain/10"), "application/json", settings());
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "end");
    // The 11 requests of the chain plus the earlier /status/404, since requests accumulate over
    // the whole test.
    EXPECT_EQ(server.requests().size(), 12u);

    // Eleven redirects are one too many, and the client gives up with a NoResponse failure.
    auto eleven = get(at("/chain/11"), "application/json", settings());
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpFailure::Kind::NoResponse);
    EXPECT_NE(eleven.error().message.find("too many redirects"), std::string::npos) << eleven.error().message;
}

TEST_F(UpdateClientTest, SinksBoundAndStopTheBody) {
    // A manifest is kept in memory up to 1 MiB: an endless one, or one that announces more, is cut off.
    for (const char* path : {"/endless", "/big-announced"}) {
        auto r = get(at(path), "application/json", settings());
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind, HttpFailure::Kind::Body);
        EXPECT_EQ(r.error().message, "too long");
    }

    // A sink that asks to stop ends a transfer whose bytes never come, and one whose bytes keep coming.
    struct Stopping final : BodySink {
        quenmar::Result<> begin(std::optional<std::uint64_t>) override { return {}; }
        quenmar::Result<> write(std::string_view) override { return {}; }
        quenmar::Result<> keep_going() override {
            // Accepts every byte but asks to stop once 300 ms have passed since the sink was
            // created.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) return quenmar::fail("stop");
            return {};
        }
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };
    for (const char* path : {"/silent", "/endless"}) {
        Stopping sink;
        auto r = http_get(at(path), "application/json", sink, settings());
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().message, "stop") << path;
        // Well under 5 s, because keep_going is consulted even while no bytes arrive.
        EXPECT_LT(std::chrono::steady_clock::now() - sink.start, std::chrono::seconds(5)) << path;
    }

    // An exception inside the sink does not pass through the client: it is the request's error.
    struct Throwing final : BodySink {
        quenmar::Result<> begin(std::optional<std::uint64_t>) override { return {}; }
        // Throws on the first piece of /body.
        quenmar::Result<> write(std::string_view) override { throw std::bad_alloc(); }
    } throwing;
    auto r = http_get(at("/body"), "application/json", throwing, settings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::Kind::Body);
    // The exception's what() becomes the message of a Body failure.
    EXPECT_EQ(r.error().message, "std::bad_alloc");
}

TEST_F(UpdateClientTest, BodyCutShortIsABodyError) {
    auto r = get(at("/cut"), "application/json", settings());
    ASSERT_FALSE(r);
    // Fewer bytes than the Content-Length is a Body failure, not a success with a short body.
    EXPECT_EQ(r.error().kind, HttpFailure::Kind::Body) << r.error().message;
}

TEST_F(UpdateClientTest, NoAnswerIsBoundedByTheStallLimit) {
    HttpSettings s = settings();
    // Two seconds without progress end the request; the 10 s bound leaves room for a slow machine.
    s.stall_limit = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    auto r = get(at("/silent"), "application/json", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::Kind::NoResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(UpdateClientTrust, StoreComesFromTheEnvironmentOrDebianDefaults) {
    auto defaults = trust_store(env_of({}));
    // Without the variables, the Debian bundle file and folder are used.
    EXPECT_EQ(defaults.bundle_file, "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(defaults.folder, "/etc/ssl/certs");
    auto given = trust_store(env_of({{"SSL_CERT_FILE", "/x/b.pem"}, {"SSL_CERT_DIR", "/x/d"}}));
    EXPECT_EQ(given.bundle_file, "/x/b.pem");
    EXPECT_EQ(given.folder, "/x/d");
}

// A certificate folder in OpenSSL's hashed layout holding one CA.
std::string hashed_folder(const TempDir& dir, const std::string& ca_file) {
    // Loads the CA to compute its subject-name hash.
    FILE* f = std::fopen(ca_file.c_str(), "r");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    char name[32];
    // OpenSSL looks up certificates in a folder by this name: the hash as eight hex digits, then
    // .0.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    quenmar::testing::write_file(dir / name, quenmar::testing::read_file(ca_file));
    return dir.path;
}

TEST_F(UpdateClientTest, CertificatesAreCheckedAgainstTheStore) {
    // The folder is read beside the bundle file. (First: curl may keep a store it built for the
    // same bundle file a moment ago.)
    TempDir dir;
    // The bundle holds only the other CA, so success shows the test CA was found through the
    // folder.
    auto via_folder = get(at("/body"), "application/json",
                               settings({{"SSL_CERT_FILE", tls + "other-ca.pem"},
                                         {"SSL_CERT_DIR", hashed_folder(dir, tls + "test-ca.pem")}}));
    EXPECT_TRUE(via_folder) << via_folder.error().message;

    // The other CA alone does not vouch for the test server.
    auto refused = get(at("/body"), "application/json", settings({{"SSL_CERT_FILE", tls + "other-ca.pem"},
                                                                        {"SSL_CERT_DIR", "/nonexistent"}}));
    ASSERT_FALSE(refused);
    // An untrusted certificate fails as NoResponse, like an unreachable host.
    EXPECT_EQ(refused.error().kind, HttpFailure::Kind::NoResponse);

    // The host name must match: the test certificate does not name this one.
    auto url = *quenmar::url::parse("https://127.0.0.2:" + std::to_string(server.port()) + "/body");
    auto wrong_name = get(url, "application/json", settings());
    EXPECT_FALSE(wrong_name);
}

TEST_F(UpdateClientTest, ProxiesFromTheEnvironment) {
    ConnectProxy proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    auto through = get(at("/body"), "application/json",
                            settings({{"SSL_CERT_FILE", tls + "test-ca.pem"}, {"HTTPS_PROXY", proxy_url}}));
    ASSERT_TRUE(through) << through.error().message;
    // The proxy saw one CONNECT to the target's host and port.
    EXPECT_EQ(proxy.request_lines(),
              (std::vector<std::string>{"CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1"}));

    // Lowercase https_proxy is read too, and NO_PROXY=localhost bypasses it.
    auto direct = get(at("/body"), "application/json",
                           settings({{"SSL_CERT_FILE", tls + "test-ca.pem"}, {"https_proxy", proxy_url},
                                     {"NO_PROXY", "localhost"}}));
    ASSERT_TRUE(direct) << direct.error().message;
    // Still one CONNECT, so the second request went direct.
    EXPECT_EQ(proxy.request_lines().size(), 1u);
}

TEST_F(UpdateClientTest, CheckAndDownloadOverTheWire) {
    Updater u;
    // The first endpoint answers 500, so the check moves on to the second, whose filled query
    // reaches the manifest route.
    u.endpoints = {at("/status/500"), at("/latest.json?v={{current_version}}&kind={{bundle_type}}")};
    u.current = *quenmar::semver::parse("0.1.4");
    auto found = check_for_update(u, http_client(settings()));
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.5");

    const std::string base = "https://localhost:" + std::to_string(server.port());
    TempDir tmp;
    // Downloads into a fresh PackageFile in tmp through the real client and returns the bytes on
    // disk.
    auto download = [&](const std::string& address, std::uint64_t limit = 1 << 20) -> quenmar::Result<std::string> {
        auto file = PackageFile::create({tmp.path}, "d-", random_names());
        if (!file) return std::unexpected(file.error());
        if (auto got = download_package(address, http_client(settings()), *file, limit); !got)
            return std::unexpected(got.error());
        return quenmar::testing::read_file(file->path());
    };
    EXPECT_EQ(*download(base + "/body"), std::string("paket\0baytlar\xff", 14));
    // The server sends the reason X, yet the message names the standard one.
    EXPECT_EQ(download(base + "/status/404").error().message, "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(download(base + "/status/503").error().message,
              "`Download request failed with status: 503 Service Unavailable`");
    // Only http and https are fetched.
    EXPECT_FALSE(download("file:///etc/passwd"));

    // Bodies longer than the limit or than their announced length are refused, endless ones too.
    EXPECT_EQ(download(base + "/body", 13).error().message, "the update package is larger than the limit of 13 bytes");
    // The endless body is cut at the limit given here; above, the 14-byte /body already fails
    // against a limit of 13.
    EXPECT_EQ(download(base + "/endless", 100000).error().message,
              "the update package is larger than the limit of 100000 bytes");
    // 1 << 20 is 1048576, one below the announced 1048577.
    EXPECT_EQ(download(base + "/big-announced").error().message,
              "the update package is larger than the limit of 1048576 bytes");
    EXPECT_EQ(download(base + "/longer-than-announced").error().message,
              "the update package is larger than its announced length of 10 bytes");
    // After all these downloads, the successful one included, tmp must be empty once each
    // PackageFile has gone out of scope.
    EXPECT_TRUE(entries_of(tmp.path).empty());

    // An Updater whose single endpoint is on a port that refuses connections.
    auto refused = check_for_update(
        Updater{{*quenmar::url::parse("https://localhost:" + std::to_string(quenmar::testing::refused_port()) + "/x")},
                "",
                *quenmar::semver::parse("0.1.4"),
                PackageKind::Unset,
                ""},
        http_client(settings()));
    ASSERT_FALSE(refused);
    // The check's message names the URL that could not be reached.
    EXPECT_TRUE(refused.error().message.starts_with("error sending request for url (https://localhost:"))
        << refused.error().message;
}

}  // namespace
