/*
 * Parses semantic version text into a Version, prints it back and orders two versions by
 * precedence. parse cuts off the build part at the first '+', then the pre-release at the first
 * '-', and requires exactly three dot-separated numbers in what is left. compare depends on parse
 * having refused leading zeros in numeric pre-release identifiers.
 */
#include "semver/semver.hpp"

#include <charconv>

namespace quenmar::semver {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Only ASCII letters, digits and '-' pass. An empty identifier fails, which is how "1.0.0-a..b"
// and a trailing dot are refused.
bool ident_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Digits are checked first, so from_chars never sees a sign. Only a lone "0" may start with zero,
// and a value above 2^64-1 fails as too large.
Result<std::uint64_t> number(std::string_view s, std::string_view what) {
    if (!all_digits(s)) return failf("invalid {} number: \"{}\"", what, s);
    if (s.size() > 1 && s[0] == '0') return failf("invalid leading zero in {} number", what);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return failf("{} number too large", what);
    return v;
}

// numeric_rule adds the pre-release ban on leading zeros, so "rc.01" fails while "rc.0a" and a
// build "001" pass.
Result<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!ident_chars(id)) return failf("invalid identifier \"{}\"", id);
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0')
            return fail("invalid leading zero in pre-release identifier");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

Result<Version> parse(std::string_view text) {
    Version v;
    std::string_view core = text;
    // '+' is cut first because build metadata may contain '-': "1.0.0+b-2" keeps "b-2" as its
    // build and has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(core.substr(plus + 1), false);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(core.substr(dash + 1), true);
        if (!pre) return std::unexpected(pre.error());
        v.pre = std::move(*pre);
        core = core.substr(0, dash);
    }
    auto d1 = core.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
        return fail("unexpected version format: expected major.minor.patch");
    // All three parts are parsed before any error is checked, and the first failure in major,
    // minor, patch order is returned.
    auto major = number(core.substr(0, d1), "major");
    auto minor = number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    auto patch = number(core.substr(d2 + 1), "patch");
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Writes lead before the first identifier and '.' before the rest: pre {"rc","1"} and build
    // {"b5"} give "1.2.3-rc.1+b5".
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // If both lists are empty, the versions are equal. If only a has none, a is the release and
    // sorts above; if only b has none, a sorts below. So 1.0.0-rc < 1.0.0.
    if (a.pre.empty() || b.pre.empty()) return b.pre.size() == 0 ? (a.pre.empty() ? std::strong_ordering::equal : std::strong_ordering::less) : std::strong_ordering::greater;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Numeric identifiers compare as numbers; no leading zeros, so length first.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            // Digits of equal length compare as text in numeric order. "rc.9" < "rc.10" is decided
            // by length above.
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

}  // namespace quenmar::semver
