/*
 * Resolves permission references against manifests into concrete command names, expands grant
 * groups into per-command lists of group and origin indices, and renders all of it as a text
 * table. resolve_into walks one reference, recursing through default groups under a depth cap;
 * commands_of turns resolved entries into allowed and denied name sets; expand_grant_groups fans
 * those out per origin; expanded_table_text writes manifests, groups and both grant tables.
 * Resolved results point into the manifest map, so the map must outlive them.
 */
#include "permissions/permissions.hpp"

#include <sstream>

#include "common/format.hpp"

namespace quenmar::permissions {

namespace {

// Nested default groups are a handful deep; anything deeper is a cycle in the data.
constexpr int kMaxGroupDepth = 16;

Result<void> resolve_into(const ManifestMap& manifests, std::string_view reference, std::string_view home, int depth,
                          std::vector<ResolvedPermission>& out) {
    // Depth counts nested default groups, so a group that reaches itself again ends in this error
    // instead of unbounded recursion.
    if (depth > kMaxGroupDepth) return failf("permission reference {} nests too deeply (a cycle?)", reference);
    // Manifest keys may hold colons ("core:path"); identifiers never do.
    std::string_view key = home, identifier = reference;
    // rfind splits at the last colon: "core:path:allow-read" gives key "core:path" and identifier
    // "allow-read". Without a colon, the identifier is looked up in home.
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
        key = reference.substr(0, colon);
        identifier = reference.substr(colon + 1);
    }
    const auto manifest = manifests.find(std::string(key));
    if (manifest == manifests.end()) return failf("permission {}: no manifest {}", reference, key);
    if (identifier == kDefaultGroupIdentifier) {
        if (!manifest->second.default_group) return {};  // a manifest without defaults grants nothing
        for (const auto& member : manifest->second.default_group->members) {
            // Members resolve relative to the manifest that owns the group, not the caller's home,
            // so a bare member name stays inside that manifest.
            if (auto r = resolve_into(manifests, member, manifest->first, depth + 1, out); !r) return r;
        }
        return {};
    }
    const auto entry = manifest->second.entries.find(std::string(identifier));
    if (entry == manifest->second.entries.end())
        return failf("permission {}: manifest {} has no entry {}", reference, key, identifier);
    // Entries are appended in resolution order and duplicates are kept; commands_of collapses them
    // through its sets.
    out.push_back(ResolvedPermission{manifest->first, &entry->second});
    return {};
}

}  // namespace

std::optional<std::string> called_command_name(std::string_view manifest_key, std::string_view command) {
    // The app's own manifest keeps bare command names, and "core" has no family and yields
    // nullopt. "core:path" with "read" becomes "plugin:path|read"; any other key is used in full
    // as the family.
    if (manifest_key == kAppManifestKey) return std::string(command);
    if (manifest_key == "core") return std::nullopt;
    std::string_view family = manifest_key;
    if (family.starts_with("core:")) family.remove_prefix(5);
    return quenmar::format("plugin:{}|{}", family, command);
}

Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestMap& manifests, std::string_view reference,
                                                           std::string_view home) {
    std::vector<ResolvedPermission> out;
    if (auto r = resolve_into(manifests, reference, home, 0, out); !r) return std::unexpected(r.error());
    return out;
}

Result<ResolvedCommands> commands_of(const ManifestMap& manifests, std::span<const std::string> references,
                                     std::string_view home) {
    ResolvedCommands out;
    for (const auto& reference : references) {
        auto resolved = resolve_permission(manifests, reference, home);
        if (!resolved) return std::unexpected(resolved.error());
        for (const auto& [key, entry] : *resolved) {
            // A command name that cannot be mapped aborts the whole call, and the names gathered
            // so far are dropped with out.
            auto add = [&key](const std::vector<std::string>& commands, std::set<std::string>& target) -> Result<void> {
                for (const auto& command : commands) {
                    auto name = called_command_name(key, command);
                    if (!name) return failf("manifest {} names command {} but has no command family", key, command);
                    target.insert(std::move(*name));
                }
                return {};
            };
            if (auto r = add(entry->allowed_commands, out.allowed); !r) return std::unexpected(r.error());
            if (auto r = add(entry->denied_commands, out.denied); !r) return std::unexpected(r.error());
        }
    }
    return out;
}

