/*
 * Builds the application context from the embedded assets and checks the values compiled into it:
 * names, version, deep-link scheme, plugin settings, bundle icons, the asset table and the
 * permission data.
 */
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "config/app_context.hpp"

namespace {

TEST(AppContext, CompiledInValues) {
    auto ctx = quenmar::config::build_app_context(quenmar::config::embedded_assets());
    EXPECT_EQ(ctx.identifier(), "com.quenmar.desktop");
    // The size check pins the identifier at exactly 19 bytes.
    EXPECT_EQ(ctx.identifier().size(), 19u);
    EXPECT_EQ(ctx.product_name(), "Quenmar");
    EXPECT_EQ(ctx.package.name, "Quenmar");
    EXPECT_EQ(ctx.package.version.to_string(), "0.1.4");
    EXPECT_EQ(ctx.package.description, "Quenmar masaüstü kabuğu");
    EXPECT_EQ(ctx.package.build_name, "quenmar-desktop");
    EXPECT_EQ(ctx.deep_link_schemes(), std::vector<std::string>{"quenmar"});
    EXPECT_EQ(ctx.config.plugins.size(), 2u);
    // plugin_config gives nullptr for these two names, so a caller must test the pointer before
    // indexing it. Only updater's settings are read here.
    EXPECT_EQ(ctx.plugin_config("window-state"), nullptr);
    EXPECT_EQ(ctx.plugin_config("single-instance"), nullptr);
    const auto* updater = ctx.plugin_config("updater");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ((*updater)["endpoints"], nlohmann::json({"https://updates.quenmar.com/desktop/latest.json"}));
    // The key: Base64 of a two-line minisign public key file, 152 characters.
    EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
    EXPECT_TRUE(ctx.assets.contains("/offline.html"));
    EXPECT_EQ(ctx.config.bundle.values["icons"][0], "icons/32x32.png");
    ASSERT_NE(ctx.access, nullptr);
    EXPECT_TRUE(ctx.access->has_app_manifest());
    // The compiled-in permission data (tests/unit/access holds it to its checked-in table).
    EXPECT_EQ(ctx.access->manifests(), quenmar::access::compiled_manifests());
    EXPECT_EQ(ctx.access->allowed().size(), quenmar::access::compiled_grants().allowed.size());
}

}  // namespace
