// The signature-check figures. Usage: quenmar-bench-verify MODE PACKAGE MINISIG PUB
//   updater  the package checked as the updater does it, from the bytes arriving to the verdict
//   mapped   the updater's verifier alone, over the package mapped into memory
//   floor    libsodium's calls alone (BLAKE2b-512 and Ed25519), over the same mapping
// Prints {"ok": bool, "seconds": s} on standard output; the seconds cover the check only (for
// updater also "with_download": from the first byte written); the driver reads the peak memory.
//
//   quenmar-bench-verify read|window PIECE_KIB PACKAGE
// The package's BLAKE2b-512 digest read the two ways a hash can take the page cache: read() into
// a buffer of PIECE_KIB (pread, as the updater does), or a read-only window of PIECE_KIB mapped (and populated) at a time.
// Prints {"seconds": s, "cpu": s}.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base64/base64.hpp"
#include "updater/check.hpp"
#include "updater/minisign.hpp"

namespace {

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Mapping {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

Mapping map_file(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    ::fstat(fd, &st);
    void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return {};
    return {static_cast<const std::uint8_t*>(p), std::size_t(st.st_size)};
}

// Line `line` (from 0) of a minisign file, without its newline.
std::string line_text(const std::string& text, int line) {
    std::size_t start = 0;
    for (int i = 0; i < line && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Line `line` of a minisign file, Base64-decoded.
std::vector<unsigned char> line_bytes(const std::string& text, int line) {
    const std::string b64 = line_text(text, line);
    std::vector<unsigned char> out(b64.size());
    std::size_t n = 0;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(n);
    return out;
}

// Key "Ed" + id(8) + key(32); signature "ED" + id(8) + sig(64), trusted comment, global signature.
bool floor_verify(const Mapping& m, const std::string& sig_file, const std::string& pub_file) {
    auto pub = line_bytes(pub_file, 1);
    auto sig = line_bytes(sig_file, 1);
    auto global = line_bytes(sig_file, 3);
    if (pub.size() != 42 || sig.size() != 74 || global.size() != 64) return false;
    const std::string prefix = "trusted comment: ";
    std::string comment = line_text(sig_file, 2);
    if (comment.compare(0, prefix.size(), prefix) != 0) return false;
    comment.erase(0, prefix.size());
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, m.data, m.size, nullptr, 0);
    if (crypto_sign_verify_detached(sig.data() + 10, digest, sizeof digest, pub.data() + 10) != 0) return false;
    std::vector<unsigned char> signed_text(sig.begin() + 10, sig.end());
    signed_text.insert(signed_text.end(), comment.begin(), comment.end());
    return crypto_sign_verify_detached(global.data(), signed_text.data(), signed_text.size(), pub.data() + 10) == 0;
}

// The package arrives as the update client hands it over: the body in the pieces a transfer
// delivers, streamed by the updater's own download step into its temporary file, then the check
// over that file.
// Seconds of the check alone, after the download step has written the temporary file.
double check_seconds = 0;

bool updater_verify(const char* package, const std::string& sig_b64, const std::string& pub_b64) {
    using namespace quenmar::updater;
    HttpGet get = [package](const quenmar::url::Url&, std::string_view, BodySink& body) -> HttpResult {
        int fd = ::open(package, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(HttpFailure{HttpFailure::Kind::Body, "open"});
        struct stat st {};
        ::fstat(fd, &st);
        auto ok = body.begin(std::uint64_t(st.st_size));
        char buffer[16384];
        ssize_t n;
        while (ok && (n = ::read(fd, buffer, sizeof buffer)) > 0) ok = body.write(std::string_view(buffer, std::size_t(n)));
        ::close(fd);
        if (!ok) return std::unexpected(HttpFailure{HttpFailure::Kind::Body, ok.error().message});
        return HttpResponse{200};
    };
    const char* tmp = std::getenv("TMPDIR");
    auto file = PackageFile::create({tmp && *tmp ? tmp : "/tmp"}, "quenmar-bench-", random_names());
    if (!file) return false;
    if (!download_package("https://updates.quenmar.com/package", get, *file, std::uint64_t(1) << 40)) return false;
    const auto c0 = std::chrono::steady_clock::now();
    const bool ok = verify_package_file(file->fd(), sig_b64, pub_b64).has_value();
    check_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    return ok;
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The digest of the file read one way or the other; false when a call fails.
bool hash_file(const char* path, bool windows, std::size_t piece) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    const std::size_t size = std::size_t(st.st_size);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    bool ok = true;
    if (windows) {
        for (std::size_t at = 0; ok && at < size; at += piece) {
            const std::size_t n = std::min(piece, size - at);
            void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(at));
            if (p == MAP_FAILED) {
                ok = false;
                break;
            }
            crypto_generichash_update(&state, static_cast<const std::uint8_t*>(p), n);
            ::munmap(p, n);
        }
    } else {
        std::vector<std::uint8_t> buffer(piece);
        ssize_t n;
        std::size_t at = 0;
        while ((n = ::pread(fd, buffer.data(), buffer.size(), off_t(at))) > 0) {
            crypto_generichash_update(&state, buffer.data(), std::size_t(n));
            at += std::size_t(n);
        }
        ok = n == 0;
    }
    ::close(fd);
    unsigned char digest[64];
    crypto_generichash_final(&state, digest, sizeof digest);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "read") == 0 || std::strcmp(argv[1], "window") == 0)) {
        if (sodium_init() < 0) return 3;
        const std::size_t piece = std::size_t(std::strtoul(argv[2], nullptr, 10)) << 10;
        if (piece == 0) return 2;
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (!hash_file(argv[3], std::strcmp(argv[1], "window") == 0, piece)) return 1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("{\"seconds\": %.6f, \"cpu\": %.6f}\n", s, cpu_seconds() - c0);
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: quenmar-bench-verify updater|mapped|floor PACKAGE MINISIG PUB\n"
                             "       quenmar-bench-verify read|window PIECE_KIB PACKAGE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string sig_file = read_text(argv[3]);
    const std::string pub_file = read_text(argv[4]);
    // The manifest carries both files as Base64 of their whole text.
    const std::string sig_b64 = quenmar::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(sig_file.data()), sig_file.size()));
    const std::string pub_b64 = quenmar::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(pub_file.data()), pub_file.size()));
    if (sodium_init() < 0) return 3;

    bool ok = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (mode == "updater") {
        ok = updater_verify(argv[2], sig_b64, pub_b64);
    } else if (mode == "mapped" || mode == "floor") {
        Mapping m = map_file(argv[2]);
        if (!m.data) return 4;
        const auto m0 = std::chrono::steady_clock::now();
        ok = mode == "mapped"
                 ? quenmar::updater::verify_package_signature(std::span(m.data, m.size), sig_b64, pub_b64).has_value()
                 : floor_verify(m, sig_file, pub_file);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
        std::printf("{\"ok\": %s, \"seconds\": %.6f}\n", ok ? "true" : "false", s);
        return ok ? 0 : 1;
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("{\"ok\": %s, \"seconds\": %.6f, \"with_download\": %.6f}\n", ok ? "true" : "false", check_seconds, s);
    return ok ? 0 : 1;
}
