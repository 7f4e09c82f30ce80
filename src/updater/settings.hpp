#pragma once
// The updater's settings: the compiled-in "updater" configuration entry, read when the service
// starts and again at every cycle, and the updater built from it for one cycle.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "semver/semver.hpp"
#include "updater/manifest.hpp"
#include "url/url.hpp"

namespace quenmar::updater {

struct UpdaterConfig {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    bool insecure_transport = false;  // "dangerousInsecureTransportProtocol"
};

// Reads the entry ("endpoints", "pubkey", the dangerous* flags); no entry reads as no endpoints.
// An endpoint that is not https, unless insecure transport is allowed, is a configuration error.
Result<UpdaterConfig> read_updater_config(const nlohmann::json* entry);

// Everything one cycle works with; made anew every cycle.
struct Updater {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    semver::Version current;
    PackageKind kind = PackageKind::Unset;
    std::string program_file_path;
};

// The file an update replaces: APPIMAGE as recorded at start, else the running executable.
Result<std::string> program_file_path(const std::optional<std::string>& appimage);

Result<Updater> build_updater(const nlohmann::json* entry, const semver::Version& current, PackageKind kind,
                              const std::optional<std::string>& appimage);

}  // namespace quenmar::updater
