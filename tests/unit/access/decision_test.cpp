// The access decision: which caller may call which command from which window.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "access/access.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::access;
using namespace quenmar::permissions;

// On a parse failure it records a non-fatal failure and returns a default Url, so a table loop
// goes on to its next row.
url::Url parse_url(std::string_view text) {
    auto u = url::parse(text);
    if (!u) ADD_FAILURE() << "cannot parse " << text << ": " << u.error().message;
    return u.value_or(url::Url{});
}

const AccessAuthority& authority() {
    // Built once, for the portal domain, and shared by every test in this file as a function-local
    // static.
    static const auto a = build_access_authority("quenmar.com");
    return *a;
}

struct Row {
    const char* caller;   // the page's address, classified as the bridge does
    const char* window;
    const char* command;
    bool allowed;
    // Checked only for allowed rows; refused rows leave it at 0.
    std::size_t grants = 0;  // how many grants go with an allowed call
};

// Each row is checked through both resolve_command_access and authorize. Every allowed row carries
// exactly one grant.
const Row kRows[] = {
    // The offline page: the standard commands and retry.
    {"shell://localhost/offline.html", "main", "retry", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:app|version", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:window|title", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:window|internal_toggle_maximize", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:menu|set_as_help_menu_for_nsapp", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:path|resolve_directory", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:resources|close", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:tray|set_visible", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:event|emit_to", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:image|rgba", true, 1},
    {"shell://localhost/offline.html", "main", "plugin:webview|webview_size", true, 1},
    {"shell://localhost/offline.html", "main", "set_badge", false},
    {"shell://localhost/offline.html", "main", "plugin:notification|notify", false},
    {"shell://localhost/offline.html", "main", "plugin:window|start_dragging", false},
    {"shell://localhost/offline.html", "main", "plugin:window|set_title", false},
    {"shell://localhost/offline.html", "main", "plugin:app|app_hide", false},
    {"shell://localhost/offline.html", "main", "plugin:dialog|message", false},
    {"shell://localhost/offline.html", "main", "plugin:opener|open_url", false},
    {"shell://localhost/offline.html", "main", "plugin:updater|check", false},
    {"shell://localhost/offline.html", "main", "plugin:deep-link|get_current", false},
    {"shell://localhost/offline.html", "main", "plugin:window-state|filename", false},
    // Names are exact.
    {"shell://localhost/offline.html", "main", "Retry", false},
    {"shell://localhost/offline.html", "main", "plugin:App|version", false},
    {"shell://localhost/offline.html", "main", "plugin:app", false},
    {"shell://localhost/offline.html", "main", "plugin:app|", false},
    // Another window, or a label that only looks like "main".
    {"shell://localhost/offline.html", "other", "retry", false},
    {"shell://localhost/offline.html", "Main", "retry", false},
    {"shell://localhost/offline.html", "main2", "retry", false},
    {"shell://localhost/offline.html", "", "retry", false},
    // The shell's scheme with another host is a remote caller, which no grant matches.
    {"shell://other/offline.html", "main", "retry", false},
    {"shell://other/offline.html", "main", "plugin:app|version", false},
    {"shell://localhost.quenmar.com/", "main", "set_badge", false},
    // The portal on the domain itself (pattern 2) and on subdomains at any depth (pattern 1).
    {"https://quenmar.com/dashboard", "main", "set_badge", true, 1},
    {"https://quenmar.com", "main", "plugin:notification|notify", true, 1},
    {"https://quenmar.com/a/b?c=d#e", "main", "plugin:notification|notify", true, 1},
    {"https://app.quenmar.com/dashboard", "main", "set_badge", true, 1},
    {"https://app.quenmar.com/x/y?q=1#top", "main", "plugin:notification|request_permission", true, 1},
    {"https://a.b.quenmar.com/", "main", "plugin:notification|show", true, 1},
    {"https://APP.Quenmar.COM/", "main", "plugin:notification|batch", true, 1},
    {"https://app.quenmar.com/dashboard", "main", "retry", false},
    {"https://app.quenmar.com/dashboard", "main", "plugin:app|version", false},
    {"https://app.quenmar.com/dashboard", "main", "plugin:window|title", false},
    {"https://app.quenmar.com/dashboard", "main", "plugin:dialog|message", false},
    {"https://app.quenmar.com/dashboard", "main", "plugin:opener|open_url", false},
    {"https://app.quenmar.com/dashboard", "main", "plugin:window|start_dragging", false},
    {"https://app.quenmar.com/dashboard", "other", "set_badge", false},
    {"https://quenmar.com/", "mainwindow", "plugin:notification|notify", false},
    // http on the same hosts.
    {"http://quenmar.com/", "main", "set_badge", false},
    {"http://app.quenmar.com/", "main", "plugin:notification|notify", false},
    // Look-alike hosts.
    {"https://evilquenmar.com/", "main", "set_badge", false},
    {"https://app.evilquenmar.com/", "main", "plugin:notification|notify", false},
    {"https://quenmar.com.evil.net/", "main", "set_badge", false},
    {"https://quenmar.community/", "main", "plugin:notification|notify", false},
    {"https://quenmar.com./", "main", "set_badge", false},
    {"https://app.quenmar.com./", "main", "plugin:notification|notify", false},
    {"wss://quenmar.com/", "main", "set_badge", false},
    // Other sites the window may show.
    {"https://challenges.cloudflare.com/x", "main", "set_badge", false},
    {"https://checkout.stripe.com/", "main", "plugin:notification|notify", false},
    {"https://checkout.stripe.com/", "main", "retry", false},
    {"http://localhost/", "main", "retry", false},
    {"https://localhost/", "main", "plugin:app|version", false},
    {"file:///offline.html", "main", "retry", false},
};

// The two calls must agree on whether a row is allowed. A refusal must carry the ACL text; for
// example, retry from the portal gives "Command retry not allowed by ACL".
TEST(AccessDecision, AnswersAsTheTableSays) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.caller) + " in " + row.window + ": " + row.command);
        const CallerOrigin origin = classify_caller_origin(parse_url(row.caller));
        // The web view of the main window carries the window's label.
        const auto grants = authority().resolve_command_access(row.command, row.window, row.window, origin);
        ASSERT_EQ(grants.has_value(), row.allowed);
        auto checked = authority().authorize(row.command, row.window, row.window, origin);
        ASSERT_EQ(checked.has_value(), row.allowed);
        if (row.allowed) {
            EXPECT_EQ(grants->size(), row.grants);
        } else {
            EXPECT_EQ(checked.error().message, std::string("Command ") + row.command + " not allowed by ACL");
        }
    }
}

