// The check across endpoints and the download, with a table of answers in place of the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "base64/base64.hpp"
#include "support/temp_dir.hpp"
#include "updater/check.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::updater;
using quenmar::Result;

// A manifest offering 0.1.5, one step above the 0.1.4 that updater_for sets as current, so any
// check that reaches it reports an update. ManifestLimit also pads it with spaces up to
// kManifestLimit.
const char* kManifest = R"({"version":"0.1.5","notes":"n","url":"https://u.example/p.AppImage","signature":"s"})";

// An answer of the table: the client's result and, for a success, the body it hands to the sink
// (in pieces of at most 16 KiB) and the length its head announces (by default the body's own).
struct Answer {
    HttpResult result;
    std::string body;
    // Two levels. When the outer optional is empty, the fake server announces body.size(). When it
    // holds std::nullopt, no length is announced at all, and the sink only learns the size by
    // writing.
    std::optional<std::optional<std::uint64_t>> announced;
    Answer(HttpResult r, std::string b = "") : result(std::move(r)), body(std::move(b)) {}
    // Being implicit lets down() and the table rows pass a std::unexpected straight in where an
    // Answer is expected.
    Answer(std::unexpected<HttpFailure> f) : result(std::move(f)) {}
};
// A response with the given status. FakeServer only streams the body when the status is in
// 200..299.
Answer ok(long status, std::string body = "") { return Answer(HttpResponse{status}, std::move(body)); }
// Forces the announced length. For example, announcing(10, eleven bytes) lets the sink see a
// mismatch that ok() would hide.
Answer announcing(std::optional<std::uint64_t> length, std::string body) {
    Answer a = ok(200, std::move(body));
    a.announced = length;
    return a;
}
// A NoResponse failure, the kind the tables use for unreachable endpoints. Its message is what the
// check is expected to report.
Answer down(std::string why) { return std::unexpected(HttpFailure{HttpFailure::Kind::NoResponse, std::move(why)}); }

// Answers by address; records what was asked and with which Accept value, and how many body bytes
// the sink took before it refused the rest.
struct FakeServer {
    // Keyed by the full href, so a request matches only if the address asked for is exactly the
    // registered string.
    std::map<std::string, Answer> answers;
    // Every request is recorded before the lookup, unknown addresses included, so the tests can
    // count how many endpoints were tried.
    std::vector<std::pair<std::string, std::string>> asked;
    // Reset by each 2xx answer, so after a test it describes only the last streamed body. It
    // counts only pieces the sink accepted.
    std::size_t taken = 0;
    HttpGet get() {
        // Captures this, so the FakeServer must outlive every call made through the returned
        // client.
        return [this](const quenmar::url::Url& address, std::string_view accept, BodySink& sink) -> HttpResult {
            asked.emplace_back(address.href(), std::string(accept));
            auto it = answers.find(address.href());
            // An address with no entry fails like an unreachable host and names the address.
            // UpdateDownload.StatusAndBody checks this message word for word.
            if (it == answers.end()) return down("no route to " + address.href()).result;
            const Answer& a = it->second;
            // Client failures and non-2xx statuses return as they are without calling the sink, so
            // a 404 or 500 never touches a body limit.
            if (!a.result || a.result->status < 200 || a.result->status > 299) return a.result;
            taken = 0;
            // The sink sees the announced length first. If begin refuses, for example an announced
            // L + 1 against a limit of L, the loop never runs and taken stays 0.
            auto body = sink.begin(a.announced ? *a.announced : a.body.size());
            // Pieces of 16384 bytes, stopping at the first refusal. For a 100001-byte body against
            // a limit of 100000, six pieces (98304 bytes) are taken and the seventh is refused,
            // which gives the L - L % 16384 the tables expect.
            for (std::size_t at = 0; body && at < a.body.size(); at += 16384) {
                const std::string_view piece = std::string_view(a.body).substr(at, 16384);
                body = sink.write(piece);
                if (body) taken += piece.size();
            }
            // A refusal becomes a Body failure carrying the sink's own message, which is how the
            // limit errors reach the callers.
            if (!body) return std::unexpected(HttpFailure{HttpFailure::Kind::Body, body.error().message});
            return a.result;
        };
    }
};

