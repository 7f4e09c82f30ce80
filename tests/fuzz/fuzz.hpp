#pragma once
// What the fuzz targets share: splitting an input into fields, a property check that ends the
// run (libFuzzer keeps the input as a finding), and the read-write-read check of the file readers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first n - 1 fields end at a NUL byte; the last takes the rest (NULs included). Missing
// fields are empty.
inline std::vector<std::string_view> fields(std::string_view text, std::size_t n) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < n) {
        auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    out.resize(n);
    return out;
}

// Printable form of a text for a failure message: C escapes for everything outside ASCII.
inline std::string shown(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

[[noreturn]] inline void violated(const char* what, const std::string& detail, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

}  // namespace quenmar::fuzz

// PROPERTY(cond, detail): detail is a std::string expression evaluated only on failure.
#define PROPERTY(cond, detail)                                                       \
    do {                                                                             \
        if (!(cond)) ::quenmar::fuzz::violated(#cond, (detail), __FILE__, __LINE__); \
    } while (0)

namespace quenmar::fuzz {

// Bytes that may not follow a document: a NUL too, since C code would stop reading there.
inline const std::initializer_list<std::string_view> kTrailingBytes = {std::string_view("\0", 1),
                                                                       std::string_view("\0x", 2), "x"};

// What a reader and its writer promise together: whatever `read` takes, followed by any of
// `tails`, it refuses; what `write` makes of it reads as the same value (`same`), and is written
// again unchanged. `write` gives the text (it checks its own failures). Gives the first reading.
template <class Read, class Write, class Same = std::equal_to<>>
auto check_round_trip(const std::string& text, Read read, Write write,
                      std::initializer_list<std::string_view> tails = kTrailingBytes, Same same = {}) {
    auto value = read(text);
    if (!value) return value;
    for (std::string_view tail : tails)
        PROPERTY(!read(text + std::string(tail)), shown(text) + " followed by " + shown(tail) + " reads");
    const std::string written = write(*value);
    auto again = read(written);
    PROPERTY(again, "written form " + shown(written) + " does not read");
    PROPERTY(same(*value, *again), "written form " + shown(written) + " reads as another value");
    PROPERTY(write(*again) == written, "written twice differs: " + shown(written));
    return value;
}

}  // namespace quenmar::fuzz