// For each command of each compiled group, the callers listed under that group get it in window
// "main" and the other listed callers do not. No caller gets it in window "other", and the callers
// in nobody never get it. The union of these commands must then equal the authority's whole
// allowed table.
TEST(AccessDecisionGroups, EachCommandOfAGroupIsGrantedToItsCallersAndNoOther) {
    // Callers of each group (the portal on the domain and on a subdomain), and callers of none.
    const std::map<std::string, std::vector<std::string>> callers{
        {"app-local", {"shell://localhost/offline.html"}},
        {"portal-remote", {"https://quenmar.com/dashboard", "https://app.quenmar.com/dashboard"}},
    };
    const std::vector<std::string> nobody{"https://example.com/", "http://quenmar.com/", "shell://other/"};
    const std::vector<GrantGroup> groups = compiled_grant_groups();
    // A group without an entry in callers would go untested, so a change in the number of groups
    // fails here.
    ASSERT_EQ(groups.size(), callers.size()) << "give the new group its callers here";
    std::set<std::string> granted;
    for (const auto& group : groups) {
        // Expands the group's permission identifiers through the compiled manifests into concrete
        // command names.
        auto commands = commands_of(compiled_manifests(), group.permissions);
        ASSERT_TRUE(commands) << group.identifier;
        for (const auto& name : commands->allowed) {
            SCOPED_TRACE(group.identifier + ": " + name);
            granted.insert(name);
            for (const auto& [other, list] : callers) {
                for (const auto& caller : list) {
                    const CallerOrigin origin = classify_caller_origin(parse_url(caller));
                    // Expected true exactly when the caller is listed under the group that grants
                    // this command.
                    EXPECT_EQ(authority().resolve_command_access(name, "main", "main", origin).has_value(),
                              other == group.identifier)
                        << caller;
                    EXPECT_FALSE(authority().resolve_command_access(name, "other", "other", origin)) << caller;
                }
            }
            for (const auto& caller : nobody)
                EXPECT_FALSE(authority().resolve_command_access(name, "main", "main",
                                                                classify_caller_origin(parse_url(caller))))
                    << caller;
        }
    }
    // Nothing else is granted.
    std::set<std::string> table;
    // Keys of the authority's allowed table; any name granted outside the compiled groups would
    // make this set larger than granted.
    for (const auto& [name, grants] : authority().allowed()) table.insert(name);
    EXPECT_EQ(table, granted);
}

