/*
 * Tests how the updater's JSON settings entry becomes configuration. read_updater_config takes a
 * pointer to the entry, reads a null pointer as no endpoints, and refuses plain http unless
 * dangerousInsecureTransportProtocol is set. build_updater adds the running version, the package
 * kind and the program file path. It uses the given AppImage path if there is one and otherwise
 * the running executable.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "updater/settings.hpp"

namespace {

using namespace quenmar::updater;
using nlohmann::json;

const quenmar::semver::Version current = *quenmar::semver::parse("0.1.4");

TEST(UpdaterSettings, EndpointsMustBeHttpsUnlessAllowed) {
    const json ok = json::parse(R"({"endpoints":["https://updates.quenmar.com/desktop/latest.json"],"pubkey":"K"})");
    auto config = read_updater_config(&ok);
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_EQ(config->endpoints.size(), 1u);
    EXPECT_EQ(config->endpoints[0].href(), "https://updates.quenmar.com/desktop/latest.json");
    EXPECT_EQ(config->pubkey, "K");

    // One http address makes the whole list fail, even next to an https one.
    const json plain = json::parse(R"({"endpoints":["https://a.example/x","http://b.example/x"],"pubkey":"K"})");
    EXPECT_EQ(read_updater_config(&plain).error().message,
              "The configured updater endpoint must use a secure protocol like `https`.");
    json allowed = plain;
    allowed["dangerousInsecureTransportProtocol"] = true;
    EXPECT_TRUE(read_updater_config(&allowed));

    const json bad = json::parse(R"({"endpoints":["not a url"],"pubkey":"K"})");
    // The URL parser's own message is passed through unchanged.
    EXPECT_EQ(read_updater_config(&bad).error().message, "relative URL without a base");
    const json no_key = json::parse(R"({"endpoints":[]})");
    // The key is required even when the endpoint list is empty.
    EXPECT_EQ(read_updater_config(&no_key).error().message, "missing field `pubkey`");
    // No entry at all reads as no endpoints: the service starts, each cycle reports it.
    auto none = read_updater_config(nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->endpoints.empty());
}

TEST(UpdaterSettings, BuildingTheUpdater) {
    // A missing entry reads successfully, but building an updater from it fails.
    EXPECT_EQ(build_updater(nullptr, current, PackageKind::Unset, std::nullopt).error().message,
              "Updater does not have any endpoints set.");
    const json entry = json::parse(R"({"endpoints":["https://u.example/latest.json"],"pubkey":"K"})");
    auto from_appimage = build_updater(&entry, current, PackageKind::AppImage, std::string("/opt/Quenmar.AppImage"));
    ASSERT_TRUE(from_appimage);
    EXPECT_EQ(from_appimage->program_file_path, "/opt/Quenmar.AppImage");
    EXPECT_EQ(from_appimage->kind, PackageKind::AppImage);
    EXPECT_EQ(from_appimage->current.to_string(), "0.1.4");

    // Without APPIMAGE: the running executable.
    char self[PATH_MAX];
    // readlink does not NUL-terminate, so the returned length builds the string.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    auto from_exe = build_updater(&entry, current, PackageKind::Deb, std::nullopt);
    ASSERT_TRUE(from_exe);
    EXPECT_EQ(from_exe->program_file_path, std::string(self, std::size_t(n)));
}

}  // namespace