// A valid Updater with current 0.1.4, pubkey KEY and a fixed program path;
// UpdateCarriesWhatTheInstallationNeeds expects these copied into the result. Each endpoint must
// parse, since the parse result is dereferenced.
Updater updater_for(std::vector<std::string> endpoints, PackageKind kind = PackageKind::Unset) {
    Updater u;
    for (const auto& e : endpoints) u.endpoints.push_back(*quenmar::url::parse(e));
    u.pubkey = "KEY";
    u.current = *quenmar::semver::parse("0.1.4");
    u.kind = kind;
    u.program_file_path = "/opt/Quenmar.AppImage";
    return u;
}

// Two endpoint addresses, tried in the order a case lists them.
const std::string A = "https://a.example/latest.json", B = "https://b.example/latest.json";

TEST(UpdateCheck, EndpointsInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Answer>> answers;
        std::string expected;  // "none", "0.1.5" or the error
        // How many requests the server must see. Fewer than the endpoints means the check stopped
        // early.
        std::size_t asked;
    };
    // The rules the table holds. A 204 or a good manifest ends the check. A body that is not JSON,
    // a client that cannot be built, and an unreadable body each end it with that error. A
    // manifest missing a field, or an unreachable endpoint, moves on, and the later of these
    // errors wins. A 500 moves on without replacing an earlier error, and on its own gives the
    // generic message.
    const Case cases[] = {
        {"204 ends the check", {{A, ok(204)}, {B, ok(200, kManifest)}}, "none", 1},
        {"unreachable then 404: the connection error", {{A, down("connection refused")}, {B, ok(404)}},
         "connection refused", 2},
        {"500 only", {{A, ok(500)}}, "Could not fetch a valid release JSON from the remote", 1},
        {"not JSON ends at once", {{A, ok(200, "<html>")}, {B, ok(200, kManifest)}}, "error decoding", 1},
        {"bad manifest, then a good one", {{A, ok(200, R"({"notes":"x"})")}, {B, ok(200, kManifest)}}, "0.1.5", 2},
        {"bad manifest, then unreachable: the later error", {{A, ok(200, R"({"notes":"x"})")}, {B, down("reset")}},
         "reset", 2},
        {"unreachable, then bad manifest", {{A, down("reset")}, {B, ok(200, R"({"notes":"x"})")}},
         "missing field `version`", 2},
        {"unreachable, then 500: the error stays", {{A, down("refused")}, {B, ok(500)}}, "refused", 2},
        {"unreachable, then good", {{A, down("refused")}, {B, ok(200, kManifest)}}, "0.1.5", 2},
        {"a good first answer is the only one asked", {{A, ok(200, kManifest)}, {B, ok(500)}}, "0.1.5", 1},
        {"a client that cannot be built ends at once",
         {{A, std::unexpected(HttpFailure{HttpFailure::Kind::Build, "builder error: x"})}, {B, ok(200, kManifest)}},
         "builder error: x", 1},
        {"a body that cannot be read ends at once",
         {{A, std::unexpected(HttpFailure{HttpFailure::Kind::Body, "error reading response body: cut"})},
          {B, ok(200, kManifest)}},
         "error reading response body: cut", 1},
    };
    for (const auto& c : cases) {
        FakeServer server;
        std::vector<std::string> endpoints;
        for (const auto& [address, answer] : c.answers) {
            // The addresses are distinct, so the map keeps every answer and the endpoint list
            // follows the table's order.
            server.answers.emplace(address, answer);
            endpoints.push_back(address);
        }
        auto result = check_for_update(updater_for(endpoints), server.get());
        // One string per outcome: the error message, the offered version, or none when the check
        // found nothing.
        std::string got = !result ? result.error().message : *result ? (*result)->version : "none";
        // Only the prefix is fixed. The rest of that message is whatever the JSON parser says
        // about <html>.
        if (c.expected == "error decoding")
            EXPECT_TRUE(got.starts_with("error decoding response body: ")) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(server.asked.size(), c.asked) << c.name;
        // Every manifest request asks for application/json, whichever endpoint it went to.
        for (const auto& [_, accept] : server.asked) EXPECT_EQ(accept, "application/json") << c.name;
    }
}

TEST(UpdateCheck, PlaceholdersAreFilledBeforeTheRequest) {
    FakeServer server;
    // The only registered address is the filled one, and any other href falls to no route and
    // fails. An empty success therefore proves all four placeholders were replaced: target by
    // linux, arch by x86_64, current_version by 0.1.4 and bundle_type by rpm.
    server.answers.emplace("https://a.example/linux/x86_64/latest.json?v=0.1.4&kind=rpm", ok(204));
    auto result = check_for_update(
        updater_for({"https://a.example/{{target}}/{{arch}}/latest.json?v={{current_version}}&kind={{bundle_type}}"},
                    PackageKind::Rpm),
        server.get());
    ASSERT_TRUE(result) << result.error().message;
    // 204 means no update, so the result holds an empty optional.
    EXPECT_FALSE(*result);
    ASSERT_EQ(server.asked.size(), 1u);
}

