/*
 * Checks the settings record that build_app_settings produces from the asset table: which
 * manifests it holds, the shape of each component permission, the fixed default lists, and the
 * grant table derived from them. The PermissionSet tests pin down the manifests. The GrantTable
 * tests then check that the table's keys are exactly the commands the default lists allow, and
 * that each key has one local and two remote grants limited to the window "main". Every case reads
 * the one shared record from test_settings(), so no case may change it.
 */
#include "settings/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "settings/app_settings.h"
#include "settings_fixture.h"

namespace tavrin {
namespace {

// Returns the origin of kServiceUrl, or an empty string when it does not parse; the remote-grant
// test asserts the result is non-empty before relying on it.
std::string service_origin() {
    auto url = platform::url::parse(kServiceUrl);
    return url ? url->origin() : std::string();
}

// The case table is in ascending byte order of the names, which the single iterator walk below
// depends on: '_' sorts before lower-case letters, so "__app-acl__" comes first, and "core"
// precedes "core:app" because it is its prefix.
TEST(PermissionSet, HoldsFourteenManifestsInKeyOrder) {
    const platform::AppSettings& s = test_settings();
    struct Case {
        const char* name;
        size_t permissions;
        int defaults;  // -1: no default list
    };
    const Case cases[] = {
        {"__app-acl__", 2, -1}, {"core", 0, 9},          {"core:app", 30, 8},     {"core:event", 8, 4},
        {"core:image", 10, 5},  {"core:menu", 44, 22},   {"core:path", 16, 8},    {"core:resources", 2, 1},
        {"core:tray", 24, 12},  {"core:webview", 36, 4}, {"core:window", 156, 28}, {"deep-link", 8, 1},
        {"global-shortcut", 10, 0}, {"updater", 8, 4},
    };
    // Checked first so that the iterator, advanced once per case, can never run past the end.
    ASSERT_EQ(s.manifests.size(), std::size(cases));
    auto it = s.manifests.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& [name, manifest] = *it++;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(manifest.permissions.size(), c.permissions);
        // ASSERT rather than EXPECT, because the lines after it dereference the optional list.
        ASSERT_EQ(manifest.defaultPermissions.has_value(), c.defaults >= 0);
        if (manifest.defaultPermissions) {
            EXPECT_EQ(manifest.defaultPermissions->identifier, "default");
            EXPECT_EQ(manifest.defaultPermissions->description, "");
            EXPECT_EQ(manifest.defaultPermissions->permissions.size(), size_t(c.defaults));
        }
        EXPECT_TRUE(manifest.permissionSets.empty());
        EXPECT_FALSE(manifest.globalScopeSchema);
    }
}

// Every permission outside "__app-acl__" is a single-command rule named after its command. For
// example, "allow-set-visible-on-all-workspaces" allows exactly "set_visible_on_all_workspaces",
// and a "deny-" twin must exist.
TEST(PermissionSet, ComponentPermissionsAllowOrDenyOneCommandEach) {
    for (const auto& [name, manifest] : test_settings().manifests) {
        if (name == "__app-acl__") continue;
        SCOPED_TRACE(name);
        for (const auto& [id, p] : manifest.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(p.identifier, id);
            EXPECT_EQ(id.find('_'), std::string::npos);
            const bool allows = id.starts_with("allow-");
            ASSERT_TRUE(allows || id.starts_with("deny-"));
            const auto& named = allows ? p.allowedCommands : p.deniedCommands;
            const auto& other = allows ? p.deniedCommands : p.allowedCommands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            // Underscores become hyphens to rebuild the identifier; the check that the command
            // itself has no hyphen keeps this mapping reversible.
            std::string hyphenated = named[0];
            for (char& ch : hyphenated) ch = ch == '_' ? '-' : ch;
            EXPECT_EQ(id, (allows ? "allow-" : "deny-") + hyphenated);
            EXPECT_EQ(named[0].find('-'), std::string::npos);
            const std::string twin = (allows ? "deny-" : "allow-") + hyphenated;
            EXPECT_TRUE(manifest.permissions.contains(twin)) << twin;
            // Plain component permissions carry no version, description, scopes or platform list.
            EXPECT_FALSE(p.version || p.description || p.allowedScope || p.deniedScope || p.platforms);
        }
        // Default entries are this manifest's allow- permissions, or other manifests' lists.
        for (const std::string& entry : manifest.defaultPermissions->permissions) {
            // Every manifest that reaches here has a default list according to the first test's
            // table, so the dereference above holds. The "core" list names other manifests'
            // "default" sets, while the rest name their own allow- entries.
            if (name == "core") {
                EXPECT_TRUE(entry.starts_with("core:") && entry.ends_with(":default")) << entry;
            } else {
                EXPECT_TRUE(entry.starts_with("allow-") && manifest.permissions.contains(entry)) << entry;
            }
        }
    }
}

// Spot checks of content and order that counts alone cannot catch, such as the internal toggle
// commands sitting last in the "core:webview" and "core:window" defaults.
TEST(PermissionSet, DefaultListsAndTheProgramsManifestAreAsGiven) {
    const auto& m = test_settings().manifests;
    using List = std::vector<std::string>;
    EXPECT_EQ(m.at("updater").defaultPermissions->permissions,
              (List{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
    EXPECT_EQ(m.at("core:webview").defaultPermissions->permissions.back(), "allow-internal-toggle-devtools");
    EXPECT_EQ(m.at("core:window").defaultPermissions->permissions.back(), "allow-internal-toggle-maximize");
    EXPECT_EQ(m.at("core").defaultPermissions->permissions,
              (List{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                    "core:tray:default"}));
    EXPECT_EQ(m.at("core:app").defaultPermissions->permissions.at(2), "allow-toolkit-version");
    EXPECT_TRUE(m.at("core:window").permissions.contains("allow-toggle-maximize"));
    EXPECT_EQ(m.at("core:window").permissions.at("allow-set-visible-on-all-workspaces").allowedCommands,
              List{"set_visible_on_all_workspaces"});

    // "__app-acl__" holds the program's own permissions; their commands are the ones that appear
    // without a prefix in the grant table.
    const auto& app = m.at("__app-acl__").permissions;
    EXPECT_EQ(app.at("allow-store").allowedCommands,
              (List{"db_where", "db_load", "db_save", "db_aside", "open_folder"}));
    EXPECT_EQ(app.at("allow-updates").allowedCommands, (List{"update_check", "update_install"}));
    EXPECT_TRUE(app.at("allow-store").deniedCommands.empty());
}

// Expected keys: the program's commands are bare, and component commands take the group prefix.
// The group sizes sum to 7+8+1+4+5+22+8+1+12+4+4+28 = 104, which matches the default counts in the
// first test plus the program's two permissions (5+2 = 7).
TEST(GrantTable, HoldsTheKeysOfTheGrantedPermissions) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"", {"db_aside", "db_load", "db_save", "db_where", "open_folder", "update_check", "update_install"}},
        {"plugin:app|",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "toolkit_version", "version"}},
        {"plugin:deep-link|", {"get_current"}},
        {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}},
        {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"plugin:menu|",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"}},
        {"plugin:path|",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"plugin:resources|", {"close"}},
        {"plugin:tray|",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"plugin:updater|", {"check", "download", "download_and_install", "install"}},
        {"plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"plugin:window|",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    std::set<std::string> expected;
    for (const auto& [prefix, commands] : groups) {
        for (const auto& c : commands) expected.insert(prefix + c);
    }
    // Guards the expectation itself: a command duplicated within a group would shrink the set
    // below 104.
    ASSERT_EQ(expected.size(), 104u);

    const platform::AppSettings& s = test_settings();
    std::set<std::string> actual;
    for (const auto& entry : s.grants) actual.insert(entry.first);
    EXPECT_EQ(actual, expected);
    // "global-shortcut" has an empty default list, so none of its ten permissions produces a
    // grant.
    for (const auto& [key, _] : s.grants) EXPECT_FALSE(key.starts_with("plugin:global-shortcut|")) << key;
}

TEST(GrantTable, EveryKeyHasLocalThenTwoRemoteGrantsForMainOnly) {
    const platform::AppSettings& s = test_settings();
    const std::string origin = service_origin();
    ASSERT_FALSE(origin.empty());
    std::set<const platform::UrlPattern*> patterns;
    for (const auto& [key, grants] : s.grants) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 3u);
        EXPECT_TRUE(grants[0].context.is_local());
        const std::string texts[] = {origin, origin + "/*"};
        for (int i = 0; i < 2; ++i) {
            const auto* remote = std::get_if<platform::GrantContext::Remote>(&grants[i + 1].context.value);
            ASSERT_NE(remote, nullptr);
            ASSERT_NE(remote->patternText, nullptr);
            EXPECT_EQ(*remote->patternText, texts[i]);
            ASSERT_NE(remote->compiledPattern, nullptr);
            // Each remote grant must own its compiled pattern. Inserting the raw pointer into a
            // set fails on any reuse, including reuse across keys.
            EXPECT_TRUE(patterns.insert(remote->compiledPattern.get()).second) << "a pattern is shared";
        }
        for (const platform::CommandGrant& g : grants) {
            ASSERT_EQ(g.windowPatterns.size(), 1u);
            // Window matching is case-sensitive: "main" matches and "Main" does not.
            EXPECT_TRUE(g.windowPatterns[0].matches("main"));
            EXPECT_FALSE(g.windowPatterns[0].matches("Main"));
            EXPECT_TRUE(g.webviewPatterns.empty());
            EXPECT_FALSE(g.scope);
        }
    }
    // 104 keys times two remote grants gives 208 distinct patterns.
    EXPECT_EQ(patterns.size(), 208u);
    EXPECT_TRUE(s.deniedGrants.empty());
    EXPECT_TRUE(s.commandScopes.empty());
    EXPECT_TRUE(s.globalScopes.empty());
    EXPECT_TRUE(s.hasOwnManifest);
}

// For each component, the commands allowed by its default permissions, passed through command_key,
// must be exactly the table keys under that component's prefix. "core" is skipped because its list
// names other lists rather than permissions.
TEST(GrantTable, AgreesWithTheComponentDefaultLists) {
    const platform::AppSettings& s = test_settings();
    for (const auto& [name, manifest] : s.manifests) {
        if (name == "__app-acl__" || name == "core") continue;
        SCOPED_TRACE(name);
        std::set<std::string> from_defaults;
        for (const std::string& id : manifest.defaultPermissions->permissions) {
            for (const std::string& c : manifest.permissions.at(id).allowedCommands) {
                from_defaults.insert(command_key(name, c));
            }
        }
        // An empty command yields just the component's key prefix, which is used to pick that
        // component's entries out of the whole table.
        const std::string prefix = command_key(name, "");
        std::set<std::string> in_table;
        for (const auto& [key, _] : s.grants) {
            if (key.starts_with(prefix)) in_table.insert(key);
        }
        EXPECT_EQ(in_table, from_defaults);
    }
}

}  // namespace
}  // namespace tavrin
