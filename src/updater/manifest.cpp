/*
 * Reads and checks an update manifest and decides whether it offers a newer version for this
 * machine. decode_manifest_body parses the body as strict JSON within limits; parse_manifest turns
 * that value into an UpdateManifest, taking either a table of platforms or one top-level url and
 * signature, and rejects repeated keys, wrong types and a malformed pub_date. evaluate_manifest
 * then picks the platform entry by key order and returns an AvailableUpdate only when the
 * manifest's version is newer than the current one. expand_endpoint fills the placeholders of the
 * endpoint address.
 */
#include "updater/manifest.hpp"

#include "updater/version.hpp"

namespace quenmar::updater {
namespace {

using json::Kind;
using json::Value;

std::unexpected<Error> wrong_type(const Value& v, std::string_view expected) {
    // The error names the kind of value found as well as the one expected.
    return fail(json::invalid_type_text(json::describe(v), expected));
}

// The member of that name; a second one is the reader's "duplicate field".
Result<const Value*> find(const Value& object, std::string_view key) {
    // The whole member list is scanned, so a repeat is found even after the first match; an absent
    // key is a null pointer, not an error.
    const Value* found = nullptr;
    for (const auto& m : object.members) {
        if (m.key != key) continue;
        if (found) return failf("duplicate field `{}`", key);
        found = &m.value;
    }
    return found;
}

// A key that is absent or null counts as absent.
Result<const Value*> member(const Value& object, std::string_view key) {
    auto v = find(object, key);
    // Only here does a JSON null count as absent; parse_platform uses find, so a null "url" there
    // is a wrong type, not a missing field.
    if (v && *v && (*v)->kind == Kind::Null) return nullptr;
    return v;
}

Result<std::optional<std::string>> optional_string(const Value& object, std::string_view key) {
    auto v = member(object, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::string>();
    if ((*v)->kind != Kind::String) return wrong_type(**v, "a string");
    return std::optional<std::string>((*v)->text);
}

Result<url::Url> parse_url_value(const Value& v) {
    if (v.kind != Kind::String) return wrong_type(v, "a string");
    return url::parse(v.text);
}

Result<ManifestPlatform> parse_platform(const Value& v) {
    if (v.kind != Kind::Object) return wrong_type(v, "struct ManifestPlatform");
    auto address_value = find(v, "url");
    if (!address_value) return std::unexpected(address_value.error());
    if (!*address_value) return fail("missing field `url`");
    auto address = parse_url_value(**address_value);
    if (!address) return std::unexpected(address.error());
    auto sig = find(v, "signature");
    if (!sig) return std::unexpected(sig.error());
    if (!*sig) return fail("missing field `signature`");
    if ((*sig)->kind != Kind::String) return wrong_type(**sig, "a string");
    return ManifestPlatform{std::move(*address), (*sig)->text};
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
    // False when the range runs past the end, so callers test length and digits in one call.
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Expects digits already checked by digits(); "07" gives 7.
int number_at(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

PackageKind package_kind_from(std::string_view s) {
    if (s == "deb") return PackageKind::Deb;
    if (s == "rpm") return PackageKind::Rpm;
    if (s == "appimage") return PackageKind::AppImage;
    // Any other text, including different case, is Unset.
    return PackageKind::Unset;
}

std::string_view bundle_type(PackageKind kind) {
    switch (kind) {
        case PackageKind::Deb: return "deb";
        case PackageKind::Rpm: return "rpm";
        case PackageKind::AppImage: return "appimage";
        case PackageKind::Unset: break;
    }
    return "unknown";
}

// Deb gives ["linux-x86_64-deb", "linux-x86_64"] and Unset only ["linux-x86_64"]; the order is the
// lookup order in evaluate_manifest.
std::vector<std::string> platform_keys(PackageKind kind) {
    std::vector<std::string> keys;
    if (kind != PackageKind::Unset) keys.push_back("linux-x86_64-" + std::string(bundle_type(kind)));
    keys.push_back("linux-x86_64");
    return keys;
}

std::string expand_endpoint(std::string_view address, const semver::Version& current, PackageKind kind) {
    const std::string version = version_for_url(current);
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", version}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", bundle_type(kind)}};
    std::string out(address);
    auto replace_all = [&out](const std::string& from, std::string_view to) {
        // The next search starts after the inserted value, so a value that itself contains the
        // placeholder is not replaced again.
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    };
    // Percent-encoded placeholders first, then literal ones: "a/{{target}}/{{arch}}" and
    // "a/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D" both become "a/linux/x86_64".
    for (auto [name, value] : values) replace_all("%7B%7B" + std::string(name) + "%7D%7D", value);
    for (auto [name, value] : values) replace_all("{{" + std::string(name) + "}}", value);
    return out;
}

// Fields are checked left to right, and the first one that fails gives the message; the layout is
// fixed-width up to the seconds.
Result<> check_rfc3339(std::string_view s) {
    // full-date "T" partial-time time-offset
    if (!digits(s, 0, 4) || s.size() < 5 || s[4] != '-') return fail("invalid year");
    if (!digits(s, 5, 2) || s.size() < 8 || s[7] != '-') return fail("invalid month");
    const int year = number_at(s, 0, 4), month = number_at(s, 5, 2);
    if (month < 1 || month > 12) return fail("invalid month");
    if (!digits(s, 8, 2)) return fail("invalid day");
    const int day = number_at(s, 8, 2);
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A year divisible by 100 is leap only when also divisible by 400, so February 29 of such a
    // year fails as "invalid day" unless the 400 rule holds.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return fail("invalid day");
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return fail("expected the time separator `T`");
    if (!digits(s, 11, 2) || number_at(s, 11, 2) > 23 || s.size() < 14 || s[13] != ':') return fail("invalid hour");
    if (!digits(s, 14, 2) || number_at(s, 14, 2) > 59 || s.size() < 17 || s[16] != ':') return fail("invalid minute");
    if (!digits(s, 17, 2)) return fail("invalid second");
    const int second = number_at(s, 17, 2);
    // A second of 60 passes only with minute 59; the hour is not checked for it.
    if (second > 60 || (second == 60 && number_at(s, 14, 2) != 59)) return fail("invalid second");
    std::size_t at = 19;
    // Any number of fraction digits is accepted, but at least one must follow the dot.
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return fail("invalid fraction of a second");
    }
    if (at >= s.size()) return fail("missing time offset");
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        // The offset must read "+hh:mm" or "-hh:mm" with hours up to 23 and minutes up to 59; the
        // check at at + 3 guarantees the colon exists before it is read.
        if (!digits(s, at + 1, 2) || number_at(s, at + 1, 2) > 23 || at + 3 >= s.size() || s[at + 3] != ':' ||
            !digits(s, at + 4, 2) || number_at(s, at + 4, 2) > 59)
            return fail("invalid time offset");
        at += 6;
    } else {
        return fail("invalid time offset");
    }
    // Anything after the offset is rejected.
    if (at != s.size()) return fail("unexpected trailing characters");
    return {};
}

Result<json::Value> decode_manifest_body(std::string_view body) {
    auto value = json::parse_strict(body, json::ParseLimits{128, kManifestMaxValues});
    // Parse errors are passed on with the prefix "error decoding response body".
    if (!value) return failf("error decoding response body: {}", value.error().message);
    return value;
}

Result<UpdateManifest> parse_manifest(const Value& value) {
    if (value.kind != Kind::Object) return wrong_type(value, "struct UpdateManifest");
    UpdateManifest m;

    auto version_value = find(value, "version");
    if (!version_value) return std::unexpected(version_value.error());
    auto name_value = find(value, "name");
    // find fails only on a repeat; since "name" is accepted in place of "version", a repeated
    // "name", or both keys present, is reported as a duplicate "version".
    if (!name_value) return fail("duplicate field `version`");  // "name" stands for "version"
    if (*version_value && *name_value) return fail("duplicate field `version`");
    const Value* version = *version_value ? *version_value : *name_value;
    if (!version) return fail("missing field `version`");
    if (version->kind != Kind::String) return wrong_type(*version, "a string");
    std::string_view text = version->text;
    while (text.starts_with('v')) text.remove_prefix(1);
    auto parsed = semver::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    m.version = std::move(*parsed);

    auto notes = optional_string(value, "notes");
    if (!notes) return std::unexpected(notes.error());
    m.notes = std::move(*notes);

    auto date = optional_string(value, "pub_date");
    if (!date) return std::unexpected(date.error());
    if (*date) {
        // The date is stored only after it passes the check; the error names the field.
        if (auto ok = check_rfc3339(**date); !ok) return failf("invalid value for `pub_date`: {}", ok.error().message);
        m.pub_date = std::move(*date);
    }

    auto platforms = member(value, "platforms");
    if (!platforms) return std::unexpected(platforms.error());
    if (*platforms) {
        if ((*platforms)->kind != Kind::Object) return wrong_type(**platforms, "a map");
        std::map<std::string, ManifestPlatform> table;
        // Every entry must parse, even ones this machine never uses; when a platform key repeats,
        // insert_or_assign keeps the last one.
        for (const auto& entry : (*platforms)->members) {
            auto platform = parse_platform(entry.value);
            if (!platform) return std::unexpected(platform.error());
            table.insert_or_assign(entry.key, std::move(*platform));
        }
        m.platforms = std::move(table);
        // The top-level pair is not used then, but a repeated key is still malformed.
        for (const char* key : {"url", "signature"})
            if (auto v = find(value, key); !v) return std::unexpected(v.error());
        return m;
    }

    // Without "platforms", one url and signature serve every platform.
    auto address = member(value, "url");
    if (!address) return std::unexpected(address.error());
    // Because member treats null as absent, a null "url" gives this message rather than a type
    // error.
    if (!*address) return fail("the `url` field was not set on the updater response");
    auto parsed_url = parse_url_value(**address);
    if (!parsed_url) return std::unexpected(parsed_url.error());
    auto signature = member(value, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return fail("the `signature` field was not set on the updater response");
    if ((*signature)->kind != Kind::String) return wrong_type(**signature, "a string");
    m.everywhere = ManifestPlatform{std::move(*parsed_url), (*signature)->text};
    return m;
}

Result<std::optional<AvailableUpdate>> evaluate_manifest(const UpdateManifest& manifest, std::string_view raw,
                                                         const semver::Version& current, PackageKind kind) {
    const auto keys = platform_keys(kind);
    const ManifestPlatform* chosen = nullptr;
    if (manifest.platforms) {
        // The first key found wins, so a kind-specific entry beats the generic "linux-x86_64".
        for (const auto& key : keys) {
            auto it = manifest.platforms->find(key);
            if (it != manifest.platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
    } else if (manifest.everywhere) {
        chosen = &*manifest.everywhere;
    }
    if (!chosen) {
        std::string list = "[";
        // The failure lists the keys tried, e.g. ["linux-x86_64-deb", "linux-x86_64"].
        for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
        list += "]";
        return failf("None of the fallback platforms `{}` were found in the response `platforms` object", list);
    }
    // The platform is checked first, so a manifest without a matching entry fails even when it is
    // not newer; an equal or older version gives an empty result, not an error.
    if (compare_update_versions(manifest.version, current) <= 0) return std::optional<AvailableUpdate>();
    AvailableUpdate u;
    u.version = manifest.version.to_string();
    u.notes = manifest.notes;
    u.pub_date = manifest.pub_date;
    u.current_version = current.to_string();
    u.package_url = chosen->url.href();
    u.signature = chosen->signature;
    // The raw manifest text is kept unchanged with the update.
    u.manifest = std::string(raw);
    return std::optional<AvailableUpdate>(std::move(u));
}

}  // namespace quenmar::updater
