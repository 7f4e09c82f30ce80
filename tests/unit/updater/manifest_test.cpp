/*
 * Checks the update manifest pipeline end to end: decode_manifest_body turns response text into a
 * JSON value, parse_manifest converts it into a manifest with exact error wording, and
 * evaluate_manifest picks the platform entry for a package kind and decides whether the version is
 * newer than the running one. The helpers value_of, error_of and offer chain these steps so each
 * test feeds raw text in one go. Also covered are the RFC 3339 date check, the platform key order
 * per package kind, the decoder's size and nesting limits, and placeholder expansion in endpoint
 * addresses.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::Result;

// The running version that offer compares against unless a test passes another one.
const quenmar::semver::Version current = *quenmar::semver::parse("0.1.4");

// If decoding fails, the failure is recorded and an empty value is returned so parse_manifest
// still runs and reports its own error. gtest evaluates the streamed message only on failure, so
// v.error() is never reached for a good body.
quenmar::json::Value value_of(const std::string& text) {
    auto v = decode_manifest_body(text);
    EXPECT_TRUE(v) << text << ": " << v.error().message;
    return v ? std::move(*v) : quenmar::json::Value{};
}

// Returns "<accepted>" for a manifest that converts, so an unexpected success shows up as a
// mismatched string in EXPECT_EQ rather than as an access to a missing error.
std::string error_of(const std::string& text) {
    auto m = parse_manifest(value_of(text));
    return m ? "<accepted>" : m.error().message;
}

// "name" stands in for "version", so giving both is a duplicate. A top-level manifest without url
// or signature has its own wording, while an incomplete platforms entry gets the plain "missing
// field" form. 2023-02-29 is refused because 2023 is not a leap year.
TEST(UpdateManifest, ConversionErrorsAreWordedLikeTheReader) {
    // Taken from the URL parser itself, so these cases follow its wording rather than a copied
    // literal.
    const std::string url_error = quenmar::url::parse("not a url").error().message;
    const std::pair<const char*, std::string> cases[] = {
        {R"({})", "missing field `version`"},
        {R"({"notes":"x","url":"https://u.example/p","signature":"s"})", "missing field `version`"},
        {R"({"version":"0.1.5","name":"0.1.5","url":"https://u.example/p","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"0.1","url":"https://u.example/p","signature":"s"})",
         quenmar::semver::parse("0.1").error().message},
        {R"({"version":5,"url":"https://u.example/p","signature":"s"})", "invalid type: integer `5`, expected a string"},
        {R"({"version":"0.1.5","notes":true,"url":"https://u.example/p","signature":"s"})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"version":"0.1.5"})", "the `url` field was not set on the updater response"},
        {R"({"version":"0.1.5","url":"https://u.example/p"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"0.1.5","url":"not a url","signature":"s"})", url_error},
        {R"({"version":"0.1.5","platforms":{"linux-x86_64":{"signature":"s"}}})", "missing field `url`"},
        {R"({"version":"0.1.5","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
         "missing field `signature`"},
        // An entry for another platform is read all the same.
        {R"({"version":"0.1.5","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"s"},
             "windows-x86_64":{"url":"not a url","signature":"s"}}})", url_error},
        {R"({"version":"0.1.5","platforms":[],"url":"https://u.example/p","signature":"s"})",
         "invalid type: sequence, expected a map"},
        // Values are named as the page commands' argument errors name them.
        {R"({"version":"0.1.5","platforms":"a\"\u0001","url":"https://u.example/p","signature":"s"})",
         R"(invalid type: string "a\"\u{1}", expected a map)"},
        {R"({"version":"0.1.5","pub_date":"2023-02-29T00:00:00Z","url":"https://u.example/p","signature":"s"})",
         "invalid value for `pub_date`: invalid day"},
        {R"(["0.1.5"])", "invalid type: sequence, expected struct UpdateManifest"},
        {R"({"version":1.5e0,"url":"https://u.example/p","signature":"s"})",
         "invalid type: floating point `1.5`, expected a string"},
        {R"({"version":"0.1.5","notes":"a","notes":"b","url":"https://u.example/p","signature":"s"})",
         "duplicate field `notes`"},
        {R"({"name":"0.1.5","name":"0.1.6","url":"https://u.example/p","signature":"s"})", "duplicate field `version`"},
        {R"({"version":"0.1.5","platforms":{"linux-x86_64":{"url":"https://u.example/p","url":"https://u.example/q",
             "signature":"s"}}})", "duplicate field `url`"},
    };
    // Streaming the input text names the failing case in the output.
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

// Both one and two leading "v"s are removed before the version is parsed, and null for an optional
// field reads the same as an absent field.
TEST(UpdateManifest, LeadingVsNameAliasAndNulls) {
    for (const char* text : {R"({"version":"v0.1.5","url":"https://u.example/p","signature":"s"})",
                             R"({"version":"vv0.1.5","url":"https://u.example/p","signature":"s"})",
                             R"({"name":"0.1.5","notes":null,"pub_date":null,"platforms":null,
                                 "url":"https://u.example/p","signature":"s"})"}) {
        auto m = parse_manifest(value_of(text));
        ASSERT_TRUE(m) << text << ": " << m.error().message;
        EXPECT_EQ(m->version.to_string(), "0.1.5");
        EXPECT_FALSE(m->notes);
        EXPECT_FALSE(m->pub_date);
    }
}

// Accepted: lowercase "t" and "z", fractional seconds, a leap second at 23:59:60 and 2000-02-29,
// since 2000 is divisible by 400. Refused: 1900-02-29, because 1900 is divisible by 100 but not by
// 400; a space instead of "T"; no offset; month 13; hour 24; second 60 away from 23:59; an empty
// fraction; a trailing space; a one-digit offset hour; a two-digit year; and empty text.
TEST(UpdateManifest, Rfc3339Dates) {
    for (const char* ok : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00.123456+02:00", "2024-02-29T23:59:60-00:00",
                           "2000-02-29T00:00:00z"})
        EXPECT_TRUE(check_rfc3339(ok)) << ok;
    for (const char* bad : {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-05-01 12:00:00Z",
                            "2024-05-01T12:00:00", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
                            "2024-05-01T12:00:60Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Z ",
                            "2024-05-01T12:00:00+2:00", "24-05-01T12:00:00Z", ""})
        EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

// The key specific to the installer comes first and the generic one follows. With the kind Unset
// only the generic key is tried.
TEST(UpdateManifest, PlatformKeysPerPackageKind) {
    EXPECT_EQ(platform_keys(PackageKind::Rpm), (std::vector<std::string>{"linux-x86_64-rpm", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(PackageKind::Deb), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(PackageKind::AppImage),
              (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(PackageKind::Unset), (std::vector<std::string>{"linux-x86_64"}));
    EXPECT_EQ(package_kind_from(""), PackageKind::Unset);
    EXPECT_EQ(package_kind_from("appimage"), PackageKind::AppImage);
    EXPECT_EQ(bundle_type(PackageKind::Unset), "unknown");
}

// Passes the raw text along so the result can carry the manifest exactly as received, and returns
// a parse failure unchanged.
quenmar::Result<std::optional<AvailableUpdate>> offer(const std::string& text, PackageKind kind,
                                             const quenmar::semver::Version& running = current) {
    auto m = parse_manifest(value_of(text));
    if (!m) return std::unexpected(m.error());
    return evaluate_manifest(*m, text, running, kind);
}

TEST(UpdateManifest, ChoosesTheInstallerKeyFirstThenThePlainOne) {
    const std::string both = R"({"version":"0.1.5","platforms":{
        "linux-x86_64":{"url":"https://u.example/plain","signature":"p"},
        "linux-x86_64-rpm":{"url":"https://u.example/rpm","signature":"r"}}})";
    // Rpm finds its own key, even though the generic one is listed first in the text.
    EXPECT_EQ((*offer(both, PackageKind::Rpm))->package_url, "https://u.example/rpm");
    // There is no deb entry, so Deb falls back to the generic key.
    EXPECT_EQ((*offer(both, PackageKind::Deb))->package_url, "https://u.example/plain");
    EXPECT_EQ((*offer(both, PackageKind::Unset))->signature, "p");

    // A platform key given twice: the last entry counts.
    const std::string twice = R"({"version":"0.1.5","platforms":{
        "linux-x86_64":{"url":"https://u.example/first","signature":"1"},
        "linux-x86_64":{"url":"https://u.example/last","signature":"2"}}})";
    // The decoder keeps the later of two equal object keys, so the second entry is the one chosen.
    EXPECT_EQ((*offer(twice, PackageKind::Unset))->package_url, "https://u.example/last");

    // Without "platforms" the one address serves every kind.
    const std::string flat = R"({"version":"0.1.5","url":"https://u.example/any","signature":"a"})";
    for (auto kind : {PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage, PackageKind::Unset})
        EXPECT_EQ((*offer(flat, kind))->package_url, "https://u.example/any");
}

// Platform lookup comes before the version comparison: 0.0.1 is older than 0.1.4, yet the missing
// entry is still reported as an error rather than as "no update".
TEST(UpdateManifest, NoUsableEntryFailsEvenForAnOlderVersion) {
    const std::string other = R"({"version":"0.0.1","platforms":{
        "darwin-aarch64":{"url":"https://u.example/mac","signature":"m"}}})";
    auto rpm = offer(other, PackageKind::Rpm);
    ASSERT_FALSE(rpm);
    // The message lists every key that was tried, in lookup order.
    EXPECT_EQ(rpm.error().message,
              "None of the fallback platforms `[\"linux-x86_64-rpm\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
    EXPECT_EQ(offer(other, PackageKind::Unset).error().message,
              "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

// "Not newer" is a success with an empty optional, not an error.
TEST(UpdateManifest, OnlyANewerVersionIsAnUpdate) {
    auto with_version = [](const std::string& v) {
        return R"({"version":")" + v + R"(","url":"https://u.example/p","signature":"s"})";
    };
    // A pre-release of 0.1.4 sorts below it, while 0.1.4 with build metadata "+1" is expected to
    // count as newer than the running 0.1.4.
    const std::pair<const char*, bool> cases[] = {{"0.1.4", false}, {"0.1.3", false}, {"0.1.4-rc.1", false},
                                                  {"0.1.4+1", true}, {"0.1.5", true},  {"v0.2.0", true}};
    for (auto [v, newer] : cases) {
        auto u = offer(with_version(v), PackageKind::Unset);
        ASSERT_TRUE(u) << v;
        EXPECT_EQ(u->has_value(), newer) << v;
    }
}

// The unknown "extra" key is ignored, and the percent-encoded package address is passed through
// untouched.
TEST(UpdateManifest, AvailableUpdateCarriesCanonicalVersionAndManifest) {
    const std::string text = R"({"version":"v0.1.5","notes":"Yeni: çizelge","pub_date":"2024-05-01T12:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://u.example/Q%20uenmar.AppImage","signature":"c2ln"}},"extra":1})";
    auto u = offer(text, PackageKind::AppImage);
    ASSERT_TRUE(u && *u);
    const AvailableUpdate& a = **u;
    // This is the canonical form, with the leading "v" dropped.
    EXPECT_EQ(a.version, "0.1.5");
    EXPECT_EQ(a.current_version, "0.1.4");
    EXPECT_EQ(a.notes, "Yeni: çizelge");
    EXPECT_EQ(a.pub_date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(a.package_url, "https://u.example/Q%20uenmar.AppImage");
    EXPECT_EQ(a.signature, "c2ln");
    // The manifest field holds the original text byte for byte, not a re-serialized form.
    EXPECT_EQ(a.manifest, text);
}

// Every refusal carries the common prefix. For cases whose expected text is the prefix itself,
// only the prefix is checked.
TEST(UpdateManifest, BodiesTheReaderRefuses) {
    // Deep nesting under a key nobody reads is refused by the reader, without exhausting the stack.
    const std::string deep = R"({"version":"0.1.5","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // So are more values than a manifest ever holds, however short their text.
    std::string many = R"({"version":"0.1.5","x":[)";
    // 70000 zeros plus the closing one give over 70000 values in a body of about 140 KB.
    for (int i = 0; i < 70000; ++i) many += "0,";
    many += "0]}";
    const std::pair<std::string, std::string> cases[] = {
        {deep, "recursion limit exceeded"},
        {many, "too many values"},
        {"<html>", "error decoding response body: "},
        {R"({"version":"0.1.5"} trailing)", "trailing characters"},
        {std::string(R"({"version":"0.1.5"})") + '\0', "trailing characters"},
        {std::string(R"({"version":"0.1.5"})") + '\0' + R"({"version":"9.9.9"})", "trailing characters"},
        {"{\"version\":\"0.1.5\xff\"}", "error decoding response body: "},
    };
    for (const auto& [body, expected] : cases) {
        auto v = decode_manifest_body(body);
        // Printing only the first 40 characters keeps the 200000-byte nesting case from flooding
        // the log.
        ASSERT_FALSE(v) << body.substr(0, 40);
        EXPECT_TRUE(v.error().message.starts_with("error decoding response body: ")) << v.error().message;
        EXPECT_NE(v.error().message.find(expected), std::string::npos) << v.error().message;
    }
}

// The bound counts values, not bytes, and sits exactly at kManifestMaxValues.
TEST(UpdateManifest, ValueBoundIsExact) {
    // The object, its four texts and the list are six values; the list's numbers make up the rest.
    auto with_values = [](std::size_t total) {
        std::string body = R"({"version":"0.1.5","notes":"n","url":"https://u.example/p","signature":"s","x":[0)";
        // The first 0 is value 7, and each pass adds one more. For example, total 10 gives "0"
        // plus three ",0", which is 6 + 4 = 10 values.
        for (std::size_t i = 7; i < total; ++i) body += ",0";
        return body + "]}";
    };
    auto at = decode_manifest_body(with_values(kManifestMaxValues));
    EXPECT_TRUE(at) << at.error().message;
    // One value past the bound is refused.
    auto over = decode_manifest_body(with_values(kManifestMaxValues + 1));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message.find("too many values"), std::string::npos) << over.error().message;
}

// The address is parsed and re-serialized through href first, as it would be when read from
// settings, so placeholders arrive in whatever form the parser leaves them.
TEST(UpdateManifest, EndpointPlaceholders) {
    auto expand = [](const std::string& address, const char* version, PackageKind kind) {
        return expand_endpoint(quenmar::url::parse(address)->href(), *quenmar::semver::parse(version), kind);
    };
    // Query placeholders are filled with the running version and the bundle type of the kind.
    EXPECT_EQ(expand("https://u.example/desktop/latest.json?v={{current_version}}&kind={{bundle_type}}", "0.1.4",
                     PackageKind::Rpm),
              "https://u.example/desktop/latest.json?v=0.1.4&kind=rpm");
    // Braces in a path come back percent-encoded from the parser.
    EXPECT_EQ(expand("https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "1.0.0+build.5",
                     PackageKind::Unset),
              "https://u.example/linux/x86_64/1.0.0%2Bbuild.5/unknown");
    // An address without placeholders comes back unchanged.
    EXPECT_EQ(expand("https://u.example/desktop/latest.json", "0.1.4", PackageKind::Deb),
              "https://u.example/desktop/latest.json");
}

}  // namespace
