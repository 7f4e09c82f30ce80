// The compiled-in permission manifests and the expansion of the two grant groups, checked against
// the lists they were written from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "access/access.hpp"

namespace {

using namespace quenmar::access;

std::vector<std::string> words(std::string_view s) {
    std::istringstream in{std::string(s)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string dashed(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

const ManifestMap& manifests() {
    static const ManifestMap m = compiled_manifests();
    return m;
}

struct Shape {
    const char* key;
    std::size_t entries, commands;
    std::optional<std::size_t> group_size;
};

// Key, number of entries, of commands, size of the default group.
const Shape kShapes[] = {
    {"__app-acl__", 4, 2, std::nullopt}, {"core", 0, 0, 9},          {"core:app", 30, 15, 8},
    {"core:event", 8, 4, 4},             {"core:image", 10, 5, 5},   {"core:menu", 44, 22, 22},
    {"core:path", 16, 8, 8},             {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},
    {"core:webview", 36, 18, 4},         {"core:window", 156, 78, 28}, {"deep-link", 8, 4, 1},
    {"dialog", 10, 3, 3},                {"notification", 32, 16, 16}, {"opener", 7, 3, 3},
    {"updater", 8, 4, 4},                {"window-state", 6, 3, 3},
};

// The commands of each family.
const std::pair<const char*, const char*> kFamilies[] = {
    {"__app-acl__", "retry set_badge"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "shell_version supports_multiple_windows version"},
    {"core:event", "emit emit_to listen unlisten"},
    {"core:image", "from_bytes from_path new rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"core:resources", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize set_webview_background_color "
     "set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close "
     "webview_hide webview_position webview_show webview_size"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top "
     "is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point "
     "outer_position outer_size primary_monitor request_user_attention scale_factor scene_identifier "
     "set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label "
     "set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging start_resize_dragging "
     "theme title toggle_maximize unmaximize unminimize"},
    {"deep-link", "get_current is_registered register unregister"},
    {"dialog", "message open save"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show"},
    {"opener", "open_path open_url reveal_item_in_dir"},
    {"updater", "check download download_and_install install"},
    {"window-state", "filename restore_state save_window_state"},
};

// The default groups, members in their stored order.
const std::pair<const char*, const char*> kDefaultGroups[] = {
    {"core",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app",
     "allow-version allow-name allow-shell-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname "
     "allow-basename allow-is-absolute"},
    {"core:resources", "allow-close"},
    {"core:tray",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip "
     "allow-set-title allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template "
     "allow-set-icon-with-as-template allow-set-show-menu-on-left-click"},
    {"core:webview",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized "
     "allow-is-focused allow-is-decorated allow-is-resizable allow-is-maximizable allow-is-minimizable "
     "allow-is-closable allow-is-visible allow-is-enabled allow-title allow-current-monitor "
     "allow-primary-monitor allow-monitor-from-point allow-available-monitors allow-cursor-position "
     "allow-theme allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize"},
    {"deep-link", "allow-get-current"},
    {"dialog", "allow-message allow-save allow-open"},
    {"notification",
     "allow-is-permission-granted allow-request-permission allow-notify allow-register-action-types "
     "allow-register-listener allow-cancel allow-get-pending allow-remove-active allow-get-active "
     "allow-check-permissions allow-show allow-batch allow-list-channels allow-delete-channel "
     "allow-create-channel allow-permission-state"},
    {"opener", "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"updater", "allow-check allow-download allow-install allow-download-and-install"},
    {"window-state", "allow-filename allow-restore-state allow-save-window-state"},
};

// The grant table: the commands of the local group per module, then the remote group's.
const std::pair<const char*, const char*> kLocalModules[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener shell_version "
     "supports_multiple_windows version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable "
     "is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor "
     "scene_identifier theme title"},
};
const char* const kRemoteNotification = "batch cancel check_permissions create_channel delete_channel get_active get_pending "
    "is_permission_granted list_channels notify permission_state register_action_types "
    "register_listener remove_active request_permission show";

TEST(AccessManifests, KeysEntriesCommandsAndGroupSizes) {
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : manifests()) keys.push_back(key);
    std::vector<std::string> expected_keys;
    for (const auto& s : kShapes) expected_keys.push_back(s.key);
    EXPECT_EQ(keys, expected_keys);  // also the byte order of the map

    std::size_t total = 0;
    for (const auto& s : kShapes) {
        SCOPED_TRACE(s.key);
        const auto it = manifests().find(s.key);
        ASSERT_NE(it, manifests().end());
        const PermissionManifest& m = it->second;
        EXPECT_EQ(m.entries.size(), s.entries);
        total += m.entries.size();
        std::set<std::string> commands;
        for (const auto& [id, e] : m.entries) {
            commands.insert(e.allowed_commands.begin(), e.allowed_commands.end());
            commands.insert(e.denied_commands.begin(), e.denied_commands.end());
        }
        EXPECT_EQ(commands.size(), s.commands);
        ASSERT_EQ(m.default_group.has_value(), s.group_size.has_value());
        if (m.default_group) {
            EXPECT_EQ(m.default_group->members.size(), *s.group_size);
        }
    }
    EXPECT_EQ(total, 401u);
}

TEST(AccessManifests, EntriesFollowTheIdentifierRuleAndItsExceptions) {
    for (const auto& [key, list] : kFamilies) {
        SCOPED_TRACE(key);
        const PermissionManifest& m = manifests().at(key);
        std::map<std::string, PermissionEntry> expected;
        for (const auto& x : words(list)) {
            expected["allow-" + dashed(x)] = PermissionEntry{"allow-" + dashed(x), {x}, {}, std::nullopt, std::nullopt};
            expected["deny-" + dashed(x)] = PermissionEntry{"deny-" + dashed(x), {}, {x}, std::nullopt, std::nullopt};
        }
        if (std::string_view(key) == "dialog") {
            for (std::string n : {"ask", "confirm"}) {
                expected["allow-" + n] = PermissionEntry{"allow-" + n, {"message"}, {}, std::nullopt, std::nullopt};
                expected["deny-" + n] = PermissionEntry{"deny-" + n, {}, {"message"}, std::nullopt, std::nullopt};
            }
        }
        if (std::string_view(key) == "opener") {
            expected["allow-default-urls"] = PermissionEntry{
                "allow-default-urls", {}, {},
                std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                         R"({"url":"https://*"})"},
                std::nullopt};
        }
        EXPECT_EQ(m.entries, expected);
    }
    EXPECT_TRUE(manifests().at("core").entries.empty());
}

TEST(AccessManifests, DefaultGroupsKeepTheirStoredOrder) {
    std::set<std::string> with_group;
    for (const auto& [key, members] : kDefaultGroups) {
        SCOPED_TRACE(key);
        with_group.insert(key);
        const auto& group = manifests().at(key).default_group;
        ASSERT_TRUE(group.has_value());
        EXPECT_EQ(group->identifier, "default");
        EXPECT_EQ(group->description, "");
        EXPECT_EQ(group->members, words(members));
    }
    for (const auto& [key, m] : manifests()) {
        if (!with_group.contains(key)) {
            EXPECT_FALSE(m.default_group.has_value()) << key;
        }
    }
    EXPECT_FALSE(with_group.contains("__app-acl__"));
}

TEST(AccessManifests, ResolvingReferences) {
    // The core defaults gather the nine module defaults.
    const std::vector<std::string> core_default{"core:default"};
    auto core = commands_of(manifests(), core_default);
    ASSERT_TRUE(core) << core.error().message;
    EXPECT_EQ(core->allowed.size(), 92u);
    EXPECT_TRUE(core->denied.empty());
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
    EXPECT_TRUE(none->allowed.empty());
    EXPECT_TRUE(none->denied.empty());

    // Plain identifiers resolve in the application's manifest, which has no defaults.
    const std::vector<std::string> plain{"allow-retry", "allow-set-badge"};
    EXPECT_EQ(commands_of(manifests(), plain)->allowed, (std::set<std::string>{"retry", "set_badge"}));
    auto app_default = resolve_permission(manifests(), "__app-acl__:default");
    ASSERT_TRUE(app_default);
    EXPECT_TRUE(app_default->empty());

    // Nested defaults: a module default group inside the core one.
    auto nested = resolve_permission(manifests(), "core:default");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->size(), 92u);
    EXPECT_EQ(nested->front().manifest, "core:path");  // the first member's first entry
    EXPECT_EQ(nested->front().entry->identifier, "allow-resolve-directory");
}

TEST(AccessManifests, UnresolvableReferencesAreErrors) {
    // "core" has only its default group; the other names do not exist.
    for (const char* ref : {"core:allow-title", "nosuch:allow-x", "core:window:allow-nosuch", "allow-title", "deny-ask"}) {
        EXPECT_FALSE(resolve_permission(manifests(), ref)) << ref;
    }
    EXPECT_FALSE(resolve_permission(manifests(), "allow-title", "core"));
    EXPECT_TRUE(resolve_permission(manifests(), "allow-title", "core:window"));

    // Default groups that name each other would never end.
    ManifestMap loop;
    loop["a"].default_group = PermissionGroup{"default", "", {"b:default"}};
    loop["b"].default_group = PermissionGroup{"default", "", {"a:default"}};
    EXPECT_FALSE(resolve_permission(loop, "a:default"));
}

TEST(AccessManifests, HasAppManifestFlagFollowsTheAppManifest) {
    EXPECT_TRUE(build_access_authority("quenmar.com")->has_app_manifest());
    ManifestMap without = compiled_manifests();
    without.erase("__app-acl__");
    EXPECT_FALSE(AccessAuthority(without, {}, {}).has_app_manifest());
}

TEST(AccessExpansion, GrantGroupsExpandToTheGrantTable) {
    const std::vector<GrantGroup> groups = compiled_grant_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].identifier, "app-local");
    EXPECT_TRUE(groups[0].local);
    EXPECT_EQ(groups[1].identifier, "portal-remote");
    EXPECT_EQ(groups[1].remote_patterns,
              (std::vector<std::string>{"https://*.{portal_domain}", "https://{portal_domain}"}));

    std::map<std::string, std::vector<GrantSource>> expected;
    for (const auto& [module, list] : kLocalModules)
        for (const auto& c : words(list)) expected["plugin:" + std::string(module) + "|" + c] = {{0, 0}};
    expected["retry"] = {{0, 0}};
    for (const auto& c : words(kRemoteNotification)) expected["plugin:notification|" + c] = {{1, 0}, {1, 1}};
    expected["set_badge"] = {{1, 0}, {1, 1}};

    auto expanded = expand_grant_groups(manifests(), groups);
    ASSERT_TRUE(expanded) << expanded.error().message;
    EXPECT_EQ(expanded->allowed, expected);
    EXPECT_TRUE(expanded->denied.empty());

    std::size_t one = 0, two = 0, grants = 0;
    for (const auto& [name, list] : expanded->allowed) {
        one += list.size() == 1;
        two += list.size() == 2;
        grants += list.size();
    }
    EXPECT_EQ(expanded->allowed.size(), 110u);
    EXPECT_EQ(one, 93u);
    EXPECT_EQ(two, 17u);
    EXPECT_EQ(grants, 127u);

    // What the build compiled in is this same expansion.
    EXPECT_EQ(compiled_grants(), *expanded);
}

TEST(AccessExpansion, AuthorityCarriesTheCompiledGrants) {
    const auto authority = build_access_authority("quenmar.com");
    EXPECT_EQ(authority->manifests().size(), 17u);
    EXPECT_EQ(authority->allowed().size(), 110u);
    EXPECT_TRUE(authority->denied().empty());
    EXPECT_TRUE(authority->command_scopes().empty());
    EXPECT_TRUE(authority->global_scopes().empty());
    for (const auto& [name, grants] : authority->allowed()) {
        SCOPED_TRACE(name);
        const bool remote = name == "set_badge" || name.starts_with("plugin:notification|");
        ASSERT_EQ(grants.size(), remote ? 2u : 1u);
        for (const auto& g : grants) {
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope.has_value());
            EXPECT_EQ(g.origin.is_local(), !remote);
        }
        if (remote) {
            EXPECT_EQ(grants[0].origin.remote->text, "https://*.quenmar.com");
            EXPECT_EQ(grants[1].origin.remote->text, "https://quenmar.com");
        }
    }
}

}  // namespace
