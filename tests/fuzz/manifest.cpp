// Update manifest: "kind-byte current-version NUL body". A body that reads is one JSON document
// (bytes after it, a NUL too, make it no manifest); an offer is only ever a version newer than the
// running one, for the platform entry of this build, at the address the manifest gave.
#include "fuzz.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

using namespace quenmar;
using namespace quenmar::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 2);
    if (f[0].empty()) return 0;
    const PackageKind kinds[] = {PackageKind::Unset, PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage};
    const PackageKind kind = kinds[static_cast<unsigned char>(f[0][0]) % 4];
    auto current = semver::parse(f[0].substr(1));
    if (!current) current = semver::parse("0.1.4");
    const std::string body(f[1]);

    auto value = decode_manifest_body(body);
    if (!value) return 0;
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2), std::string("x")})
        PROPERTY(!decode_manifest_body(body + tail), fuzz::shown(body) + " followed by " + fuzz::shown(tail) + " reads");
    auto manifest = parse_manifest(*value);
    if (!manifest) return 0;
    auto offer = evaluate_manifest(*manifest, body, *current, kind);
    if (!offer || !*offer) return 0;
    const AvailableUpdate& u = **offer;

    auto offered = semver::parse(u.version);
    PROPERTY(offered, "offered version " + fuzz::shown(u.version) + " does not parse");
    PROPERTY(compare_update_versions(*offered, *current) > 0, "offered " + u.version + " is not newer than " +
                                                                  current->to_string());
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