// The grant records which pattern matched: the bare-domain pattern for the domain itself, the
// wildcard pattern for a subdomain.
TEST(AccessDecisionGroups, RemoteGrantsNameThePatternThatMatched) {
    const auto on_domain = authority().resolve_command_access(
        "set_badge", "main", "main", classify_caller_origin(parse_url("https://quenmar.com/")));
    ASSERT_TRUE(on_domain);
    EXPECT_EQ(on_domain->front().origin.remote->text, "https://quenmar.com");
    const auto on_sub = authority().resolve_command_access(
        "set_badge", "main", "main", classify_caller_origin(parse_url("https://x.quenmar.com/")));
    ASSERT_TRUE(on_sub);
    EXPECT_EQ(on_sub->front().origin.remote->text, "https://*.quenmar.com");
}

TEST(AccessDecisionGroups, TheDomainIsTheCallersChoice) {
    // An authority built for another domain grants to that domain's subdomains and refuses the
    // default one's.
    const auto other = build_access_authority("example.org");
    const auto on = classify_caller_origin(parse_url("https://app.example.org/"));
    const auto off = classify_caller_origin(parse_url("https://app.quenmar.com/"));
    EXPECT_TRUE(other->resolve_command_access("set_badge", "main", "main", on));
    EXPECT_FALSE(other->resolve_command_access("set_badge", "main", "main", off));
    // Text that would change the patterns' meaning is refused.
    for (const char* bad : {"", "*", "quenmar.com/x", "quenmar.com:443", "(.*)", "{portal_domain}", "quen mar.com"})
        EXPECT_FALSE(try_build_access_authority(bad)) << bad;
}

// Unknown services, missing command parts and empty names all get the same ACL text, with the name
// inserted as given. The three message helpers are also pinned to their exact wording.
TEST(AccessDecisionRefusals, UngrantedNamesAreRefusedBeforeDispatch) {
    // Names of no service or command get the ACL text, not "plugin ... not found".
    const CallerOrigin offline = CallerOrigin::make_local();
    for (const char* name : {"plugin:nosuch|thing", "nosuch", "plugin:", "plugin:notification", "", "plugin:|"}) {
        auto r = authority().authorize(name, "main", "main", offline);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message, not_allowed_text(name));
    }
    EXPECT_EQ(not_allowed_text("set_badge"), "Command set_badge not allowed by ACL");
    EXPECT_EQ(plugin_not_found_text("nosuch"), "plugin nosuch not found");
    EXPECT_EQ(command_not_found_text("show"), "Command show not found");
}

