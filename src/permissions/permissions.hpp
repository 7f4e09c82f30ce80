#pragma once
// Permission manifests and the expansion of grant groups into per-command grant sources.
// Pure data code with no URL dependency: the build-time table generator compiles it too.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenmar::permissions {

struct PermissionEntry {
    std::string identifier;                    // equal to its key in PermissionManifest::entries
    std::vector<std::string> allowed_commands;  // bare command names of the manifest's family
    std::vector<std::string> denied_commands;
    // Scope entries as compact JSON texts (e.g. {"url":"mailto:*"}); nullopt when the entry has none.
    std::optional<std::vector<std::string>> scope_allow;
    std::optional<std::vector<std::string>> scope_deny;
    bool operator==(const PermissionEntry&) const = default;
};

struct PermissionGroup {
    std::string identifier;  // "default"
    std::string description;
    // Plain identifiers name entries of the same manifest; "key:identifier" names an entry or the
    // "default" group of another manifest.
    std::vector<std::string> members;
    bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, PermissionEntry> entries;  // byte order of identifiers
    bool operator==(const PermissionManifest&) const = default;
};

// Manifest key -> manifest, byte order of keys.
using ManifestMap = std::map<std::string, PermissionManifest>;

// The application's own manifest; its commands go by their bare names.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";
inline constexpr std::string_view kDefaultGroupIdentifier = "default";

// The name under which a page calls `command` of the family of `manifest_key`: the bare name for
// "__app-acl__", "plugin:<module>|<command>" for "core:<module>", "plugin:<service>|<command>" for a
// service; nullopt for "core", which has no family of its own.
std::optional<std::string> called_command_name(std::string_view manifest_key, std::string_view command);

struct ResolvedPermission {
    std::string manifest;  // key of the manifest holding the entry
    const PermissionEntry* entry;
};

// Resolves one permission reference. A plain identifier resolves in `home`; "key:default" yields
// the members of that manifest's default group (nested groups followed, nothing when it has none);
// any other reference yields its one entry. Unknown manifests or entries are errors.
Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestMap& manifests, std::string_view reference,
                                                           std::string_view home = kAppManifestKey);

// Called names allowed and denied by a set of references (the union over their entries).
struct ResolvedCommands {
    std::set<std::string> allowed, denied;
};
Result<ResolvedCommands> commands_of(const ManifestMap& manifests, std::span<const std::string> references,
                                     std::string_view home = kAppManifestKey);

// A grant group as written in the configuration: who (local pages, or remote pages matching one of
// the URL patterns), in which windows / web views, and which permissions.
struct GrantGroup {
    std::string identifier;
    bool local = false;
    // Remote URL patterns (constructor strings); "{portal_domain}" stands for the product domain.
    std::vector<std::string> remote_patterns;
    std::vector<std::string> windows;   // glob patterns
    std::vector<std::string> webviews;  // glob patterns
    std::vector<std::string> permissions;
    bool operator==(const GrantGroup&) const = default;
};

// One grant before its patterns are compiled: group index and, for a remote group, the index of
// its URL pattern (0 for a local group).
struct GrantSource {
    std::size_t group = 0;
    std::size_t origin = 0;
    bool operator==(const GrantSource&) const = default;
    auto operator<=>(const GrantSource&) const = default;
};

// Called name -> grants, in group order and, within a group, in pattern order.
struct ExpandedGrants {
    std::map<std::string, std::vector<GrantSource>> allowed, denied;
    bool operator==(const ExpandedGrants&) const = default;
};

Result<ExpandedGrants> expand_grant_groups(const ManifestMap& manifests, std::span<const GrantGroup> groups);

// The manifests, grant groups and expanded grants as the text of config/permissions/expanded.txt:
// every entry, every granted command with its grants, and the totals. The build's generator writes
// it on request; a unit test holds the compiled-in tables to the checked-in file.
std::string expanded_table_text(const ManifestMap& manifests, std::span<const GrantGroup> groups,
                                const ExpandedGrants& grants);

}  // namespace quenmar::permissions
