#pragma once
// The order in which offered versions count as newer, and the version's form inside an endpoint
// address.
#include <compare>
#include <string>

#include "semver/semver.hpp"

namespace quenmar::updater {

// Semantic-version precedence; when that is equal, build metadata decides: none is below any,
// identifiers compare in turn (numbers by value, then by digit count; numbers below words; words
// in ASCII order), and the longer list wins a tie. So 1.0.0+2 is newer than 1.0.0+1 and 1.0.0.
std::strong_ordering compare_update_versions(const semver::Version& a, const semver::Version& b);

// The version's text with control bytes, DEL, '+' and every non-ASCII byte percent-encoded
// (uppercase hex), for the {{current_version}} placeholder: 1.0.0+build.5 -> 1.0.0%2Bbuild.5.
std::string version_for_url(const semver::Version& v);

}  // namespace quenmar::updater