// authorize passes the fetch channel for an outside caller in any window, yet
// resolve_command_access finds no grant, so the pass is an exemption rather than a grant. Another
// command on the same channel service is refused.
TEST(AccessDecisionRefusals, TheFetchChannelIsNeverRefused) {
    const CallerOrigin outside = classify_caller_origin(parse_url("https://example.com/"));
    EXPECT_TRUE(authority().authorize(kFetchChannelCommand, "other", "other", outside));
    EXPECT_FALSE(authority().resolve_command_access(kFetchChannelCommand, "other", "other", outside));
    EXPECT_FALSE(authority().authorize("plugin:__SHELL_CHANNEL__|other", "main", "main", outside));
}

TEST(AccessDecisionRefusals, AppCommandsNeedAGrantWhileThereIsAnAppManifest) {
    const CallerOrigin offline = CallerOrigin::make_local();
    const CallerOrigin portal = classify_caller_origin(parse_url("https://quenmar.com/"));
    // While the application manifest is present, a local page still needs a grant for an
    // application command.
    EXPECT_FALSE(authority().authorize("set_badge", "main", "main", offline));

    // The same grants without the application manifest: local pages call application commands freely.
    ManifestMap without = compiled_manifests();
    // Removing this entry is what makes has_app_manifest false below.
    without.erase("__app-acl__");
    const auto table = build_grant_table(compiled_grants().allowed, compiled_grant_groups(), "quenmar.com");
    ASSERT_TRUE(table);
    // Built with an empty denied table.
    const AccessAuthority open(without, *table, {});
    ASSERT_FALSE(open.has_app_manifest());
    EXPECT_TRUE(open.authorize("set_badge", "other", "other", offline));
    EXPECT_FALSE(open.resolve_command_access("set_badge", "other", "other", offline)) << "exempt, not granted";
    EXPECT_TRUE(open.authorize("anything", "main", "main", offline));
    // Not for service commands, nor for remote callers.
    EXPECT_FALSE(open.authorize("plugin:notification|notify", "main", "main", offline));
    EXPECT_FALSE(open.authorize("retry", "main", "main", portal));
}

// "notify|x" resolves to command notify, which is granted. "x|notify" resolves to command x, which
// is not.
TEST(AccessDecisionRefusals, ExtraBarsNameTheSameCommand) {
    // Only the part up to a second "|" names the command, for the decision as for the dispatch.
    const CallerOrigin portal = classify_caller_origin(parse_url("https://quenmar.com/"));
    EXPECT_TRUE(authority().resolve_command_access("plugin:notification|notify|x", "main", "main", portal));
    EXPECT_FALSE(authority().resolve_command_access("plugin:notification|x|notify", "main", "main", portal));
}

// A small table with a denial and a web-view pattern, which the compiled-in one has neither of.
class CustomAuthority : public ::testing::Test {
protected:
    // One manifest allows and denies the same "title" command. The "blocked" group's window
    // pattern "nowhere" matches no label used here. The "side" group has no remote patterns and
    // the web-view pattern "side-*", and is exercised with the local caller.
    void SetUp() override {
        manifests["core:window"].entries = {
            {"allow-title", {"allow-title", {"title"}, {}, std::nullopt, std::nullopt}},
            {"deny-title", {"deny-title", {}, {"title"}, std::nullopt, std::nullopt}},
        };
        const std::vector<GrantGroup> groups{
            {"sites", false, {"https://*.example.net"}, {"main"}, {}, {"core:window:allow-title"}},
            {"blocked", false, {"https://bad.example.net"}, {"nowhere"}, {}, {"core:window:deny-title"}},
            {"side", true, {}, {}, {"side-*"}, {"core:window:allow-title"}},
        };
        // Expansion yields separate allowed and denied sets, each turned into its own table. An
        // ASSERT here ends SetUp, leaving authority null.
        auto expanded = expand_grant_groups(manifests, groups);
        ASSERT_TRUE(expanded) << expanded.error().message;
        auto allowed = build_grant_table(expanded->allowed, groups, "example.net");
        auto denied = build_grant_table(expanded->denied, groups, "example.net");
        ASSERT_TRUE(allowed && denied);
        authority = std::make_unique<AccessAuthority>(manifests, std::move(*allowed), std::move(*denied));
    }
    // "local" stands for the shell's own origin; any other text is parsed as the caller's address.
    // The command asked about is always the window title.
    bool allows(const char* caller, const char* window, const char* webview) {
        const CallerOrigin origin = std::string_view(caller) == "local"
                                        ? CallerOrigin::make_local()
                                        : classify_caller_origin(parse_url(caller));
        return authority->resolve_command_access("plugin:window|title", window, webview, origin).has_value();
    }
    ManifestMap manifests;
    std::unique_ptr<AccessAuthority> authority;
};

