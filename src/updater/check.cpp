#include "updater/check.hpp"

#include "updater/minisign.hpp"

namespace quenmar::updater {

Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const HttpGet& get) {
    std::optional<Error> remembered;
    std::optional<std::pair<UpdateManifest, nlohmann::json>> accepted;
    for (const auto& endpoint : updater.endpoints) {
        const std::string address = expand_endpoint(endpoint.href(), updater.current, updater.kind);
        auto target = url::parse(address);
        if (!target) return std::unexpected(target.error());
        auto answer = get(*target, "application/json");
        if (!answer) {
            if (answer.error().kind == HttpFailure::Kind::NoResponse) {
                remembered = Error{answer.error().message};
                continue;
            }
            return fail(answer.error().message);
        }
        if (answer->status < 200 || answer->status > 299) continue;
        if (answer->status == 204) return std::optional<AvailableUpdate>();
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(answer->body);
        } catch (const nlohmann::json::exception& e) {
            return failf("error decoding response body: {}", e.what());
        }
        auto manifest = parse_manifest(value);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        accepted.emplace(std::move(*manifest), std::move(value));
        remembered.reset();
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!accepted) return fail("Could not fetch a valid release JSON from the remote");
    auto update = evaluate_manifest(accepted->first, accepted->second, updater.current, updater.kind);
    if (update && *update) (*update)->target = UpdateTarget{updater.pubkey, updater.kind, updater.program_file_path};
    return update;
}

Result<std::vector<std::uint8_t>> download_package(std::string_view package_url, const HttpGet& get) {
    auto target = url::parse(package_url);
    if (!target) return std::unexpected(target.error());
    auto answer = get(*target, "application/octet-stream");
    if (!answer) return fail(answer.error().message);
    if (answer->status < 200 || answer->status > 299)
        return failf("`Download request failed with status: {} {}`", answer->status, reason_phrase(answer->status));
    return std::vector<std::uint8_t>(answer->body.begin(), answer->body.end());
}

}  // namespace quenmar::updater

namespace quenmar::updater {

Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, const InstallContext& context) {
    auto bytes = download_package(update.package_url, get);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto verified = verify_package_signature(*bytes, update.signature, update.target.pubkey); !verified)
        return verified;
    return install_update_package(*bytes, context);
}

Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, CommandRunner& runner) {
    InstallContext context{update.target.kind, update.target.program_file_path,
                           temp_parents(update.target.program_file_path), &runner, random_names()};
    return fetch_and_install_update(update, get, context);
}

}  // namespace quenmar::updater
