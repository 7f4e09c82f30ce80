/*
 * Turns the JSON "updater" entry into a configuration, then into an Updater for one cycle.
 * read_updater_config checks types and the https rule while reading. build_updater then requires
 * at least one endpoint before it finds the program file, so a null entry fails there.
 */
#include "updater/settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/os_error.hpp"

namespace quenmar::updater {

Result<UpdaterConfig> read_updater_config(const nlohmann::json* entry) {
    UpdaterConfig config;
    if (!entry) return config;
    if (!entry->is_object()) return fail("invalid type for the updater configuration: expected a map");
    // Read before the endpoints so the scheme check below sees it; a value that is not a boolean
    // is ignored and leaves the flag false.
    if (auto it = entry->find("dangerousInsecureTransportProtocol"); it != entry->end() && it->is_boolean())
        config.insecure_transport = it->get<bool>();
    if (auto it = entry->find("endpoints"); it != entry->end() && !it->is_null()) {
        if (!it->is_array()) return fail("invalid type: `endpoints` must be a sequence of addresses");
        for (const auto& item : *it) {
            if (!item.is_string()) return fail("invalid type: an endpoint must be a string");
            auto address = url::parse(item.get<std::string>());
            if (!address) return std::unexpected(address.error());
            // The first endpoint that does not parse or breaks the scheme rule ends the whole
            // read.
            if (address->scheme != "https" && !config.insecure_transport)
                return fail("The configured updater endpoint must use a secure protocol like `https`.");
            config.endpoints.push_back(std::move(*address));
        }
    }
    // Required whenever an entry exists, even with no endpoints; only a null entry skips it.
    auto key = entry->find("pubkey");
    if (key == entry->end()) return fail("missing field `pubkey`");
    if (!key->is_string()) return fail("invalid type: `pubkey` must be a string");
    config.pubkey = key->get<std::string>();
    return config;
}

Result<std::string> program_file_path(const std::optional<std::string>& appimage) {
    if (appimage) return *appimage;
    std::string buffer(PATH_MAX, '\0');
    // readlink writes no terminating null, so the buffer is cut to the count it returns.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return os_error(errno);
    buffer.resize(std::size_t(n));
    return buffer;
}

Result<Updater> build_updater(const nlohmann::json* entry, const semver::Version& current, PackageKind kind,
                              const std::optional<std::string>& appimage) {
    auto config = read_updater_config(entry);
    if (!config) return std::unexpected(config.error());
    if (config->endpoints.empty()) return fail("Updater does not have any endpoints set.");
    auto program = program_file_path(appimage);
    if (!program) return std::unexpected(program.error());
    return Updater{std::move(config->endpoints), std::move(config->pubkey), current, kind, std::move(*program)};
}

}  // namespace quenmar::updater
