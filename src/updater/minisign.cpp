#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base64/base64.hpp"
#include "common/os_error.hpp"
#include "updater/quit_gate.hpp"
#include "updater/text.hpp"
#include "common/utf8.hpp"

namespace quenmar::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadPiece = std::size_t(64) << 10;

// Lines as a text reader gives them: split at LF, a CR before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Base64 text of a key or signature file -> the file's text.
Result<std::string> file_text(std::string_view b64) {
    auto bytes = decode_base64_checked(b64);
    if (!bytes) return std::unexpected(bytes.error());
    if (!utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
        return failf("failed to decode the Base64 text `{}`: it must be the content of the signature file made by the "
                     "packaging tool, as a Base64 string",
                     b64);
    return std::string(bytes->begin(), bytes->end());
}

// The Base64 line inside a minisign file, of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> inner_bytes(std::string_view line, std::size_t size) {
    auto bytes = base64::decode(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

struct PublicKey {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> key;
};

struct Signature {
    bool prehashed;
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 64> signature;
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature;
};

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(std::string(kInvalidEncoding));
    auto record = inner_bytes(lines[1], 42);
    if (!record) return fail(std::string(kInvalidEncoding));
    if ((*record)[0] != 'E' || (*record)[1] != 'd')
        return fail("This signature algorithm is not supported by this implementation");
    PublicKey k;
    std::copy_n(record->begin() + 2, 8, k.key_id.begin());
    std::copy_n(record->begin() + 10, 32, k.key.begin());
    return k;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail(std::string(kInvalidEncoding));
    auto record = inner_bytes(lines[1], 74);
    auto global = inner_bytes(lines[3], 64);
    if (!record || !global) return fail(std::string(kInvalidEncoding));
    Signature s;
    const std::uint8_t a = (*record)[0], b = (*record)[1];
    if (a == 'E' && b == 'd') {
        s.prehashed = false;
    } else if (a == 'E' && b == 'D') {
        s.prehashed = true;
    } else {
        return fail("This signature algorithm is not supported by this implementation");
    }
    std::copy_n(record->begin() + 2, 8, s.key_id.begin());
    std::copy_n(record->begin() + 10, 64, s.signature.begin());
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), 64, s.global_signature.begin());
    return s;
}

void sodium_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) die("libsodium could not be initialised");
    });
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_checked(std::string_view text) {
    // Padding may only close the input; everything before it must be alphabet symbols.
    std::size_t symbols = text.size();
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i < symbols && base64::value_of(text[i]) < 0) return failf("Invalid symbol {}, offset {}.", int(c), i);
    }
    const std::size_t padding = text.size() - symbols;
    if (symbols % 4 == 1) return failf("Invalid input length: {}", symbols);
    const std::size_t expected_padding = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
    if (padding != expected_padding) return fail("Invalid padding");
    // Unused low bits of the last symbol must be zero (canonical encoding).
    if (symbols % 4 != 0) {
        const unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
        const int mask = symbols % 4 == 2 ? 0x0F : 0x03;
        if (base64::value_of(text[symbols - 1]) & mask) return failf("Invalid last symbol {}, offset {}.", int(last), symbols - 1);
    }
    auto bytes = base64::decode(text);
    if (!bytes) return fail("Invalid padding");  // not reached: every case above is checked
    return std::move(*bytes);
}

namespace {

struct Prepared {
    PublicKey key;
    Signature sig;
};

// The key, then the signature, then their ids: the checks that come before the package is read.
Result<Prepared> prepare(std::string_view signature_text, std::string_view public_key_text) {
    auto key_file = file_text(public_key_text);
    if (!key_file) return std::unexpected(key_file.error());
    auto key = parse_public_key(*key_file);
    if (!key) return std::unexpected(key.error());
    auto sig_file = file_text(signature_text);
    if (!sig_file) return std::unexpected(sig_file.error());
    auto sig = parse_signature(*sig_file);
    if (!sig) return std::unexpected(sig.error());
    if (key->key_id != sig->key_id) return fail("The signature was created with a different key than the one provided");
    sodium_ready();
    return Prepared{*key, std::move(*sig)};
}

// The signature over the message (the package itself, or the digest of the prehashed form), then
// the global signature over the signature and the trusted comment.
Result<> check(const Prepared& p, std::span<const std::uint8_t> message) {
    if (crypto_sign_verify_detached(p.sig.signature.data(), message.data(), message.size(), p.key.key.data()) != 0)
        return fail("The signature verification failed");
    std::vector<std::uint8_t> global(p.sig.signature.begin(), p.sig.signature.end());
    global.insert(global.end(), p.sig.trusted_comment.begin(), p.sig.trusted_comment.end());
    if (crypto_sign_verify_detached(p.sig.global_signature.data(), global.data(), global.size(), p.key.key.data()) != 0)
        return fail("The signature verification failed");
    return {};
}

struct Mapping {
    void* base = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
};

}  // namespace

Result<> verify_package_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                                  std::string_view public_key_text) {
    auto p = prepare(signature_text, public_key_text);
    if (!p) return std::unexpected(p.error());
    if (!p->sig.prehashed) return check(*p, package);
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    return check(*p, digest);
}

Result<> verify_package_file(int fd, std::string_view signature_text, std::string_view public_key_text,
                             const QuitGate* gate) {
    auto p = prepare(signature_text, public_key_text);
    if (!p) return std::unexpected(p.error());
    struct stat st{};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    const std::size_t size = std::size_t(st.st_size);

    if (!p->sig.prehashed) {
        if (size == 0) return check(*p, {});
        Mapping map;
        map.base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map.base == MAP_FAILED) return os_error(errno);
        map.size = size;
        ::madvise(map.base, size, MADV_SEQUENTIAL);
        return check(*p, std::span(static_cast<const std::uint8_t*>(map.base), size));
    }

    // The digest reads the file with pread() into one small buffer that stays in the cache while it
    // is hashed: less than half the CPU time of mapping windows of the page cache, whose page-table
    // set-up and tear-down cost more than the copy. From offset 0 whatever the descriptor's
    // position (the download leaves it at the end).
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
    for (std::size_t at = 0; at < size;) {
        if (gate && gate->stopping()) return fail(kStoppedForQuit);
        const ssize_t n = ::pread(fd, buffer.get(), std::min(kReadPiece, size - at), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) break;  // the file became shorter: what it still holds is checked
        crypto_generichash_update(&state, buffer.get(), std::size_t(n));
        at += std::size_t(n);
    }
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check(*p, digest);
}

Result<> verify_package_file(const std::string& path, std::string_view signature_text,
                             std::string_view public_key_text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    auto verified = verify_package_file(fd, signature_text, public_key_text);
    ::close(fd);
    return verified;
}

}  // namespace quenmar::updater
