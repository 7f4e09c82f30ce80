// The compiled-in permission manifests and the expansion of the grant groups: the checked-in
// expanded table, and the rules every entry and grant follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "access/access.hpp"

namespace {

using namespace quenmar::access;
using namespace quenmar::permissions;

// Spells a command name the way identifiers do, e.g. "set_badge" becomes "set-badge", as in
// "allow-set-badge".
std::string dashed(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// Built once on first use and then shared by every test in this file.
const ManifestMap& manifests() {
    static const ManifestMap m = compiled_manifests();
    return m;
}

// The entries that do not follow the identifier rule, the only ones.
std::map<std::pair<std::string, std::string>, PermissionEntry> exceptions() {
    std::map<std::pair<std::string, std::string>, PermissionEntry> out;
    // These dialog entries allow or deny the "message" command, so their identifiers name a
    // permission ("ask", "confirm") and not the command they carry.
    for (std::string n : {"ask", "confirm"}) {
        out[{"dialog", "allow-" + n}] = PermissionEntry{"allow-" + n, {"message"}, {}, std::nullopt, std::nullopt};
        out[{"dialog", "deny-" + n}] = PermissionEntry{"deny-" + n, {}, {"message"}, std::nullopt, std::nullopt};
    }
    // Four URL scopes and no command at all, so no "allow-<command>" name can fit it.
    out[{"opener", "allow-default-urls"}] = PermissionEntry{
        "allow-default-urls", {}, {},
        std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                 R"({"url":"https://*"})"},
        std::nullopt};
    return out;
}

TEST(AccessManifests, TheCheckedInTableIsWhatTheProgramCarries) {
    // config/permissions/expanded.txt states every entry, grant and total; the build compiled in
    // this same data, and its grants are the expansion of its grant groups.
    std::ifstream file(QUENMAR_SOURCE_DIR "/config/permissions/expanded.txt", std::ios::binary);
    // Reads the whole file in binary mode so line endings reach the comparison as written.
    const std::string checked_in{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(checked_in.empty());
    // Renders the manifests, the grant groups and the expanded grants into the same text form the
    // file holds.
    const std::string compiled = expanded_table_text(manifests(), compiled_grant_groups(), compiled_grants());
    if (compiled != checked_in) {
        // The first line that differs, not two pages of text.
        std::istringstream a(checked_in), b(compiled);
        std::string la, lb;
        int line = 0;
        // Reads both texts a line at a time in step and stops at the first line whose text differs
        // or where only one text has run out.
        while (true) {
            ++line;
            const bool more_a = bool(std::getline(a, la)), more_b = bool(std::getline(b, lb));
            if (la != lb || more_a != more_b) break;
        }
        ADD_FAILURE() << "config/permissions/expanded.txt line " << line << " is \"" << la << "\", the program has \""
                      << lb << "\": after changing the permission data, run cmake --build <build> --target "
                         "permission_table and review the diff";
    }
    // Recomputes the grants from the groups, so the compiled grants cannot drift from the groups
    // they come from.
    auto expanded = expand_grant_groups(manifests(), compiled_grant_groups());
    ASSERT_TRUE(expanded) << expanded.error().message;
    EXPECT_EQ(compiled_grants(), *expanded);
}

TEST(AccessManifests, KeysHaveOneOfTheFourForms) {
    // The modules whose manifests are keyed "core:<module>".
    const std::set<std::string> modules{"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
    for (const auto& [key, m] : manifests()) {
        SCOPED_TRACE(key);
        // "core" carries no entries of its own; its default group only names the module defaults.
        if (key == "core") {
            EXPECT_TRUE(m.entries.empty()) << "core only gathers the module defaults";
            ASSERT_TRUE(m.default_group.has_value());
        } else if (key.starts_with("core:")) {
            EXPECT_TRUE(modules.contains(key.substr(5)));
            EXPECT_EQ(called_command_name(key, "x"), "plugin:" + key.substr(5) + "|x");
        } else if (key == kAppManifestKey) {
            EXPECT_FALSE(m.default_group.has_value());
            EXPECT_EQ(called_command_name(key, "x"), "x");
        } else {
            // Any other key is a plugin, e.g. "dialog" with "x" gives "plugin:dialog|x".
            EXPECT_EQ(called_command_name(key, "x"), "plugin:" + key + "|x");
        }
    }
    EXPECT_TRUE(manifests().contains(std::string(kAppManifestKey)));
}

TEST(AccessManifests, EveryEntryFollowsTheIdentifierRuleOrIsAListedException) {
    const auto listed = exceptions();
    std::size_t exceptions_seen = 0;
    for (const auto& [key, m] : manifests()) {
        std::set<std::string> commands;
        for (const auto& [id, e] : m.entries) {
            SCOPED_TRACE(key + " " + id);
            EXPECT_EQ(e.identifier, id);
            // A listed exception must equal its listed entry field for field, and it is counted so
            // a vanished one shows up at the end.
            if (const auto it = listed.find({key, id}); it != listed.end()) {
                EXPECT_EQ(e, it->second);
                ++exceptions_seen;
                continue;
            }
            // "allow-" or "deny-" and the one command it names, "_" written "-"; no scope.
            const bool allow = e.denied_commands.empty();
            const auto& named = allow ? e.allowed_commands : e.denied_commands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE((allow ? e.denied_commands : e.allowed_commands).empty());
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(named[0]));
            EXPECT_FALSE(e.scope_allow.has_value());
            EXPECT_FALSE(e.scope_deny.has_value());
            commands.insert(named[0]);
        }
        // Each command has both entries.
        for (const auto& c : commands) {
            EXPECT_TRUE(m.entries.contains("allow-" + dashed(c))) << key << " " << c;
            EXPECT_TRUE(m.entries.contains("deny-" + dashed(c))) << key << " " << c;
        }
    }
    EXPECT_EQ(exceptions_seen, listed.size()) << "an exception is gone from the data";
}

TEST(AccessManifests, DefaultGroupsResolveAndNameNoDenial) {
    for (const auto& [key, m] : manifests()) {
        if (!m.default_group) continue;
        SCOPED_TRACE(key);
        // Every default group is called "default" and has an empty description.
        EXPECT_EQ(m.default_group->identifier, "default");
        EXPECT_EQ(m.default_group->description, "");
        // Resolving "<key>:default" must succeed and give only entries that deny nothing, so a
        // default never takes a command away.
        auto resolved = resolve_permission(manifests(), key + ":default");
        ASSERT_TRUE(resolved) << resolved.error().message;
        for (const auto& r : *resolved) EXPECT_TRUE(r.entry->denied_commands.empty()) << r.entry->identifier;
    }
}

TEST(AccessManifests, ResolvingReferences) {
    // The core defaults gather the nine module defaults.
    const std::vector<std::string> core_default{"core:default"};
    // commands_of turns permission references into the sets of called command names they allow and
    // deny.
    auto core = commands_of(manifests(), core_default);
    ASSERT_TRUE(core) << core.error().message;
    std::set<std::string> modules;
    // The union of the members resolved one by one must equal the core default resolved at once.
    for (const auto& member : manifests().at("core").default_group->members) {
        const std::vector<std::string> one{member};
        auto m = commands_of(manifests(), one);
        ASSERT_TRUE(m) << member;
        modules.insert(m->allowed.begin(), m->allowed.end());
    }
    EXPECT_EQ(core->allowed, modules);
    EXPECT_TRUE(core->denied.empty());
    // The default grants the internal maximize toggle but not set_title.
    EXPECT_TRUE(core->allowed.contains("plugin:window|internal_toggle_maximize"));
    EXPECT_FALSE(core->allowed.contains("plugin:window|set_title"));

    // "ask" and "confirm" are names of permissions, not of commands.
    for (const char* ref : {"dialog:allow-confirm", "dialog:allow-ask"}) {
        const std::vector<std::string> refs{ref};
        auto r = commands_of(manifests(), refs);
        ASSERT_TRUE(r) << ref;
        EXPECT_EQ(r->allowed, std::set<std::string>{"plugin:dialog|message"}) << ref;
    }
    const std::vector<std::string> deny_confirm{"dialog:deny-confirm"};
    // "deny-confirm" denies the same "message" command that "allow-confirm" allows.
    EXPECT_EQ(commands_of(manifests(), deny_confirm)->denied, std::set<std::string>{"plugin:dialog|message"});

    // Only a scope: no command at all.
    auto urls = resolve_permission(manifests(), "opener:allow-default-urls");
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_EQ((*urls)[0].manifest, "opener");
    EXPECT_EQ((*urls)[0].entry->scope_allow->size(), 4u);
    const std::vector<std::string> default_urls{"opener:allow-default-urls"};
    auto none = commands_of(manifests(), default_urls);
    ASSERT_TRUE(none);
    // A scope-only entry resolves, but it adds no command to either set.
    EXPECT_TRUE(none->allowed.empty());
    EXPECT_TRUE(none->denied.empty());

    // Plain identifiers resolve in the application's manifest, which has no defaults.
    const std::vector<std::string> plain{"allow-retry", "allow-set-badge"};
    // Bare identifiers look in the application's manifest and give bare command names, e.g.
    // "allow-set-badge" gives "set_badge".
    EXPECT_EQ(commands_of(manifests(), plain)->allowed, (std::set<std::string>{"retry", "set_badge"}));
    auto app_default = resolve_permission(manifests(), "__app-acl__:default");
    ASSERT_TRUE(app_default);
    // "default" in the application's manifest resolves, but to nothing.
    EXPECT_TRUE(app_default->empty());

    // Nested defaults: the module default groups inside the core one, in member order.
    auto nested = resolve_permission(manifests(), "core:default");
    ASSERT_TRUE(nested);
    std::vector<std::string> flat;
    for (const auto& member : manifests().at("core").default_group->members) {
        const auto one = resolve_permission(manifests(), member);
        ASSERT_TRUE(one) << member;
        for (const auto& r : *one) flat.push_back(r.manifest + ":" + r.entry->identifier);
    }
    std::vector<std::string> got;
    for (const auto& r : *nested) got.push_back(r.manifest + ":" + r.entry->identifier);
    EXPECT_EQ(got, flat);
    // The first member of the core default is "core:path".
    EXPECT_EQ(nested->front().manifest, "core:path");  // the first member's first entry
    EXPECT_EQ(nested->front().entry->identifier, "allow-resolve-directory");
}

TEST(AccessManifests, UnresolvableReferencesAreErrors) {
    // "core" has only its default group; the other names do not exist.
    for (const char* ref : {"core:allow-title", "nosuch:allow-x", "core:window:allow-nosuch", "allow-title", "deny-ask"}) {
        EXPECT_FALSE(resolve_permission(manifests(), ref)) << ref;
    }
    // The third argument picks the manifest that bare identifiers resolve in. "allow-title" fails
    // in "core" and succeeds in "core:window".
    EXPECT_FALSE(resolve_permission(manifests(), "allow-title", "core"));
    EXPECT_TRUE(resolve_permission(manifests(), "allow-title", "core:window"));

    // Default groups that name each other would never end.
    ManifestMap loop;
    // "a:default" and "b:default" name each other, so resolving either must fail with an error
    // instead of recursing without end.
    loop["a"].default_group = PermissionGroup{"default", "", {"b:default"}};
    loop["b"].default_group = PermissionGroup{"default", "", {"a:default"}};
    EXPECT_FALSE(resolve_permission(loop, "a:default"));
}

TEST(AccessManifests, HasAppManifestFlagFollowsTheAppManifest) {
    // The compiled manifests include "__app-acl__", so the flag is set. Erasing that one key
    // clears it.
    EXPECT_TRUE(build_access_authority("quenmar.com")->has_app_manifest());
    ManifestMap without = compiled_manifests();
    without.erase("__app-acl__");
    EXPECT_FALSE(AccessAuthority(without, {}, {}).has_app_manifest());
}

TEST(AccessExpansion, EachGroupGrantsItsPermissionsCommands) {
    // A command is granted once per origin of each group whose permissions allow it, in group
    // order, and for nothing else.
    const std::vector<GrantGroup> groups = compiled_grant_groups();
    // Maps each allowed command to its (group index, origin index) sources, listed in group order
    // and then origin order.
    std::map<std::string, std::vector<GrantSource>> expected;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto commands = commands_of(manifests(), groups[g].permissions);
        ASSERT_TRUE(commands) << groups[g].identifier;
        EXPECT_TRUE(commands->denied.empty()) << "no group names a deny- entry";
        // A local group counts as one origin, and a remote group has one origin per remote
        // pattern. E.g. a remote group with two patterns that allows three commands adds six
        // sources.
        const std::size_t origins = groups[g].local ? 1 : groups[g].remote_patterns.size();
        for (const auto& c : commands->allowed)
            for (std::size_t o = 0; o < origins; ++o) expected[c].push_back({g, o});
    }
    EXPECT_EQ(compiled_grants().allowed, expected);
    EXPECT_TRUE(compiled_grants().denied.empty());
}

TEST(AccessExpansion, AuthorityCarriesTheCompiledGrants) {
    // "quenmar.com" is the domain put in place of each remote pattern's placeholder.
    const auto authority = build_access_authority("quenmar.com");
    EXPECT_EQ(authority->manifests(), manifests());
    // The compiled groups deny nothing and carry no command or global scopes.
    EXPECT_TRUE(authority->denied().empty());
    EXPECT_TRUE(authority->command_scopes().empty());
    EXPECT_TRUE(authority->global_scopes().empty());
    const std::vector<GrantGroup> groups = compiled_grant_groups();
    const auto sources = compiled_grants().allowed;
    ASSERT_EQ(authority->allowed().size(), sources.size());
    // Each command's grants line up one for one with its sources. Windows are compared by pattern
    // text and web views only by count.
    for (const auto& [name, grants] : authority->allowed()) {
        SCOPED_TRACE(name);
        const auto& from = sources.at(name);
        ASSERT_EQ(grants.size(), from.size());
        for (std::size_t i = 0; i < grants.size(); ++i) {
            const GrantGroup& group = groups[from[i].group];
            std::vector<std::string> windows;
            for (const auto& w : grants[i].windows) windows.push_back(std::string(w.text()));
            EXPECT_EQ(windows, group.windows);
            EXPECT_EQ(grants[i].webviews.size(), group.webviews.size());
            EXPECT_FALSE(grants[i].scope.has_value());
            EXPECT_EQ(grants[i].origin.is_local(), group.local);
            if (!group.local) {
                // The pattern with the product domain in place of its placeholder.
                std::string pattern = group.remote_patterns[from[i].origin];
                // 15 is the length of "{portal_domain}", so exactly the placeholder is replaced.
                pattern.replace(pattern.find("{portal_domain}"), 15, "quenmar.com");
                EXPECT_EQ(grants[i].origin.remote->text, pattern);
            }
        }
    }
}

}  // namespace