Result<ExpandedGrants> expand_grant_groups(const ManifestMap& manifests, std::span<const GrantGroup> groups) {
    ExpandedGrants out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        // A group needs exactly one kind of origin: local with no patterns, or remote with at
        // least one. Local with patterns is rejected, and so is neither.
        if (group.local == !group.remote_patterns.empty())
            return failf("grant group {} must be either local or have remote patterns", group.identifier);
        auto commands = commands_of(manifests, group.permissions);
        if (!commands) return failf("grant group {}: {}", group.identifier, commands.error().message);
        // A local group counts as one origin; a remote group adds one grant per pattern, so the
        // origin index points into remote_patterns.
        const std::size_t origins = group.local ? 1 : group.remote_patterns.size();
        for (const auto& [set, table] : {std::pair{&commands->allowed, &out.allowed},
                                         std::pair{&commands->denied, &out.denied}}) {
            for (const auto& name : *set) {
                // operator[] creates a command's list on first sight. A remote group at index 2
                // with three patterns granting "x" adds {2,0}, {2,1} and {2,2}, so the same groups
                // must later reach write_grants.
                auto& grants = (*table)[name];
                for (std::size_t o = 0; o < origins; ++o) grants.push_back(GrantSource{g, o});
            }
        }
    }
    return out;
}

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    // Empty input yields the word "none".
    return out.empty() ? "none" : out;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

void write_grants(std::ostringstream& out, const char* title,
                  const std::map<std::string, std::vector<GrantSource>>& table, std::span<const GrantGroup> groups) {
    // Commands are grouped by how many grants each has, in ascending grant count because std::map
    // orders its keys.
    std::map<std::size_t, std::size_t> by_size;  // grants per command -> commands
    std::size_t total = 0;
    for (const auto& [name, list] : table) {
        ++by_size[list.size()];
        total += list.size();
    }
    out << "\n" << title << ": " << plural(table.size(), "command", "commands");
    // Three commands with 1, 1 and 4 grants print "3 commands, 2 with 1 grant, 1 with 4 grants, 6
    // grants in all".
    for (const auto& [size, commands] : by_size) out << ", " << commands << " with " << plural(size, "grant", "grants");
    out << ", " << plural(total, "grant", "grants") << " in all\n";
    for (const auto& [name, list] : table) {
        out << "  " << name << ":";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const GrantGroup& g = groups[list[i].group];
            out << (i ? ", " : " ") << g.identifier;
            // Remote grants also print the pattern they came from; at() throws if the origin index
            // lies beyond the group's patterns.
            if (!g.local) out << " " << g.remote_patterns.at(list[i].origin);
        }
        out << "\n";
    }
}

}  // namespace

std::string expanded_table_text(const ManifestMap& manifests, std::span<const GrantGroup> groups,
                                const ExpandedGrants& grants) {
    std::ostringstream out;
    std::size_t entries = 0;
    for (const auto& [key, m] : manifests) entries += m.entries.size();
    out << "# The permission data as the program carries it, written by quenmar_permgen --expand from the\n"
           "# manifests and grant-groups.json (cmake --build build/<preset> --target permission_table).\n"
           "# tests/unit/access holds the compiled-in tables to this file.\n\n"
        << plural(manifests.size(), "manifest", "manifests") << ", " << plural(entries, "entry", "entries") << "\n";
    for (const auto& [key, m] : manifests) {
        // The per-manifest command count merges allowed and denied names, so a command named by
        // several entries or in both lists counts once.
        std::set<std::string> commands;
        for (const auto& [id, e] : m.entries) {
            commands.insert(e.allowed_commands.begin(), e.allowed_commands.end());
            commands.insert(e.denied_commands.begin(), e.denied_commands.end());
        }
        out << "\nmanifest " << key << ": " << plural(m.entries.size(), "entry", "entries") << ", "
            << plural(commands.size(), "command", "commands") << ", ";
        if (m.default_group)
            out << "default group of " << m.default_group->members.size() << "\n  default: "
                << joined(m.default_group->members) << "\n";
        else
            out << "no default group\n";
        for (const auto& [id, e] : m.entries) {
            out << "  " << id << ": allows " << joined(e.allowed_commands) << "; denies " << joined(e.denied_commands);
            // Scope lists print only when present; a present but empty list prints "none".
            if (e.scope_allow) out << "; scope allows " << joined(*e.scope_allow);
            if (e.scope_deny) out << "; scope denies " << joined(*e.scope_deny);
            out << "\n";
        }
    }
    for (const auto& g : groups) {
        out << "\ngroup " << g.identifier << ": " << (g.local ? "local" : "remote " + joined(g.remote_patterns))
            << "; windows " << joined(g.windows) << "; web views " << joined(g.webviews)
            << "\n  permissions: " << joined(g.permissions) << "\n";
    }
    // The allowed table comes first, then the denied one, each in command-name order from the map.
    write_grants(out, "allowed", grants.allowed, groups);
    write_grants(out, "denied", grants.denied, groups);
    return out.str();
}

}  // namespace quenmar::permissions
