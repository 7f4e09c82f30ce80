/*
 * Decides whether a page may call a command, from tables compiled into the program. The grant
 * tables are built once at start: each grant group's URL patterns get the portal domain put in and
 * are compiled, together with its window and web view globs, and are then shared by every command
 * that names them. At call time the caller's URL is classified as local or remote against the
 * application address. decide then checks denials, by origin only, before allowed grants, by
 * origin and labels. authorize adds two fallbacks for calls no grant allows, and
 * build_access_authority ends the process when the tables cannot be built.
 */
#include "access/access.hpp"

#include <algorithm>
#include "common/format.hpp"

#include "access/tables.hpp"

namespace quenmar::access {

namespace {

// The domain of a URL in the sense of the origin test: a host that is not an IP address.
std::optional<std::string_view> domain_of(const url::Url& u) {
    if (!u.host) return std::nullopt;
    const std::string& h = *u.host;
    if (h.starts_with('[')) return std::nullopt;  // IPv6
    if (u.special() && !h.empty() && std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;  // the host parser leaves IPv4 hosts in dotted decimal
    return std::string_view(h);
}

const url::Url& shell_origin_url() {
    // Parsed once, on the first call, by a function-local static; a parse failure ends the process
    // at that first use.
    static const url::Url parsed = [] {
        auto u = url::parse(kShellOrigin);
        if (!u) die(quenmar::format("access: cannot parse {}: {}", kShellOrigin, u.error().message));
        return *u;
    }();
    return parsed;
}

std::string lookup_key(const SplitCommand& split) {
    // For example, {is_plugin true, plugin "fs", command "read"} gives "plugin:fs|read", while a
    // plain command is its own key.
    return split.is_plugin ? quenmar::format("plugin:{}|{}", split.plugin, split.command) : split.command;
}

// Host names only: the domain goes into URL patterns, where "*", ":", "(" and the like would
// change what the grant matches.
bool plain_domain(std::string_view domain) {
    // For example, "portal.example.com" passes, while "" and "*.example.com" fail.
    return !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::string substitute_domain(std::string_view pattern, std::string_view domain) {
    std::string out(pattern);
    // The search resumes after the inserted domain, so text just put in is never searched again;
    // every placeholder in the pattern is replaced.
    for (std::size_t at = out.find(kPortalDomainPlaceholder); at != std::string::npos;
         at = out.find(kPortalDomainPlaceholder, at + domain.size()))
        out.replace(at, kPortalDomainPlaceholder.size(), domain);
    return out;
}

std::vector<std::string> to_strings(tables::Texts texts) { return {texts.begin(), texts.end()}; }

}  // namespace

// --- caller origin ---

CallerOrigin classify_caller_origin(const url::Url& caller) { return classify_caller_origin(caller, shell_origin_url(), {}); }

CallerOrigin classify_caller_origin(const url::Url& caller, const url::Url& app_url,
                                    std::span<const std::string> registered_schemes) {
    // A caller is local in three cases: the same scheme and domain as the application address, the
    // same scheme, host and port when that address has no opaque path, or a scheme in
    // registered_schemes. Any other caller is remote and keeps its URL for the pattern test.
    if (caller.scheme == app_url.scheme && domain_of(caller) == domain_of(app_url)) return CallerOrigin::make_local();
    // The application address can express the caller as a relative reference.
    if (!app_url.opaque_path && caller.scheme == app_url.scheme && caller.host == app_url.host &&
        caller.port == app_url.port)
        return CallerOrigin::make_local();
    if (std::find(registered_schemes.begin(), registered_schemes.end(), caller.scheme) != registered_schemes.end())
        return CallerOrigin::make_local();
    return CallerOrigin::make_remote(caller);
}

// --- grant origins and labels ---

Result<urlpattern::UrlPattern> compile_remote_pattern(std::string_view text) {
    auto parsed = urlpattern::UrlPattern::parse(text);
    if (!parsed) return failf("URL pattern {}: {}", text, parsed.error().message);
    // A pathname that is empty or "/" and an empty search or hash become "*", so a pattern for a
    // site's root matches all of that site's pages. A pattern with all three set is returned as
    // parsed.
    const bool widen_path = parsed->pathname().empty() || parsed->pathname() == "/";
    const bool widen_search = parsed->search().empty();
    const bool widen_hash = parsed->hash().empty();
    if (!widen_path && !widen_search && !widen_hash) return parsed;
    // A grant names a site, not one page of it: rebuild with those components as wildcards.
    urlpattern::Init init;
    init.protocol = parsed->protocol();
    init.username = parsed->username();
    init.password = parsed->password();
    init.hostname = parsed->hostname();
    init.port = parsed->port();
    init.pathname = widen_path ? "*" : parsed->pathname();
    init.search = widen_search ? "*" : parsed->search();
    init.hash = widen_hash ? "*" : parsed->hash();
    // The rebuilt pattern keeps protocol, credentials, hostname and port as parsed; a failure here
    // is reported with the text the caller gave.
    auto widened = urlpattern::UrlPattern::from_init(init);
    if (!widened) return failf("URL pattern {}: {}", text, widened.error().message);
    return widened;
}

Result<GrantOrigin> GrantOrigin::make_remote(std::string_view pattern_text) {
    auto compiled = compile_remote_pattern(pattern_text);
    if (!compiled) return std::unexpected(compiled.error());
    return GrantOrigin{RemotePattern{std::string(pattern_text), std::move(*compiled)}};
}

bool GrantOrigin::matches(const CallerOrigin& caller) const {
    // A local grant matches only local callers; a remote grant matches only remote callers whose
    // URL its compiled pattern accepts, and never a remote caller without a URL.
    if (!remote) return caller.local;
    return !caller.local && caller.url && remote->compiled.test(*caller.url);
}

bool CommandGrant::matches_labels(std::string_view window_label, std::string_view webview_label) const {
    // One matching glob of either kind is enough; a grant with no globs never matches any label.
    return std::any_of(webviews.begin(), webviews.end(), [&](const Glob& g) { return g.matches(webview_label); }) ||
           std::any_of(windows.begin(), windows.end(), [&](const Glob& g) { return g.matches(window_label); });
}

// --- names and texts ---

SplitCommand split_command(std::string_view full) {
    constexpr std::string_view prefix = "plugin:";
    // Examples: "open" gives {false, "", "open"}; "plugin:fs" gives {true, "fs", ""};
    // "plugin:fs|read|x" gives {true, "fs", "read"}, since anything after a second bar is dropped.
    if (!full.starts_with(prefix)) return SplitCommand{false, {}, std::string(full)};
    std::string_view rest = full.substr(prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return SplitCommand{true, std::string(rest), {}};
    std::string_view command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
    return SplitCommand{true, std::string(rest.substr(0, bar)), std::string(command)};
}

std::string not_allowed_text(std::string_view full_command) { return quenmar::format("Command {} not allowed by ACL", full_command); }
std::string plugin_not_found_text(std::string_view plugin) { return quenmar::format("plugin {} not found", plugin); }
std::string command_not_found_text(std::string_view command) { return quenmar::format("Command {} not found", command); }

// --- the authority ---

AccessAuthority::AccessAuthority(permissions::ManifestMap manifests, CommandGrantTable allowed, CommandGrantTable denied,
                                 CommandScopeTable command_scopes, GlobalScopeTable global_scopes)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      has_app_manifest_(manifests_.contains(std::string(permissions::kAppManifestKey))) {}

bool AccessAuthority::decide(const std::string& key, std::string_view window_label, std::string_view webview_label,
                             const CallerOrigin& origin, std::vector<CommandGrant>* kept) const {
    // Every lookup runs under mutex_, so the whole check for one call sees the tables in a single
    // state.
    std::lock_guard lock(mutex_);
    if (const auto d = denied_.find(key); d != denied_.end()) {
        // A denial is about who calls, not from which window.
        if (std::any_of(d->second.begin(), d->second.end(), [&](const CommandGrant& g) { return g.origin.matches(origin); }))
            return false;
    }
    // A key with no allowed entry is refused, because there is no default grant.
    const auto a = allowed_.find(key);
    if (a == allowed_.end()) return false;
    bool any = false;
    for (const auto& grant : a->second) {
        if (!grant.origin.matches(origin) || !grant.matches_labels(window_label, webview_label)) continue;
        any = true;
        // Without kept the first match is enough; with it, every grant that matches is copied out
        // in table order.
        if (!kept) break;
        kept->push_back(grant);
    }
    return any;
}

std::optional<std::vector<CommandGrant>> AccessAuthority::resolve_command_access(std::string_view command,
                                                                                 std::string_view window_label,
                                                                                 std::string_view webview_label,
                                                                                 const CallerOrigin& origin) const {
    std::vector<CommandGrant> kept;
    // Returns the grants that allowed the call, or nothing when it is refused, using the same key
    // rules as authorize.
    if (!decide(lookup_key(split_command(command)), window_label, webview_label, origin, &kept)) return std::nullopt;
    return kept;
}

Result<> AccessAuthority::authorize(const SplitCommand& split, std::string_view command, std::string_view window_label,
                                    std::string_view webview_label, const CallerOrigin& origin) const {
    const std::string key = lookup_key(split);
    // Grants are tried first. After them come two fallbacks: the fetch channel command is always
    // let through, and a plain command from a local caller passes when no application manifest was
    // compiled in.
    if (decide(key, window_label, webview_label, origin, nullptr)) return {};
    if (split.is_plugin && key == kFetchChannelCommand) return {};
    if (!split.is_plugin && origin.local && !has_app_manifest_) return {};
    return fail(not_allowed_text(command));
}

// --- compiled-in data ---

permissions::ManifestMap compiled_manifests() {
    permissions::ManifestMap out;
    for (const auto& m : tables::manifests()) {
        permissions::PermissionManifest manifest;
        // A manifest gets a default group only when its table row says it has one.
        if (m.has_default_group)
            manifest.default_group =
                permissions::PermissionGroup{std::string(m.group_identifier), std::string(m.group_description), to_strings(m.members)};
        for (const auto& e : m.entries) {
            permissions::PermissionEntry entry{std::string(e.identifier), to_strings(e.allowed), to_strings(e.denied),
                                  std::nullopt, std::nullopt};
            // A scope list is set only when the table marks it present, so an absent scope stays
            // distinct from an empty one.
            if (e.has_scope_allow) entry.scope_allow = to_strings(e.scope_allow);
            if (e.has_scope_deny) entry.scope_deny = to_strings(e.scope_deny);
            // emplace keeps the first entry of a given identifier, and the first manifest of a
            // given key at the next step.
            manifest.entries.emplace(entry.identifier, std::move(entry));
        }
        out.emplace(std::string(m.key), std::move(manifest));
    }
    return out;
}

std::vector<permissions::GrantGroup> compiled_grant_groups() {
    std::vector<permissions::GrantGroup> out;
    for (const auto& g : tables::groups())
        out.push_back(permissions::GrantGroup{std::string(g.identifier), g.local, to_strings(g.remote_patterns), to_strings(g.windows),
                                 to_strings(g.webviews), to_strings(g.permissions)});
    return out;
}

permissions::ExpandedGrants compiled_grants() {
    permissions::ExpandedGrants out;
    // Rows are grouped by command in table order, so each command's grants keep the order in which
    // the tables list them.
    for (const auto& row : tables::allowed()) out.allowed[std::string(row.command)].push_back({row.group, row.origin});
    for (const auto& row : tables::denied()) out.denied[std::string(row.command)].push_back({row.group, row.origin});
    return out;
}

Result<CommandGrantTable> build_grant_table(const std::map<std::string, std::vector<permissions::GrantSource>>& sources,
                                            std::span<const permissions::GrantGroup> groups, std::string_view portal_domain) {
    // The domain is checked before any pattern is compiled, since it is pasted into every remote
    // pattern.
    if (!plain_domain(portal_domain)) return failf("portal domain \"{}\" is not a plain host name", portal_domain);
    // Each group's patterns are compiled once and shared by its commands.
    std::map<permissions::GrantSource, CommandGrant> compiled;
    // Compiled grants are cached by source, a group index with a pattern index, and each later use
    // gets a copy of the cached grant. Failures are not cached, but the first failure already ends
    // the build.
    auto grant_for = [&](const permissions::GrantSource& source) -> Result<CommandGrant> {
        if (const auto it = compiled.find(source); it != compiled.end()) return it->second;
        // An out-of-range group index is an error, not a skipped grant.
        if (source.group >= groups.size()) return failf("grant names group {}, which does not exist", source.group);
        const permissions::GrantGroup& group = groups[source.group];
        CommandGrant grant;
        if (group.local) {
            // A local group has no patterns, so only pattern index 0 is accepted for it.
            if (source.origin != 0) return failf("grant group {} is local but names pattern {}", group.identifier, source.origin);
            grant.origin = GrantOrigin::make_local();
        } else {
            if (source.origin >= group.remote_patterns.size())
                return failf("grant group {} has no pattern {}", group.identifier, source.origin);
            auto origin = GrantOrigin::make_remote(substitute_domain(group.remote_patterns[source.origin], portal_domain));
            if (!origin) return failf("grant group {}: {}", group.identifier, origin.error().message);
            grant.origin = std::move(*origin);
        }
        // Window and web view globs go through the same loop, each into its own list of the grant.
        for (const auto& [patterns, target] : {std::pair{&group.windows, &grant.windows}, std::pair{&group.webviews, &grant.webviews}}) {
            for (const auto& text : *patterns) {
                auto glob = Glob::compile(text);
                if (!glob) return failf("grant group {}: {}", group.identifier, glob.error().message);
                target->push_back(std::move(*glob));
            }
        }
        compiled.emplace(source, grant);
        return grant;
    };
    CommandGrantTable table;
    for (const auto& [command, list] : sources) {
        // Skipping an empty list keeps operator[] from creating an entry with no grants.
        if (list.empty()) continue;  // an entry always holds at least one grant
        auto& grants = table[command];
        for (const auto& source : list) {
            auto grant = grant_for(source);
            if (!grant) return std::unexpected(grant.error());
            grants.push_back(std::move(*grant));
        }
    }
    return table;
}

Result<std::shared_ptr<const AccessAuthority>> try_build_access_authority(std::string_view portal_domain) {
    const std::vector<permissions::GrantGroup> groups = compiled_grant_groups();
    const permissions::ExpandedGrants grants = compiled_grants();
    // Allowed and denied tables are built from the same groups and domain, and the first one to
    // fail stops the build.
    auto allowed = build_grant_table(grants.allowed, groups, portal_domain);
    if (!allowed) return std::unexpected(allowed.error());
    auto denied = build_grant_table(grants.denied, groups, portal_domain);
    if (!denied) return std::unexpected(denied.error());
    return std::make_shared<const AccessAuthority>(compiled_manifests(), std::move(*allowed), std::move(*denied));
}

std::shared_ptr<const AccessAuthority> build_access_authority(std::string_view portal_domain) {
    auto authority = try_build_access_authority(portal_domain);
    // Without grant tables no call could be judged, so a build failure ends the process with its
    // message.
    if (!authority) die(quenmar::format("access: cannot build the command grants: {}", authority.error().message));
    return std::move(*authority);
}

}  // namespace quenmar::access
