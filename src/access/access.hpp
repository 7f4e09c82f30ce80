#pragma once
// Which page may call which native command: the compiled-in permission manifests, the resolved
// command grants and the access decision the page bridge asks before every call.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "permissions/permissions.hpp"
#include "common/error.hpp"
#include "url/url.hpp"
#include "urlpattern/urlpattern.hpp"

namespace quenmar::access {

// The shell's own origin; its pages count as local callers.
inline constexpr std::string_view kShellOrigin = "shell://localhost";
// The page bridge's own fetch channel, which the decision never refuses.
inline constexpr std::string_view kFetchChannelCommand = "plugin:__SHELL_CHANNEL__|fetch";
// Stands for the product domain in the remote patterns of the grant groups.
inline constexpr std::string_view kPortalDomainPlaceholder = "{portal_domain}";

// Glob over window / web-view labels, matched case-sensitively against the whole label:
// "*" any run of characters, "?" one character, "[...]" a class ("a-z" ranges, "!" or "^" first
// negates, "]" first is literal). Every other character matches itself.
class Glob {
public:
    static Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }
    bool operator==(const Glob& other) const { return text_ == other.text_; }

    struct Token {
        enum class Kind { Literal, One, Run, Class } kind;
        char32_t ch = 0;  // Literal
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // Class, inclusive
    };

private:
    std::string text_;
    std::vector<Token> tokens_;
};

// Origin of a calling page: local (the shell's own pages) or remote with its parsed address.
struct CallerOrigin {
    bool local = false;
    std::optional<url::Url> url;  // set for a remote caller

    static CallerOrigin make_local() { return CallerOrigin{true, std::nullopt}; }
    static CallerOrigin make_remote(url::Url u) { return CallerOrigin{false, std::move(u)}; }
};

// Local when the caller has the scheme and domain of shell://localhost, or the same scheme, host and
// port, or (never, here) a scheme registered application-wide; remote with its address otherwise.
CallerOrigin classify_caller_origin(const url::Url& caller);
// The same test against another application address and a list of registered custom schemes.
CallerOrigin classify_caller_origin(const url::Url& caller, const url::Url& app_url,
                                    std::span<const std::string> registered_schemes);

// Compiles a remote grant pattern: the constructor string, then a pathname that is absent, empty
// or "/" and a search or hash that is absent or empty become "*", so any path, query and fragment match.
Result<urlpattern::UrlPattern> compile_remote_pattern(std::string_view text);

struct RemotePattern {
    std::string text;
    urlpattern::UrlPattern compiled;
};

struct GrantOrigin {
    std::optional<RemotePattern> remote;  // nullopt: local

    static GrantOrigin make_local() { return GrantOrigin{}; }
    static Result<GrantOrigin> make_remote(std::string_view pattern_text);
    bool is_local() const { return !remote.has_value(); }
    // Local matches local; remote matches a remote caller whose address matches the pattern.
    bool matches(const CallerOrigin& caller) const;
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::size_t> scope;  // index into the command scope table

    // One web-view pattern matches the web view, or one window pattern matches the window.
    bool matches_labels(std::string_view window_label, std::string_view webview_label) const;
};

// Exact called name -> non-empty ordered list of grants.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>>;

// Scope entries as compact JSON texts.
struct ScopeEntries {
    std::vector<std::string> allow, deny;
    bool operator==(const ScopeEntries&) const = default;
};
using CommandScopeTable = std::map<std::size_t, ScopeEntries>;  // by CommandGrant::scope
using GlobalScopeTable = std::map<std::string, ScopeEntries>;   // by module / service name

// The split of a called name. "plugin:<name>|<command>[|...]" is a module or service command
// (the command is empty without a "|"); anything else is an application command, whose `command`
// is the whole name.
struct SplitCommand {
    bool is_plugin = false;
    std::string plugin;
    std::string command;
    bool operator==(const SplitCommand&) const = default;
};
SplitCommand split_command(std::string_view full);

// Rejection texts that reach the calling page.
std::string not_allowed_text(std::string_view full_command);  // "Command {} not allowed by ACL"
std::string plugin_not_found_text(std::string_view plugin);   // "plugin {} not found"
std::string command_not_found_text(std::string_view command); // "Command {} not found"

class AccessAuthority {
public:
    // has_app_manifest() follows from whether `manifests` holds "__app-acl__".
    AccessAuthority(permissions::ManifestMap manifests, CommandGrantTable allowed, CommandGrantTable denied,
                    CommandScopeTable command_scopes = {}, GlobalScopeTable global_scopes = {});
    AccessAuthority(const AccessAuthority&) = delete;
    AccessAuthority& operator=(const AccessAuthority&) = delete;

    // The decision: split the name, refuse when a denied grant matches the origin, else keep the
    // allowed grants whose origin and labels match. nullopt = refused. Takes the lock for the lookups.
    std::optional<std::vector<CommandGrant>> resolve_command_access(std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CallerOrigin& origin) const;

    // The decision with its two exemptions (the fetch channel; an application command from a local
    // caller while there is no application manifest): allowed, or the error "Command {} not allowed
    // by ACL". `split` is split_command(command). Copies nothing.
    Result<> authorize(const SplitCommand& split, std::string_view command, std::string_view window_label,
                       std::string_view webview_label, const CallerOrigin& origin) const;
    Result<> authorize(std::string_view command, std::string_view window_label, std::string_view webview_label,
                       const CallerOrigin& origin) const {
        return authorize(split_command(command), command, window_label, webview_label, origin);
    }

    bool has_app_manifest() const { return has_app_manifest_; }
    // Never change after construction, so they are read without the lock.
    const permissions::ManifestMap& manifests() const { return manifests_; }
    const CommandGrantTable& allowed() const { return allowed_; }
    const CommandGrantTable& denied() const { return denied_; }
    const CommandScopeTable& command_scopes() const { return command_scopes_; }
    const GlobalScopeTable& global_scopes() const { return global_scopes_; }

private:
    // Whether an allowed grant matches and no denied one does; each match is copied into kept
    // when it is given, else the first match ends the search.
    bool decide(const std::string& key, std::string_view window_label, std::string_view webview_label,
                const CallerOrigin& origin, std::vector<CommandGrant>* kept) const;

    mutable std::mutex mutex_;
    permissions::ManifestMap manifests_;
    CommandGrantTable allowed_, denied_;
    CommandScopeTable command_scopes_;
    GlobalScopeTable global_scopes_;
    bool has_app_manifest_ = false;
};

// Compiled-in data (generated at build time from config/permissions).
permissions::ManifestMap compiled_manifests();
std::vector<permissions::GrantGroup> compiled_grant_groups();
permissions::ExpandedGrants compiled_grants();  // the grant groups as expanded by the build

// Turns grant sources into compiled grants; "{portal_domain}" in remote patterns becomes portal_domain.
Result<CommandGrantTable> build_grant_table(const std::map<std::string, std::vector<permissions::GrantSource>>& sources,
                                            std::span<const permissions::GrantGroup> groups, std::string_view portal_domain);

// The authority from the compiled-in tables; portal_domain is the compiled-in product domain.
Result<std::shared_ptr<const AccessAuthority>> try_build_access_authority(std::string_view portal_domain);
// As above; a pattern that fails to compile is a broken invariant and aborts.
std::shared_ptr<const AccessAuthority> build_access_authority(std::string_view portal_domain);

}  // namespace quenmar::access