// The blocked host matches both the wildcard allow and the deny, and the deny wins even though its
// window pattern matches neither label. A neighbouring host matches only the allow.
TEST_F(CustomAuthority, ADenialWinsWhateverTheLabels) {
    EXPECT_TRUE(allows("https://good.example.net/", "main", "main"));
    // The denied grant's window pattern matches nothing; the denial still holds.
    EXPECT_FALSE(allows("https://bad.example.net/", "main", "main"));
    EXPECT_TRUE(allows("https://bad2.example.net/", "main", "main"));
}

// The web-view label decides: "side-1" and "side-" both match "side-*", since the star also
// matches nothing. The window label plays no part, and "main" as web view is refused.
TEST_F(CustomAuthority, WebViewPatternsMatchTheWebViewLabel) {
    EXPECT_TRUE(allows("local", "main", "side-1"));
    EXPECT_TRUE(allows("local", "", "side-"));
    EXPECT_FALSE(allows("local", "side-1", "main"));
    EXPECT_FALSE(allows("local", "main", "main"));
}

struct OriginRow {
    const char* address;
    bool local;
};

// Only the shell scheme with host localhost is local; a port or user info does not change that.
// Another host, a longer host starting with localhost, a missing host and every other scheme are
// remote.
const OriginRow kOrigins[] = {
    {"shell://localhost/offline.html", true},
    {"shell://localhost", true},
    {"shell://localhost/", true},
    {"shell://localhost:8080/x", true},  // same scheme and domain; the port does not count
    {"shell://user@localhost/x", true},
    {"shell://other/offline.html", false},
    {"shell://localhost.evil/", false},
    {"shell:localhost", false},
    {"shell:///offline.html", false},
    {"http://localhost/", false},
    {"https://localhost/", false},
    {"ipc://localhost/retry", false},
    {"https://quenmar.com/", false},
    {"file:///offline.html", false},
};

TEST(AccessCallerOrigin, LocalOnlyForTheShellsOwnOrigin) {
    for (const auto& row : kOrigins) {
        SCOPED_TRACE(row.address);
        const url::Url u = parse_url(row.address);
        const CallerOrigin origin = classify_caller_origin(u);
        EXPECT_EQ(origin.local, row.local);
        // A remote caller keeps its whole address.
        if (!row.local) {
            ASSERT_TRUE(origin.url.has_value());
            // href must survive classification unchanged for remote callers.
            EXPECT_EQ(origin.url->href(), u.href());
        }
    }
}

