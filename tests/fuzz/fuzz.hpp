#pragma once
// What the fuzz targets share: splitting an input into fields, and a property check that ends the
// run (libFuzzer keeps the input as a finding).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
