/*
 * Orders update versions and gives a version's text for use in a URL. compare_update_versions lets
 * semver::compare decide first. Only on a tie does compare_build walk the build identifier lists.
 * version_for_url percent-encodes the bytes of the version's to_string().
 */
#include "updater/version.hpp"

namespace quenmar::updater {
namespace {

bool all_digits(const std::string& s) {
    // An empty identifier is not numeric.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Two digit strings by value, leading zeros ignored.
std::strong_ordering numeric_value(const std::string& a, const std::string& b) {
    // Strips leading zeros but keeps at least one digit: "000" becomes "0".
    auto significant = [](const std::string& s) {
        std::size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return std::string_view(s).substr(i);
    };
    auto x = significant(a), y = significant(b);
    // After stripping, more digits means larger ("10" above "9"); the same length compares as
    // text.
    if (auto c = x.size() <=> y.size(); c != 0) return c;
    return x.compare(y) <=> 0;
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Exactly one list empty: true <=> false makes the empty list lower. Both empty: equal.
    if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        if (an && bn) {
            // The same value with different digit counts ranks by length.
            if (auto c = numeric_value(a[i], b[i]); c != 0) return c;
            if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;  // 007 above 7
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers equal: the longer list is greater.
    return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_update_versions(const semver::Version& a, const semver::Version& b) {
    if (auto c = semver::compare(a, b); c != 0) return c;
    return compare_build(a.build, b.build);
}

std::string version_for_url(const semver::Version& v) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v.to_string()) {
        if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace quenmar::updater
