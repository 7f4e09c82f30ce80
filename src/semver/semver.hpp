#pragma once
// Semantic versions (semver.org 2.0.0): parsing, the text form and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::semver {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // after "+"; ignored by precedence
    std::string to_string() const;
};

Result<Version> parse(std::string_view text);
// Precedence: build metadata is ignored; a pre-release sorts before its release.
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }
inline bool same_precedence(const Version& a, const Version& b) { return compare(a, b) == 0; }

}  // namespace quenmar::semver