TEST(UpdateCheck, UpdateCarriesWhatTheInstallationNeeds) {
    FakeServer server;
    server.answers.emplace(A, ok(200, kManifest));
    auto result = check_for_update(updater_for({A}, PackageKind::AppImage), server.get());
    ASSERT_TRUE(result && *result);
    // The update carries what the installation step needs from the Updater, not from the manifest.
    EXPECT_EQ((*result)->target.pubkey, "KEY");
    EXPECT_EQ((*result)->target.kind, PackageKind::AppImage);
    EXPECT_EQ((*result)->target.program_file_path, "/opt/Quenmar.AppImage");
    EXPECT_EQ((*result)->notes, "n");
}

TEST(UpdateDownload, StatusAndBody) {
    FakeServer server;
    // Split literal, because a hex escape would otherwise swallow the E that follows. The length 6
    // is given explicitly because the body contains a NUL.
    server.answers.emplace("https://u.example/p", ok(200, std::string("\x7f" "ELF\0\1", 6)));
    server.answers.emplace("https://u.example/missing", ok(404));
    server.answers.emplace("https://u.example/odd", ok(599));
    quenmar::testing::TempDir tmp;
    // Downloads into a fresh PackageFile in tmp with a 1 MiB limit, then returns what landed on
    // disk or the first error.
    auto download = [&](const char* address) -> Result<std::string> {
        auto file = PackageFile::create({tmp.path}, "d-", random_names());
        if (!file) return std::unexpected(file.error());
        if (auto got = download_package(address, server.get(), *file, 1 << 20); !got) return std::unexpected(got.error());
        return quenmar::testing::read_file(file->path());
    };
    EXPECT_EQ(*download("https://u.example/p"), std::string("\x7f" "ELF\0\1", 6));
    // Packages are requested as application/octet-stream, unlike manifests.
    EXPECT_EQ(server.asked.back().second, "application/octet-stream");
    // The reason phrase follows the status code. For 599, which has none, the message says unknown
    // status code.
    EXPECT_EQ(download("https://u.example/missing").error().message,
              "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(download("https://u.example/odd").error().message,
              "`Download request failed with status: 599 <unknown status code>`");
    // A client failure passes through with its own message.
    EXPECT_EQ(download("https://u.example/gone").error().message, "no route to https://u.example/gone");
}

TEST(UpdateDownload, PackageLimitAndAnnouncedLength) {
    constexpr std::uint64_t L = 100000;
    const std::string too_large = "the update package is larger than the limit of 100000 bytes";
    // Each row is one download against the limit L. When the announced length exceeds L, begin
    // refuses and taken is 0. When no length or too small a length is announced, pieces go through
    // until the one that would pass L, leaving 98304 taken. A body longer than its announced
    // length is refused, here at its only piece, with its own message.
    struct Row {
        const char* what;
        Answer answer;
        std::string error;  // empty: downloaded whole
        std::size_t taken;  // body bytes written before a refusal
    } rows[] = {
        {"at the limit", ok(200, std::string(L, 'p')), "", L},
        {"at the limit, not announced", announcing(std::nullopt, std::string(L, 'p')), "", L},
        {"one byte over: refused by its announced length, before the body", ok(200, std::string(L + 1, 'p')),
         too_large, 0},
        {"one byte over, not announced", announcing(std::nullopt, std::string(L + 1, 'p')), too_large, L - L % 16384},
        {"announced one byte over, whatever comes", announcing(L + 1, "short"), too_large, 0},
        {"announced at the limit, one byte more sent", announcing(L, std::string(L + 1, 'p')), too_large,
         L - L % 16384},
        {"as long as announced", announcing(10, std::string(10, 'p')), "", 10},
        {"longer than announced", announcing(10, std::string(11, 'p')),
         "the update package is larger than its announced length of 10 bytes", 0},
    };
    quenmar::testing::TempDir tmp;
    for (auto& r : rows) {
        FakeServer server;
        server.answers.emplace("https://u.example/p", r.answer);
        // A new file per row, all in the same tmp.
        auto file = PackageFile::create({tmp.path}, "d-", random_names());
        ASSERT_TRUE(file) << file.error().message;
        auto got = download_package("https://u.example/p", server.get(), *file, L);
        // The empty string stands for success, matching a row's empty error.
        EXPECT_EQ(got ? "" : got.error().message, r.error) << r.what;
        EXPECT_EQ(server.taken, r.taken) << r.what;
        if (got) {
            // On success the file holds exactly the bytes sent.
            EXPECT_EQ(file->size(), r.answer.body.size()) << r.what;
        }
    }
}

