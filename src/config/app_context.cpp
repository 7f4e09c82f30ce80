/*
 * Assembles the program's single AppContext from build-time constants, the embedded asset table,
 * and the access and page-script tables, and reads the deep-link schemes back out of the stored
 * service configuration. build_app_context runs on the context thread through context_thread_main,
 * so any abort inside it happens there, before the record reaches the joining thread.
 */
#include "config/app_context.hpp"

#include "access/access.hpp"
#include "scripts/scripts.hpp"
#include "quenmar/build_config.hpp"

namespace quenmar::config {

std::vector<std::string> AppContext::deep_link_schemes() const {
    std::vector<std::string> out;
    // Each level is checked for presence and type, so a missing or oddly shaped deep-link entry
    // yields an empty list rather than an error; elements that are not strings are skipped.
    if (const auto* dl = plugin_config("deep-link")) {
        const auto desktop = dl->find("desktop");
        if (desktop != dl->end() && desktop->is_object()) {
            const auto schemes = desktop->find("schemes");
            if (schemes != desktop->end() && schemes->is_array())
                for (const auto& s : *schemes)
                    if (s.is_string()) out.push_back(s.get<std::string>());
        }
    }
    return out;
}

AppContext build_app_context(AssetTable assets) {
    // 1. AppConfig.
    AppConfig config;
    config.identifier = std::string(build::identifier);
    config.product_name = std::string(build::product_name);
    config.version = std::string(build::app_version);
    config.frontend_dist = std::string(build::frontend_dist);
    config.bundle.values = nlohmann::json::parse(build::bundle_json);

    // 2. Service configuration: deep-link, then updater ("endpoints" before "pubkey").
    config.plugins.insert("deep-link", {{"desktop", {{"schemes", {std::string(build::deep_link_scheme)}}}}});
    // Built as ordered_json so that the keys keep this order, then dumped and parsed again because
    // the service map stores plain nlohmann::json.
    nlohmann::ordered_json updater;
    updater["endpoints"] = {std::string(build::update_endpoint)};
    updater["pubkey"] = std::string(build::updater_public_key);
    config.plugins.insert("updater", nlohmann::json::parse(updater.dump()));

    // 4. Package description; the version must parse, it is compiled in.
    auto version = semver::parse(build::package_version);
    if (!version) die("package version does not parse: " + version.error().message);
    PackageDescriptor package{std::string(build::package_name), *version, std::string(build::package_authors),
                              std::string(build::package_description), std::string(build::build_name)};

    // 3. The asset table; 5.-6. manifests and grants (a pattern that does not compile aborts);
    // 7. icon, flag and page scripts.
    AppContext context{std::move(config), std::move(assets), default_window_icon(), std::move(package),
                       access::build_access_authority(build::product_domain), scripts::global_page_scripts()};
    return context;
}

// The caller must keep *out alive and read it only after joining this thread.
void context_thread_main(AssetTable assets, std::unique_ptr<AppContext>* out) {
    *out = std::make_unique<AppContext>(build_app_context(std::move(assets)));
}

}  // namespace quenmar::config
