// WHATWG URL Standard: the basic URL parser, host parsing, serializers and the URL object's
// getters and setters. Step numbers in comments follow the standard's algorithms.
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "url/unicode.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace quenmar::url {

namespace {

// Returned when the position is past the input; above every code point, so no decoded input equals
// it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Callers pass a hex digit; anything else falls into the uppercase branch.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return int(c - 'A' + 10);
}

// Unlike the domain check in the IDNA code, '%' and other C0 controls are allowed, so opaque hosts
// may hold percent escapes.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// A Windows drive letter: an ASCII alpha followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
    // With normalized set, only ':' counts: "c|" is a drive letter, but not a normalized one.
    return s.size() == 2 && is_ascii_alpha(char32_t(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// "starts with a Windows drive letter", on the code points from p on.
bool starts_with_windows_drive_letter(const std::u32string& in, size_t p) {
    if (in.size() < p + 2) return false;
    if (!is_ascii_alpha(in[p]) || (in[p + 1] != ':' && in[p + 1] != '|')) return false;
    if (in.size() == p + 2) return true;
    char32_t c = in[p + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Lowercased first, so "%2E%2e" and ".%2E" also count as "..".
bool is_double_dot(std::string_view s) {
    std::string l = text::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the UTF-8 percent-encoding of c (per set) to out.
void append_encoded(std::string& out, char32_t c, EncodeSet set, bool space_as_plus = false) {
    // space_as_plus is set only by form serialization.
    if (space_as_plus && c == ' ') {
        out += '+';
        return;
    }
    if (!in_encode_set(c, set)) {
        unicode::append_utf8(out, c);
        return;
    }
    // Each UTF-8 byte gets its own escape: U+00E9 becomes "%C3%A9".
    std::string bytes;
    unicode::append_utf8(bytes, c);
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
}

// Shorten a URL's path.
void shorten_path(Url& url) {
    // A file URL whose only segment is a normalized drive letter keeps it, so ".." cannot climb
    // above "c:".
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

// IPv4 number parser: value, and whether a validation error happened. nullopt = failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. If input is the empty string, then return failure.
    if (input.empty()) return std::nullopt;
    // "0x"/"0X" selects hex; any other leading '0' followed by more characters selects octal. A
    // lone "0" stays decimal.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // The prefix alone is the value 0: "0x" and "00" both give 0.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : input) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return std::nullopt;
        // A digit too large for the radix fails: "09" is octal, and '9' fails.
        if (d >= radix) return std::nullopt;
        // Saturate: anything this large fails the range checks anyway.
        if (value > (std::uint64_t(1) << 40)) continue;
        value = value * std::uint64_t(radix) + std::uint64_t(d);
    }
    return value;
}

// Empty parts are kept: "a..b" gives "a", "", "b"; an empty string gives one empty part, so the
// result is never empty.
std::vector<std::string_view> split_on_dot(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dot(input);
    // One trailing dot is ignored: "1.2.3." tests "3". A lone "." leaves an empty last part, which
    // parse_ipv4_number rejects.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    // Non-decimal numbers count too: "0x1f" does, "foo" does not.
    return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i) out += '.';
    }
    return out;
}

// IPv4 parser.
Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_on_dot(input);
    // As in ends_in_a_number, one trailing dot is dropped, so "1.2.3.4." parses.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address has more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("IPv4 address has a part that is not a number");
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("IPv4 address part out of range");
    // The last part fills all remaining bytes: 2^32 with one part, 2^24 with two, 2^16 with three,
    // 2^8 with four. In "1.2.3" the last part must be below 65536.
    std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("IPv4 address out of range");
    std::uint64_t ipv4 = numbers.back();
    // Part i goes into byte 3 - i: "127.1" gives 127 << 24 plus 1, serialized as 127.0.0.1.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return serialize_ipv4(std::uint32_t(ipv4));
}

// IPv6 serializer (with the brackets of the host serializer).
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Longest run of two or more zero pieces, the first one on ties.
    int best = -1, best_len = 1;
    // best_len starts at 1 and only a strictly longer run replaces the best, so single zeros are
    // never compressed and the earliest of equal runs wins.
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // The piece before already wrote its trailing ':', so one more makes "::". Pieces
            // 1,0,0,0,0,0,0,1 give "[1::1]"; a run reaching the end gives "[1::]".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        // Base 16 without padding, in lowercase.
        auto r = std::to_chars(buf, buf + sizeof buf, a[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// IPv6 parser, on the code points between the brackets.
Result<std::string> parse_ipv6(const std::u32string& in) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    size_t p = 0;
    auto c = [&]() -> char32_t { return p < in.size() ? in[p] : kEof; };
    auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
    // 5. If c is ':'
    if (c() == ':') {
        // A leading "::" fills piece 0 and marks compression at piece 1. Only this start may skip
        // a piece before any hex digits are read.
        if (at(p + 1) != ':') return fail("IPv6 address starts with a single ':'");
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. While c is not the EOF code point
    while (c() != kEof) {
        // A ninth piece is one too many.
        if (piece_index == 8) return fail("IPv6 address has too many pieces");
        // The second colon of an inner "::" lands here; compression marks the next piece.
        if (c() == ':') {
            if (compress != -1) return fail("IPv6 address compresses twice");
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        // At most four hex digits per piece. In "12345" the fifth digit fails as an invalid code
        // point.
        while (length < 4 && c() != kEof && is_ascii_hex(c())) {
            value = value * 0x10 + std::uint32_t(hex_value(c()));
            ++p;
            ++length;
        }
        // The digits just read were the first IPv4 number, so p rewinds over them and they are
        // read again in decimal.
        if (c() == '.') {
            if (length == 0) return fail("IPv4 part of an IPv6 address is empty");
            p -= size_t(length);
            // The IPv4 part needs two free pieces, 6 and 7.
            if (piece_index > 6) return fail("IPv6 address with IPv4 part has too many pieces");
            int numbers_seen = 0;
            while (c() != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) ++p;
                    else return fail("IPv4 part of an IPv6 address is malformed");
                }
                if (c() == kEof || !is_ascii_digit(c())) return fail("IPv4 part of an IPv6 address is malformed");
                while (c() != kEof && is_ascii_digit(c())) {
                    int number = int(c() - '0');
                    // A number may be "0" but may not start with 0: "01" fails.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return fail("IPv4 part of an IPv6 address has a leading zero");
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail("IPv4 part of an IPv6 address out of range");
                    ++p;
                }
                // Two numbers share one 16-bit piece: "1.2" gives 0x0102.
                address[size_t(piece_index)] = std::uint16_t(address[size_t(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail("IPv4 part of an IPv6 address is too short");
            // The IPv4 part always ends the address, and its pieces are already stored.
            break;
        } else if (c() == ':') {
            ++p;
            // A single trailing ':' fails; "1::" ends in the compression branch instead.
            if (c() == kEof) return fail("IPv6 address ends with ':'");
        } else if (c() != kEof) {
            return fail("IPv6 address has an invalid code point");
        }
        address[size_t(piece_index)] = std::uint16_t(value);
        ++piece_index;
    }
    // 7. Compression
    if (compress != -1) {
        // The pieces after the compression point move to the end. In "::1", piece 1 holds 1; one
        // swap moves it to piece 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[size_t(piece_index)], address[size_t(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without compression, all eight pieces must be present.
        return fail("IPv6 address is too short");
    }
    return serialize_ipv6(address);
}

// Opaque-host parser.
Result<std::string> parse_opaque_host(const std::u32string& in) {
    for (char32_t c : in)
        if (is_forbidden_host_code_point(c)) return fail("host contains a forbidden code point");
    std::string out;
    // Only C0 controls and non-ASCII are escaped; '%' and other ASCII pass through.
    for (char32_t c : in) append_encoded(out, c, EncodeSet::C0Control);
    return out;
}

Result<std::string> parse_host_cp(const std::u32string& in, bool is_opaque) {
    // 1. Brackets: an IPv6 address.
    if (!in.empty() && in[0] == '[') {
        // Input starting with '[' is non-empty, so back() is valid. "[]" passes here but fails in
        // parse_ipv6 as too short.
        if (in.back() != ']') return fail("IPv6 address is missing its closing bracket");
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    // 2. Not special: an opaque host.
    if (is_opaque) return parse_opaque_host(in);
    // 4. domain = UTF-8 decode without BOM of the percent-decoding of input.
    std::string utf8 = unicode::to_utf8(in);
    // Escapes are decoded first; byte sequences that are not valid UTF-8 after decoding are
    // repaired.
    std::string domain = percent_decode_utf8_lossy(utf8);
    // 5-6. Domain to ASCII.
    auto ascii = domain_to_ascii(domain, false);
    if (!ascii) return std::unexpected(ascii.error());
    // 7. An IPv4 address when it ends in a number.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return *ascii;
}

// One run of the state machine. It holds references to the code points and the URL being filled,
// so both must outlive it. buffer collects the text of the current component.
struct Parser {
    const std::u32string& in;
    const Url* base;
    Url& url;
    // Set when a setter runs a single state. It changes many branches to stop early with Return,
    // or to fail, where a full parse would move on.
    std::optional<State> override_state;
    State state;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    size_t p = 0;  // may wrap to SIZE_MAX for "pointer - 1" from 0; ++ after each step brings it back

    char32_t c() const { return p < in.size() ? in[p] : kEof; }
    // Looks at the code point after c, not at c.
    bool remaining_starts_with(char32_t ch) const { return p + 1 < in.size() && in[p + 1] == ch; }
    bool special() const { return is_special_scheme(url.scheme); }

    // Result of one step: keep going, return (success) or fail.
    enum class Step { Continue, Return };

    // The step for kEof runs once after the last code point. A state that steps back at the end
    // runs it again in the next state, for example host, then path start, then path.
    Result<void> run() {
        for (;; ++p) {
            auto step = one(c());
            if (!step) return std::unexpected(step.error());
            if (*step == Step::Return) return {};
            // A position of -1 comes from stepping back at 0; it must not end the loop, because
            // ++p wraps it to 0.
            if (p != size_t(-1) && p >= in.size()) return {};
        }
    }

    Result<Step> one(char32_t c) {
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer += char(ascii_lower(c));
                    state = State::Scheme;
                } else if (!override_state) {
                    state = State::NoScheme;
                    // The same code point is read again in NoScheme.
                    --p;
                } else {
                    return fail("scheme must start with a letter");
                }
                break;

            case State::Scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer += char(ascii_lower(c));
                } else if (c == ':') {
                    // A setter may not switch between special and non-special, give a file scheme
                    // to a URL with credentials or a port, or leave "file" while the host is
                    // empty. Return keeps the URL as it was.
                    if (override_state) {
                        bool url_special = is_special_scheme(url.scheme), buf_special = is_special_scheme(buffer);
                        if (url_special != buf_special) return Step::Return;
                        if ((url.includes_credentials() || url.port) && buffer == "file") return Step::Return;
                        if (url.scheme == "file" && url.host && url.host->empty()) return Step::Return;
                    }
                    url.scheme = buffer;
                    if (override_state) {
                        // A port equal to the new scheme's default is dropped: changing to "https"
                        // on a URL with port 443 removes the port.
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return Step::Return;
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special() && base && base->scheme == url.scheme) {
                        // "http:foo" against an http base is read as relative.
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        // The slash after ':' is consumed here; PathOrAuthority then checks for
                        // the second one.
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // A non-special scheme with no slash after ':' has one opaque segment, as
                        // in "mailto:x".
                        url.opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else if (!override_state) {
                    buffer.clear();
                    state = State::NoScheme;
                    p = size_t(-1);  // start over from the first code point
                } else {
                    return fail("scheme contains an invalid code point");
                }
                break;

            case State::NoScheme:
                // Against an opaque-path base, only a fragment-only reference like "#x" works; it
                // copies everything but the fragment.
                if (!base || (base->opaque_path && c != '#')) {
                    return fail("relative URL without a base");
                } else if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.path = base->path;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                // Input without a leading slash keeps the base's authority. "?q" replaces only the
                // query, while "c" against path /a/b drops b and gives /a/c.
                url.scheme = base->scheme;
                if (c == '/') {
                    state = State::RelativeSlash;
                } else if (special() && c == '\\') {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // "/x" keeps the base's credentials, host and port but starts a new path.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // A later '@' makes the earlier ones part of the credentials: "a@b@c" gives
                    // the username "a%40b" and the host "c".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char32_t cp : unicode::to_code_points(buffer)) {
                        // Only the first ':' splits username from password; later colons go into
                        // the password, encoded.
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, cp, EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
                    p -= unicode::count_code_points(buffer) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    unicode::append_utf8(buffer, c);
                }
                break;

            case State::Host:
            case State::Hostname:
                // Setters on file URLs go to FileHost, where "localhost" and drive letters are
                // handled.
                if (override_state && url.scheme == "file") {
                    --p;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    // A ':' inside brackets belongs to an IPv6 address; outside them it ends the
                    // host and starts the port.
                    if (buffer.empty()) return fail("missing host");
                    // The hostname setter refuses a port.
                    if (override_state == State::Hostname) return fail("hostname contains a port");
                    auto host = parse_host_cp(unicode::to_code_points(buffer), !special());
                    if (!host) return std::unexpected(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    --p;
                    if (special() && buffer.empty()) return fail("missing host");
                    // Setters may not empty the host of a URL that has credentials or a port.
                    if (override_state && buffer.empty() && (url.includes_credentials() || url.port))
                        return fail("cannot remove the host of a URL with credentials or a port");
                    auto host = parse_host_cp(unicode::to_code_points(buffer), !special());
                    if (!host) return std::unexpected(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                    if (override_state) return Step::Return;
                } else {
                    // Tracks brackets so an IPv6 address keeps its colons.
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    unicode::append_utf8(buffer, c);
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer += char(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                           override_state) {
                    // With a setter, any non-digit ends the port: "8080abc" sets 8080.
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + std::uint32_t(d - '0');
                            // Checked after each digit, so the value never wraps: "65536" fails.
                            if (port > 65535) return fail("port out of range");
                        }
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = std::uint16_t(port);
                        buffer.clear();
                        if (override_state) return Step::Return;
                    }
                    // For a setter, a port value that starts with a non-digit fails.
                    if (override_state) return fail("port is not a number");
                    state = State::PathStart;
                    --p;
                } else {
                    return fail("port is not a number");
                }
                break;

            case State::File:
                url.scheme = "file";
                // An empty host by default; the base's host or a parsed host may replace it.
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // A drive letter in the input replaces the base's whole path; otherwise
                        // the base's last segment is dropped.
                        if (!starts_with_windows_drive_letter(in, p)) shorten_path(url);
                        else url.path.clear();
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(in, p) && !base->path.empty() &&
                            is_windows_drive_letter(base->path[0], true))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (!override_state && is_windows_drive_letter(buffer)) {
                        state = State::Path;  // buffer is kept: the path state continues it
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        if (override_state) return Step::Return;
                        state = State::PathStart;
                    } else {
                        auto host = parse_host_cp(unicode::to_code_points(buffer), !special());
                        if (!host) return std::unexpected(host.error());
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        if (override_state) return Step::Return;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    unicode::append_utf8(buffer, c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    // A special URL's leading slash is consumed; anything else is read again as
                    // the start of the first segment.
                    if (c != '/' && c != '\\') --p;
                } else if (!override_state && c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (!override_state && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                } else if (override_state && !url.host) {
                    // A setter on a URL without a host, given an empty path, leaves one empty
                    // segment.
                    url.path.emplace_back();
                }
                break;

            case State::Path: {
                // A backslash counts as a slash in special URLs only.
                bool slash = c == '/' || (special() && c == '\\');
                if (c == kEof || slash || (!override_state && (c == '?' || c == '#'))) {
                    // ".." removes a segment. At the end of the path an empty segment is added:
                    // /a/b/.. becomes /a/.
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        // A final "." leaves an empty segment (/a/. becomes /a/); a "." before a
                        // slash is dropped (/a/./b becomes /a/b).
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // Only a drive letter as the first segment of a file path is normalized:
                        // "c|" becomes "c:".
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, c, EncodeSet::Path);
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space right before '?' or '#' becomes %20; any other space stays literal.
                    if (remaining_starts_with('?') || remaining_starts_with('#')) url.path[0] += "%20";
                    else url.path[0] += ' ';
                } else if (c != kEof) {
                    append_encoded(url.path[0], c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                // Raw UTF-8 is collected and encoded at the end or at '#'. Special schemes also
                // escape the apostrophe.
                if ((!override_state && c == '#') || c == kEof) {
                    EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                    // The query may not exist yet, as after a relative reference that reset it.
                    if (!url.query) url.query = std::string();
                    for (char32_t cp : unicode::to_code_points(buffer)) append_encoded(*url.query, cp, set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else if (c != kEof) {
                    // At kEof the earlier branch already ran, so this test is for the code point
                    // alone.
                    unicode::append_utf8(buffer, c);
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    if (!url.fragment) url.fragment = std::string();
                    append_encoded(*url.fragment, c, EncodeSet::Fragment);
                }
                break;
        }
        return Step::Continue;
    }
};

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

std::u32string preprocess(std::string_view input, bool trim) {
    std::u32string in = unicode::to_code_points(input);
    if (trim) {
        size_t b = 0, e = in.size();
        while (b < e && is_c0_or_space(in[b])) ++b;
        while (e > b && is_c0_or_space(in[e - 1])) --e;
        in = in.substr(b, e - b);
    }
    std::erase_if(in, [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; });
    return in;
}

Result<void> basic_parse(std::string_view input, const Url* base, Url& url, std::optional<State> override_state) {
    std::u32string in = preprocess(input, !override_state);
    // Parsing starts in the setter's state, or in SchemeStart for a full parse.
    Parser parser{in, base, url, override_state, override_state.value_or(State::SchemeStart), {}};
    return parser.run();
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "ftp") return 21;
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    return std::nullopt;
}

// Each set below builds on the one before, so the checks fall through in order, from path to
// userinfo to component to form. '?' is escaped in a path but not in a query or fragment.
bool in_encode_set(char32_t c, EncodeSet set) {
    // C0 control percent-encode set
    if (c <= 0x1F || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
        case EncodeSet::Userinfo:
        case EncodeSet::Component:
        case EncodeSet::FormUrlencoded:
            break;
    }
    // path: query set and ? ^ ` { }
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
        c == '}')
        return true;
    if (set == EncodeSet::Path) return false;
    // userinfo: path set and / : ; = @ [ \ ] ^ |
    if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
    if (set == EncodeSet::Userinfo) return false;
    // component: userinfo set and $ % & + ,
    if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
    if (set == EncodeSet::Component) return false;
    // application/x-www-form-urlencoded: component set and ! ' ( ) ~
    return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
    std::string out;
    for (char32_t c : unicode::to_code_points(input)) append_encoded(out, c, set, space_as_plus);
    return out;
}

// Malformed escapes stay literal: "%zz" and a trailing "%4" are copied unchanged.
std::string percent_decode_to_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        char ch = input[i];
        if (ch == '%' && i + 2 < input.size() && is_ascii_hex(char32_t(input[i + 1])) &&
            is_ascii_hex(char32_t(input[i + 2]))) {
            out += char(hex_value(char32_t(input[i + 1])) * 16 + hex_value(char32_t(input[i + 2])));
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}


// Decodes escapes first, then repairs invalid UTF-8 in the bytes produced.
std::string percent_decode_utf8_lossy(std::string_view input) { return utf8::repair(percent_decode_to_string(input)); }

// Splits on '&' and skips empty sequences ("a&&b" gives two pairs). The loop runs once past the
// last '&' so the final sequence is included.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= input.size()) {
        size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        std::string_view seq = input.substr(start, amp - start);
        start = amp + 1;
        if (seq.empty()) continue;
        std::string name, value;
        size_t eq = seq.find('=');
        // A sequence without '=' is all name, with an empty value.
        name = std::string(seq.substr(0, eq));
        if (eq != std::string_view::npos) value = std::string(seq.substr(eq + 1));
        // '+' becomes a space before decoding, so "%2B" still gives '+': "a+b=%2B" gives ("a b",
        // "+").
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        out.emplace_back(percent_decode_utf8_lossy(name), percent_decode_utf8_lossy(value));
    }
    return out;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode(name, EncodeSet::FormUrlencoded, true);
        // '=' is written even for an empty value.
        out += '=';
        out += percent_encode(value, EncodeSet::FormUrlencoded, true);
    }
    return out;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    return parse_host_cp(unicode::to_code_points(input), is_opaque);
}

Result<void> parse_with_override(std::string_view input, Url& url, State state_override) {
    return basic_parse(input, nullptr, url, state_override);
}

Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    auto r = basic_parse(input, base, url, std::nullopt);
    if (!r) return std::unexpected(r.error());
    return url;
}

// The base string is parsed on its own first; its error is reported with a prefix.
Result<Url> parse(std::string_view input, std::string_view base) {
    auto b = parse(base);
    if (!b) return fail("invalid base URL: " + b.error().message);
    return parse(input, &*b);
}

// ---- Url members ----

bool Url::special() const { return is_special_scheme(scheme); }

// No host, an empty host, or a file scheme leaves no room for credentials or a port.
bool Url::cannot_have_username_password_port() const { return !host || host->empty() || scheme == "file"; }

std::string Url::href(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The password appears only when non-empty; credentials appear only when a host exists.
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    // Without a host, a path starting with an empty segment would serialize as "//..." and read
    // back as an authority; "/." prevents that: path "", "x" gives "/.//x".
    if (!host && !opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
    out += pathname();
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL takes the origin of the URL in its path, and only when that URL is http or
        // https.
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    // Parsing already removed default ports, so a port shown here is never the default.
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
    if (!host) return "";
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
    // An opaque path is its single segment, unchanged.
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& seg : path) out += "/" + seg;
    return out;
}

// An empty query and no query both give ""; href still shows a lone "?".
std::string Url::search() const {
    if (!query || query->empty()) return "";
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return "";
    return "#" + *fragment;
}

// The URL changes only when the whole value parses.
Result<void> Url::set_href(std::string_view value) {
    auto r = parse(value);
    if (!r) return std::unexpected(r.error());
    *this = std::move(*r);
    return {};
}

// The ':' lets the Scheme state finish. Failures are ignored; the scheme changes only when its
// checks pass.
void Url::set_protocol(std::string_view value) {
    (void)basic_parse(std::string(value) + ":", nullptr, *this, State::SchemeStart);
}

// Stored encoded directly, without running the parser.
void Url::set_username(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    username = percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    password = percent_encode(value, EncodeSet::Userinfo);
}

// A value with ':' and digits sets the port too: "a.com:8080" changes both.
void Url::set_host(std::string_view value) {
    if (opaque_path) return;
    (void)basic_parse(value, nullptr, *this, State::Host);
}

void Url::set_hostname(std::string_view value) {
    if (opaque_path) return;
    (void)basic_parse(value, nullptr, *this, State::Hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    if (value.empty()) {
        port.reset();
        return;
    }
    (void)basic_parse(value, nullptr, *this, State::Port);
}

// The path is cleared first; PathStart then builds it again from the value.
void Url::set_pathname(std::string_view value) {
    if (opaque_path) return;
    path.clear();
    (void)basic_parse(value, nullptr, *this, State::PathStart);
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        query.reset();
        return;
    }
    if (value.front() == '?') value.remove_prefix(1);
    // The query is made empty first, so "?" alone leaves an empty but present query.
    query = std::string();
    (void)basic_parse(value, nullptr, *this, State::Query);
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment.reset();
        return;
    }
    if (value.front() == '#') value.remove_prefix(1);
    fragment = std::string();
    (void)basic_parse(value, nullptr, *this, State::Fragment);
}

}  // namespace quenmar::url