TEST(UpdateCheck, ManifestLimit) {
    // Whitespace after the document fills the body up to the limit.
    const std::string full = kManifest + std::string(kManifestLimit - std::strlen(kManifest), ' ');
    // Same shape as the download rows, but with kManifestLimit and the check's kManifestTooLong
    // message. A manifest announced past the limit is refused before any body; an unannounced one
    // is refused after kManifestLimit bytes are taken.
    struct Row {
        const char* what;
        Answer answer;
        std::string want;  // the version found, or the error
        std::size_t taken;
    } rows[] = {
        {"at the limit", ok(200, full), "0.1.5", kManifestLimit},
        {"at the limit, not announced", announcing(std::nullopt, full), "0.1.5", kManifestLimit},
        {"one byte over: refused by its announced length, before the body", ok(200, full + " "), kManifestTooLong, 0},
        {"one byte over, not announced", announcing(std::nullopt, full + " "), kManifestTooLong, kManifestLimit},
        {"announced one byte over, whatever comes", announcing(kManifestLimit + 1, kManifest), kManifestTooLong, 0},
    };
    for (auto& r : rows) {
        FakeServer server;
        server.answers.emplace(A, r.answer);
        auto result = check_for_update(updater_for({A}), server.get());
        // A refused manifest fails the whole check, since A is its only endpoint.
        EXPECT_EQ(!result ? result.error().message : *result ? (*result)->version : "none", r.want) << r.what;
        EXPECT_EQ(server.taken, r.taken) << r.what;
    }
}

// Base64 of the raw bytes of text, the form this test stores the signature and pubkey in.
std::string b64(const std::string& text) {
    return quenmar::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(UpdateDownload, NothingIsInstalledWhenTheSignatureFails) {
    // A well-formed signature by the right key, made over other bytes than the ones served.
    quenmar::testing::TempDir dir;
    quenmar::testing::write_file(dir / "other", "another package");
    const std::string fixtures = QUENMAR_SOURCE_DIR "/tests/fixtures/updater/";
    // Runs minisign on the scratch file with the test-only key, producing other.minisig beside it.
    // stdin is /dev/null so it cannot wait for input, and its output is discarded.
    const std::string sign = std::string(QUENMAR_MINISIGN) + " -S -s " + fixtures + "test-only-minisign.key -m " +
                             (dir / "other") + " </dev/null >/dev/null 2>&1";
    // Without a signature the mismatch below could not be exercised, so a failed signing stops the
    // test here.
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;

    FakeServer server;
    server.answers.emplace("https://u.example/p", ok(200, "package"));
    AvailableUpdate u;
    u.version = "0.1.5";
    u.package_url = "https://u.example/p";
    // The signature was made for other, so verifying the served bytes must fail even though the
    // key matches.
    u.signature = b64(quenmar::testing::read_file(dir / "other.minisig"));
    u.target.pubkey = b64(quenmar::testing::read_file(fixtures + "test-only-minisign.pub"));
    // Any command run fails the test, so verification must fail before the install runs anything.
    struct NoRunner : CommandRunner {
        Result<Exit> run_inherited(const Command&) override { ADD_FAILURE(); return Exit{}; }
        Result<Collected> run_collected(const Command&) override { ADD_FAILURE(); return Collected{}; }
        Result<Exit> run_with_input(const Command&, std::string_view) override { ADD_FAILURE(); return Exit{}; }
    } runner;
    // Both an AppImage and a Deb install must stop at the same check.
    for (auto kind : {PackageKind::AppImage, PackageKind::Deb}) {
        InstallContext context{kind, dir / "Quenmar.AppImage", {dir.path}, &runner, random_names()};
        // Rewritten each round, so the check below sees only this round's effect.
        quenmar::testing::write_file(dir / "Quenmar.AppImage", "old program");
        auto result = fetch_and_install_update(u, server.get(), context);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "The signature verification failed");
        // The program file is left untouched.
        EXPECT_EQ(quenmar::testing::read_file(dir / "Quenmar.AppImage"), "old program");
    }
}

}  // namespace