// The three-argument form compares against a given app address and a list of extra local schemes.
// Same scheme and domain is local whatever the port, and a listed scheme is local. Two IP hosts
// both lack a domain and so count as equal, while localhost against an IP host does not.
TEST(AccessCallerOrigin, RegisteredSchemesAndAnotherAppAddress) {
    const url::Url app = parse_url("https://app.example/");
    const std::vector<std::string> schemes{"assets"};
    EXPECT_TRUE(classify_caller_origin(parse_url("https://app.example:443/x"), app, {}).local);
    EXPECT_TRUE(classify_caller_origin(parse_url("https://app.example:8443/x"), app, {}).local);  // same domain
    EXPECT_FALSE(classify_caller_origin(parse_url("https://other.example/"), app, {}).local);
    EXPECT_FALSE(classify_caller_origin(parse_url("assets://x/y"), app, {}).local);
    EXPECT_TRUE(classify_caller_origin(parse_url("assets://x/y"), app, schemes).local);
    // IP hosts have no domain, and two absent domains count as equal.
    const url::Url ip_app = parse_url("http://127.0.0.1:8000/");
    EXPECT_TRUE(classify_caller_origin(parse_url("http://10.0.0.1:9000/x"), ip_app, {}).local);
    EXPECT_FALSE(classify_caller_origin(parse_url("http://localhost:8000/x"), ip_app, {}).local);
}

// Only the exact lowercase "plugin:" prefix marks a service command, and the command ends at the
// next bar. Missing parts come out as empty strings, and any other text is a whole application
// command name.
TEST(AccessSplitCommand, PluginNameAndCommand) {
    struct Case {
        const char* full;
        SplitCommand split;
    } const cases[] = {
        {"retry", {false, "", "retry"}},
        {"set_badge", {false, "", "set_badge"}},
        {"plugin:notification|notify", {true, "notification", "notify"}},
        {"plugin:notification", {true, "notification", ""}},
        {"plugin:notification|", {true, "notification", ""}},
        {"plugin:a|b|c", {true, "a", "b"}},
        {"plugin:|x", {true, "", "x"}},
        {"plugin:", {true, "", ""}},
        {"Plugin:a|b", {false, "", "Plugin:a|b"}},
        {"plugin:__SHELL_CHANNEL__|fetch", {true, "__SHELL_CHANNEL__", "fetch"}},
        {"", {false, "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command(c.full), c.split) << c.full;
}

// A pattern of just scheme and host, with or without a trailing slash, matches any path, query and
// fragment. The wildcard needs at least one label before the domain and the scheme must match. A
// given path is matched as a glob, and a given query must match exactly while the fragment is
// ignored. Unbalanced regex syntax is refused.
TEST(AccessRemotePattern, SiteWidePatternsMatchAnyPathQueryAndFragment) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    } const cases[] = {
        {"https://quenmar.com", "https://quenmar.com/", true},
        {"https://quenmar.com", "https://quenmar.com/a/b?c=d#e", true},
        {"https://quenmar.com/", "https://quenmar.com/deep/path?x#y", true},
        {"https://quenmar.com", "https://app.quenmar.com/", false},
        {"https://*.quenmar.com", "https://app.quenmar.com/x?y#z", true},
        {"https://*.quenmar.com", "https://a.b.c.quenmar.com/", true},
        {"https://*.quenmar.com", "https://quenmar.com/", false},
        {"https://*.quenmar.com", "https://xquenmar.com/", false},
        {"https://*.quenmar.com", "http://app.quenmar.com/", false},
        // A path, query or fragment that is given stays as given.
        {"https://quenmar.com/docs/*", "https://quenmar.com/docs/a", true},
        {"https://quenmar.com/docs/*", "https://quenmar.com/other", false},
        {"https://quenmar.com/docs/*", "https://quenmar.com/docs/a?q#f", true},
        {"https://quenmar.com/x?a=1", "https://quenmar.com/x?a=1", true},
        {"https://quenmar.com/x?a=1", "https://quenmar.com/x?a=1#f", true},
        {"https://quenmar.com/x?a=1", "https://quenmar.com/x?a=2", false},
        {"https://quenmar.com/x?a=1", "https://quenmar.com/y?a=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
        auto p = compile_remote_pattern(c.pattern);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->test(parse_url(c.address)), c.matches);
    }
    EXPECT_FALSE(compile_remote_pattern("https://quenmar.com/(unclosed"));
}

}  // namespace
