#pragma once
// The update manifest the server answers with, the platform entry this build takes from it, and
// the decision whether it offers a newer version.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "json/json.hpp"
#include "semver/semver.hpp"
#include "url/url.hpp"

namespace quenmar::updater {

// The kind of package this executable ships in; a build setting.
enum class PackageKind { Unset, Deb, Rpm, AppImage };
// "deb", "rpm", "appimage"; anything else (the empty setting) is Unset.
PackageKind package_kind_from(std::string_view build_setting);
// {{bundle_type}}: "deb", "rpm", "appimage" or "unknown".
std::string_view bundle_type(PackageKind kind);
// The platform keys tried, in order: linux-x86_64-<installer> when the kind is set, then linux-x86_64.
std::vector<std::string> platform_keys(PackageKind kind);

// Replaces the four placeholders in an endpoint's normalised address, first in their
// percent-encoded form (as a parsed path carries braces), then as written.
std::string expand_endpoint(std::string_view address, const semver::Version& current, PackageKind kind);

// RFC 3339 date-time ("2024-05-01T12:00:00Z", fraction and offset allowed); the error says why not.
Result<> check_rfc3339(std::string_view text);

struct ManifestPlatform {
    url::Url url;
    std::string signature;
};

struct UpdateManifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // checked as RFC 3339
    std::optional<std::map<std::string, ManifestPlatform>> platforms;
    std::optional<ManifestPlatform> everywhere;  // top-level url and signature, without "platforms"
};

// A manifest answer's body is read only up to this size.
inline constexpr std::size_t kManifestLimit = std::size_t(1) << 20;
inline constexpr const char* kManifestTooLong = "the update manifest is larger than 1 MiB";
// A manifest holds a few dozen values; the bound keeps a 1 MiB body from growing into a tree many
// times its size.
inline constexpr std::size_t kManifestMaxValues = 65536;

// The body of a manifest answer as JSON, by the strict reader (nesting bounded); its error is the
// decoding error the check ends with ("error decoding response body: ...").
Result<json::Value> decode_manifest_body(std::string_view body);

// The JSON value of an answer as a manifest; the errors read as the JSON reader would word them
// ("missing field `version`", "duplicate field `version`", ...). A known key given twice is
// "duplicate field"; in "platforms" the last entry of a repeated key counts.
Result<UpdateManifest> parse_manifest(const json::Value& value);

// What fetching and installing an update needs besides the update itself.
struct UpdateTarget {
    std::string pubkey;
    PackageKind kind = PackageKind::Unset;
    std::string program_file_path;
};

// A newer version, with what fetching and installing it needs.
struct AvailableUpdate {
    std::string version;  // canonical text of the offered version (v0.1.5 -> 0.1.5)
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string current_version;
    std::string package_url;
    std::string signature;
    std::string manifest;  // the answer's body as it came; nothing reads it, so it is not parsed again
    UpdateTarget target;
};

// Picks the platform entry (before looking at the version, so a manifest without a usable entry
// fails even when it is not newer), then compares: an AvailableUpdate when the offer is newer.
Result<std::optional<AvailableUpdate>> evaluate_manifest(const UpdateManifest& manifest, std::string_view raw,
                                                         const semver::Version& current, PackageKind kind);

}  // namespace quenmar::updater
