// minisign check: "flags NUL signature NUL key NUL package". The key and signature texts go in as
// file texts (Base64-encoded here) or, with flag bits, as the Base64 text itself; an empty key is
// the test-only public key. The check over bytes and the check over a file agree, word for word,
// and a check that succeeds had the test key and exactly the signatures its secret half makes:
// nothing but the genuine signature passes.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "base64/base64.hpp"
#include "fuzz.hpp"
#include "updater/minisign.hpp"
#include "support/files.hpp"

using namespace quenmar;

namespace {

using quenmar::testing::read_file;

// Splits on LF and drops one trailing CR per line. A final newline adds no empty line, so
// "a\r\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string line(text.substr(0, nl));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct TestKey {
    std::string public_file;
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
};

// The test-only key pair; its secret key file is not encrypted.
const TestKey& test_key() {
    // Built once, on the first call. It aborts when libsodium fails to start or a fixture file
    // does not have the expected shape.
    static const TestKey key = [] {
        if (sodium_init() < 0) std::abort();
        TestKey k;
        const std::string dir = QUENMAR_SOURCE_DIR "/tests/fixtures/updater/";
        k.public_file = read_file(dir + "test-only-minisign.pub");
        // The Base64 key record is the second line; at() throws if the file has fewer lines.
        auto pub = base64::decode(lines_of(k.public_file).at(1));
        auto sec = base64::decode(lines_of(read_file(dir + "test-only-minisign.key")).at(1));
        // Sizes are checked before the fixed offsets below are read.
        if (!pub || pub->size() != 42 || !sec || sec->size() != 158) std::abort();
        // The public record holds the key id at bytes 2 to 9 and the key at bytes 10 to 41. The
        // secret record's 64-byte secret key starts at byte 62.
        std::copy_n(pub->begin() + 2, 8, k.id.begin());
        std::copy_n(pub->begin() + 10, 32, k.pk.begin());
        std::copy_n(sec->begin() + 62, 64, k.sk.begin());
        return k;
    }();
    return key;
}

std::string b64(std::string_view text) {
    return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Ed25519 signatures are deterministic, so a signature the checker accepted can be compared byte
// for byte with this one.
std::array<std::uint8_t, 64> sign(const std::uint8_t* m, std::size_t n) {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, m, n, test_key().sk.data());
    return sig;
}

// What the checker accepted must be the test key and the secret key's own signatures.
void check_genuine(std::string_view key_text, std::string_view sig_text, std::string_view package) {
    const TestKey& k = test_key();
    auto key_file = base64::decode(key_text);
    PROPERTY(key_file, "accepted a key that is not Base64");
    auto key_lines = lines_of(std::string(key_file->begin(), key_file->end()));
    PROPERTY(key_lines.size() >= 2, "accepted a key file of one line");
    auto key = base64::decode(key_lines[1]);
    // Only the id and key bytes are compared; the two leading algorithm bytes are not.
    PROPERTY(key && key->size() == 42 && std::equal(k.id.begin(), k.id.end(), key->begin() + 2) &&
                 std::equal(k.pk.begin(), k.pk.end(), key->begin() + 10),
             "accepted with a key other than the test key");
    auto sig_file = base64::decode(sig_text);
    PROPERTY(sig_file, "accepted a signature that is not Base64");
    auto lines = lines_of(std::string(sig_file->begin(), sig_file->end()));
    PROPERTY(lines.size() >= 4 && lines[2].starts_with("trusted comment: "), "accepted a signature file of the wrong shape");
    auto record = base64::decode(lines[1]);
    auto global = base64::decode(lines[3]);
    // 74 bytes means 10 header bytes followed by the 64-byte signature, which the comparison at
    // offset 10 relies on.
    PROPERTY(record && record->size() == 74 && global && global->size() == 64, "accepted odd signature records");
    // With 'D' as the second algorithm byte, the signature covers the 64-byte BLAKE2b hash of the
    // package rather than the package itself.
    const bool prehashed = (*record)[1] == 'D';
    std::array<std::uint8_t, 64> digest{};
    const auto* m = reinterpret_cast<const std::uint8_t*>(package.data());
    std::size_t n = package.size();
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), m, n, nullptr, 0);
        m = digest.data();
        n = digest.size();
    }
    const auto expected = sign(m, n);
    PROPERTY(std::equal(expected.begin(), expected.end(), record->begin() + 10), "accepted a signature the key did not make");
    std::vector<std::uint8_t> signed_comment(expected.begin(), expected.end());
    // 17 is the length of "trusted comment: ".
    const std::string comment = lines[2].substr(17);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    // The global signature covers the package signature followed by the comment text.
    const auto expected_global = sign(signed_comment.data(), signed_comment.size());
    PROPERTY(std::equal(expected_global.begin(), expected_global.end(), global->begin()),
             "accepted a trusted comment the key did not sign");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    // Only the first byte of the flags field counts; an empty field means no flags.
    const unsigned flags = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    // Flag bit 1 passes the signature field as Base64 text unchanged; otherwise its bytes are
    // encoded as a file text.
    const std::string sig_text = (flags & 1) ? std::string(f[1]) : b64(f[1]);
    // An empty key field stands for the test public key file. Flag bit 2 passes the field
    // unchanged.
    const std::string key_text = f[2].empty() ? b64(test_key().public_file) : (flags & 2) ? std::string(f[2]) : b64(f[2]);
    const std::string_view package = f[3];

    auto in_memory = updater::verify_package_signature(
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), sig_text, key_text);

    struct TempFile {
        std::string path;
        TempFile() {
            char name[] = "/tmp/quenmar-fuzz-minisign-XXXXXX";
            int fd = mkstemp(name);
            if (fd < 0) std::abort();
            close(fd);
            path = name;
        }
        ~TempFile() { unlink(path.c_str()); }
    };
    // Static, so one temporary file is made per process and reused on every run; its destructor
    // unlinks it at exit.
    static const TempFile file;
    const std::string& path = file.path;
    {
        // Truncated on each run, and the inner scope closes the stream so the bytes are written
        // before the file check reads them.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(package.data(), std::streamsize(package.size()));
    }
    auto from_file = updater::verify_package_file(path, sig_text, key_text);
    // Both checks must agree on success and, on failure, give the same message.
    PROPERTY(bool(in_memory) == bool(from_file) &&
                 (in_memory || in_memory.error().message == from_file.error().message),
             "bytes: " + std::string(in_memory ? "ok" : in_memory.error().message) +
                 "; file: " + (from_file ? "ok" : from_file.error().message));
    // Only an accepted signature is checked against the test key's own signatures.
    if (in_memory) check_genuine(key_text, sig_text, package);
    return 0;
}
