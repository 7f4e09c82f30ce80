// Update manifest: "kind-byte current-version NUL body". A body that reads is one JSON document
// (bytes after it, a NUL too, make it no manifest); the update order of the manifest's version and
// the running one is the one read here from their texts (semantic-version precedence, then the
// build metadata); an offer is only ever a version newer than the running one by that reading, for
// the platform entry of this build, at the address the manifest gave.
#include <compare>

#include "fuzz.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

using namespace quenmar;
using namespace quenmar::updater;

namespace {

std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t to = s.find(at, from);
        out.push_back(s.substr(from, to - from));
        if (to == std::string_view::npos) return out;
        from = to + 1;
    }
}

bool digits_only(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Two digit strings by the numbers they write.
std::strong_ordering by_value(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

struct Text {
    std::vector<std::string_view> core, pre, build;
};
Text read_version(std::string_view v) {
    Text t;
    if (auto plus = v.find('+'); plus != std::string_view::npos) {
        t.build = split(v.substr(plus + 1), '.');
        v = v.substr(0, plus);
    }
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
        t.pre = split(v.substr(dash + 1), '.');
        v = v.substr(0, dash);
    }
    t.core = split(v, '.');
    return t;
}

// semver.org 2.0.0, section 11: major, minor, patch by value; a pre-release below its release;
// pre-release identifiers in turn, numbers by value below words in ASCII order, the longer list
// higher when all before are equal.
std::strong_ordering precedence(const Text& a, const Text& b) {
    for (int i = 0; i < 3; ++i)
        if (auto c = by_value(a.core[i], b.core[i]); c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool an = digits_only(a.pre[i]), bn = digits_only(b.pre[i]);
        if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto c = an ? by_value(a.pre[i], b.pre[i]) : a.pre[i].compare(b.pre[i]) <=> 0; c != 0) return c;
    }
    return a.pre.size() <=> b.pre.size();
}

// The updater's tie-break for equal precedence: no build metadata is below any; identifiers in
// turn, numbers by value and then by digit count, numbers below words, words in ASCII order; the
// longer list higher.
std::strong_ordering build_order(const Text& a, const Text& b) {
    if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
    for (std::size_t i = 0; i < a.build.size() && i < b.build.size(); ++i) {
        const bool an = digits_only(a.build[i]), bn = digits_only(b.build[i]);
        if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
        if (an) {
            if (auto c = by_value(a.build[i], b.build[i]); c != 0) return c;
            if (auto c = a.build[i].size() <=> b.build[i].size(); c != 0) return c;
        } else if (auto c = a.build[i].compare(b.build[i]) <=> 0; c != 0) {
            return c;
        }
    }
    return a.build.size() <=> b.build.size();
}

std::strong_ordering update_order(std::string_view a, std::string_view b) {
    const Text x = read_version(a), y = read_version(b);
    if (auto c = precedence(x, y); c != 0) return c;
    return build_order(x, y);
}

int sign(std::strong_ordering c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 2);
    if (f[0].empty()) return 0;
    const PackageKind kinds[] = {PackageKind::Unset, PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage};
    const PackageKind kind = kinds[static_cast<unsigned char>(f[0][0]) % 4];
    std::string current_text(f[0].substr(1));
    auto current = semver::parse(current_text);
    if (!current) current = semver::parse(current_text = "0.1.4");
    const std::string body(f[1]);

    auto value = decode_manifest_body(body);
    if (!value) return 0;
    for (std::string_view tail : fuzz::kTrailingBytes)
        PROPERTY(!decode_manifest_body(body + std::string(tail)), fuzz::shown(body) + " followed by " + fuzz::shown(tail) + " reads");
    auto manifest = parse_manifest(*value);
    if (!manifest) return 0;
    const std::string manifest_version = manifest->version.to_string();
    PROPERTY(sign(compare_update_versions(manifest->version, *current)) == sign(update_order(manifest_version, current_text)),
             "the update order of " + manifest_version + " and " + current_text + " is not the one read from their texts");
    auto offer = evaluate_manifest(*manifest, body, *current, kind);
    if (!offer || !*offer) return 0;
    const AvailableUpdate& u = **offer;

    auto offered = semver::parse(u.version);
    PROPERTY(offered, "offered version " + fuzz::shown(u.version) + " does not parse");
    PROPERTY(update_order(u.version, current_text) > 0, "offered " + u.version + " is not newer than " + current_text);
    PROPERTY(semver::same_precedence(*offered, manifest->version) && offered->to_string() == u.version,
             "offered " + u.version + " is not the manifest's version");
    // The entry: the first platform key of this build that the manifest has, else the top level.
    const ManifestPlatform* chosen = nullptr;
    if (manifest->platforms) {
        for (const auto& key : platform_keys(kind)) {
            auto it = manifest->platforms->find(key);
            if (it != manifest->platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
    } else {
        chosen = manifest->everywhere ? &*manifest->everywhere : nullptr;
    }
    PROPERTY(chosen, "an offer without a platform entry of this build");
    PROPERTY(u.package_url == chosen->url.href() && u.signature == chosen->signature,
             "the offer's address or signature is not the entry's: " + fuzz::shown(u.package_url));
    auto address = url::parse(u.package_url);
    PROPERTY(address && address->href() == u.package_url, "package address " + fuzz::shown(u.package_url));
    return 0;
}
