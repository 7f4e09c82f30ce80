#pragma once
// The record assembled once at start from compiled-in data; read-only afterwards.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/assets.hpp"
#include "semver/semver.hpp"

namespace quenmar::access { class AccessAuthority; }

namespace quenmar::config {

// Service name -> that service's configuration.
class PluginConfigMap {
public:
    void insert(std::string name, nlohmann::json value) { entries_.emplace(std::move(name), std::move(value)); }
    const nlohmann::json* find(std::string_view name) const {
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : &it->second;
    }
    std::size_t size() const { return entries_.size(); }
private:
    std::map<std::string, nlohmann::json, std::less<>> entries_;
};

// Packaging values only; the running program never reads them.
struct BundleSettings {
    nlohmann::json values;
};

struct AppConfig {
    std::string identifier;
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string frontend_dist;  // a folder: the pages come from the asset table under shell://localhost
    bool frontend_dist_is_url = false;
    std::optional<std::string> content_security_policy;  // none configured
    bool desktop_application_id = false;                 // the GTK application gets no identifier
    PluginConfigMap plugins;
    BundleSettings bundle;
};

struct PackageDescriptor {
    std::string name;
    semver::Version version;
    std::string authors;
    std::string description;
    std::string build_name;
};

struct AppContext {
    AppConfig config;
    AssetTable assets;
    RgbaImage default_window_icon;
    PackageDescriptor package;
    std::shared_ptr<const access::AccessAuthority> access;
    std::vector<std::string_view> global_page_scripts;

    const std::string& identifier() const { return config.identifier; }
    std::string product_name() const { return config.product_name.value_or(package.name); }
    const nlohmann::json* plugin_config(std::string_view name) const { return config.plugins.find(name); }
    // The schemes of the deep-link configuration ("quenmar").
    std::vector<std::string> deep_link_schemes() const;
};

// Builds the whole record; called once, on the context thread. Aborts on a broken invariant.
AppContext build_app_context(AssetTable assets);
// Thread body: builds the record and hands it to the joining thread through *out.
void context_thread_main(AssetTable assets, std::unique_ptr<AppContext>* out);

// Environment seen by the folder rules; injectable for tests.
struct FolderEnv {
    std::optional<std::string> xdg_data_home, xdg_config_home, home;
    std::optional<std::string> account_home;  // home folder of the account record
    static FolderEnv from_process();
};
// <data dir>/<identifier>, or "unknown path".
Result<std::string> app_data_dir(std::string_view identifier, const FolderEnv& env = FolderEnv::from_process());
// <config dir>/<identifier>, or "unknown path".
Result<std::string> app_config_dir(std::string_view identifier, const FolderEnv& env = FolderEnv::from_process());

}  // namespace quenmar::config
