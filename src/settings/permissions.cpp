/*
 * Builds the permission manifests from fixed command and default tables, then resolves the granted
 * entries through them into the grant table. Each component manifest gets one allow- and one deny-
 * permission per command, with identifiers derived from the command name, and its default list
 * names some of those allow- identifiers. resolve walks a granted entry, following "NAME:default"
 * entries into the named manifest's default list. It hands every permission reached to
 * build_grants, which turns each allowed command into a command key with three grants. The tables
 * must agree: a default entry naming no generated permission trips an assert in resolve.
 */
#include "settings/permissions.h"

#include <cassert>
#include <span>
#include <utility>
#include <vector>

#include "settings/settings_failure.h"

namespace tavrin {

namespace {

using platform::CommandGrant;
using platform::GrantContext;
using platform::GrantTable;
using platform::Permission;
using platform::PermissionManifest;
using platform::PermissionSet;

// The program's own manifest. Its commands keep their bare names as command keys, and granted
// entries start their lookup here.
constexpr std::string_view kAppManifest = "__app-acl__";
// An entry ending with this names a manifest's default list; for example, "core:path:default"
// names the default list of "core:path".
constexpr std::string_view kDefaultSuffix = ":default";

// One component manifest: its commands (ascending), and its default list as it stands.
struct ComponentManifest {
    // This is the manifest's key in ManifestMap, and also the NAME that command_key places after
    // "plugin:" once "core:" is dropped.
    std::string_view name;
    // Commands in snake_case; each yields the permissions allow-NAME and deny-NAME, with
    // underscores turned into hyphens.
    std::span<const std::string_view> commands;
    // allow- identifiers copied into the manifest's default list; each must match a permission
    // generated from commands. An empty span still yields a default list, only an empty one.
    std::span<const std::string_view> defaults;
};

// The default list of "core" holds only other default lists, so resolving "core:default" reaches
// the commands of these nine manifests through a second level of expansion.
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Only the eight commands named in kAppDefaults end up granted.
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "toolkit_version", "version",
};
constexpr std::string_view kAppDefaults[] = {
    "allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Grants all four event commands.
constexpr std::string_view kEventDefaults[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// Every image command is in the default list.
constexpr std::string_view kImageDefaults[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                               "allow-size"};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};
// Covers all 22 menu commands. The order differs from kMenuCommands, but that does not change the
// keys build_grants produces.
constexpr std::string_view kMenuDefaults[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon",
};

constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
// All eight path commands; for example, "allow-resolve-directory" is the identifier generated from
// "resolve_directory".
constexpr std::string_view kPathDefaults[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                              "allow-join", "allow-dirname", "allow-extname",
                                              "allow-basename", "allow-is-absolute"};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefaults[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
// Covers all 12 tray commands.
constexpr std::string_view kTrayDefaults[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click",
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size",
};
// Only four of the 18 webview commands are granted. The rest have permissions in the manifest but
// no grant.
constexpr std::string_view kWebviewDefaults[] = {"allow-get-all-webviews", "allow-webview-position",
                                                 "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
    "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
    "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize",
};
// None of the set_ commands, nor close, hide or show, appears here, so those window commands get
// no grant.
constexpr std::string_view kWindowDefaults[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize",
};

constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register", "unregister"};
// Of the deep-link commands, only get_current is granted.
constexpr std::string_view kDeepLinkDefaults[] = {"allow-get-current"};

// There are no defaults, so the manifest gets an empty default list. No granted entry names this
// manifest, so none of these commands gets a grant.
constexpr std::string_view kGlobalShortcutCommands[] = {"is_registered", "register", "register_all",
                                                        "unregister", "unregister_all"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
// All four updater commands.
constexpr std::string_view kUpdaterDefaults[] = {"allow-check", "allow-download", "allow-install",
                                                 "allow-download-and-install"};

// In building order, which is also key order; "core" and "__app-acl__" are built on their own.
constexpr ComponentManifest kComponents[] = {
    {"core:app", kAppCommands, kAppDefaults},
    {"core:event", kEventCommands, kEventDefaults},
    {"core:image", kImageCommands, kImageDefaults},
    {"core:menu", kMenuCommands, kMenuDefaults},
    {"core:path", kPathCommands, kPathDefaults},
    {"core:resources", kResourcesCommands, kResourcesDefaults},
    {"core:tray", kTrayCommands, kTrayDefaults},
    {"core:webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", kWindowCommands, kWindowDefaults},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefaults},
    {"global-shortcut", kGlobalShortcutCommands, {}},
    {"updater", kUpdaterCommands, kUpdaterDefaults},
};

// What the main window is granted: default lists by "MANIFEST:default", the program's own
// permissions by identifier.
constexpr std::string_view kGranted[] = {"core:default", "deep-link:default", "updater:default", "allow-store",
                                         "allow-updates"};

// Wraps the entries in a PermissionSet with the identifier "default", copying each view into a
// string; an empty span gives an empty list.
PermissionSet default_list(std::span<const std::string_view> entries) {
    PermissionSet set;
    set.identifier = "default";
    for (std::string_view entry : entries) set.permissions.emplace_back(entry);
    return set;
}

// Only underscores change; for example, "set_as_app_menu" becomes "set-as-app-menu".
std::string hyphenated(std::string_view command) {
    std::string text(command);
    for (char& c : text) {
        if (c == '_') c = '-';
    }
    return text;
}

Permission allow(std::string identifier, std::vector<std::string> commands) {
    Permission p;
    p.identifier = std::move(identifier);
    p.allowedCommands = std::move(commands);
    return p;
}

PermissionManifest component_manifest(const ComponentManifest& component) {
    PermissionManifest manifest;
    manifest.defaultPermissions = default_list(component.defaults);
    // Each allow- permission allows just its one command, named in snake_case; for example,
    // "allow-remove-at" allows "remove_at".
    for (std::string_view command : component.commands) {
        Permission p = allow("allow-" + hyphenated(command), {std::string(command)});
        // emplace keeps the first permission stored under an identifier, so two commands that
        // hyphenate alike would leave only the first.
        manifest.permissions.emplace(p.identifier, std::move(p));
    }
    // Deny permissions carry only deniedCommands, so visiting one in build_grants would add no
    // key; no default list names them.
    for (std::string_view command : component.commands) {
        Permission p;
        p.identifier = "deny-" + hyphenated(command);
        p.deniedCommands = {std::string(command)};
        manifest.permissions.emplace(p.identifier, std::move(p));
    }
    return manifest;
}

// defaultPermissions stays empty here, so an entry "__app-acl__:default" would fail the assert in
// resolve.
PermissionManifest app_manifest() {
    PermissionManifest manifest;
    Permission store = allow("allow-store", {"db_where", "db_load", "db_save", "db_aside", "open_folder"});
    Permission updates = allow("allow-updates", {"update_check", "update_install"});
    manifest.permissions.emplace(store.identifier, std::move(store));
    manifest.permissions.emplace(updates.identifier, std::move(updates));
    return manifest;
}

// A remote context of its own: the pattern compiled afresh from `text`.
GrantContext remote_context(const std::shared_ptr<const std::string>& text) {
    // The pattern is compiled on each call, so every grant owns its own pattern, while all grants
    // built from one text share that string.
    auto pattern = platform::compile_grant_pattern(*text);
    if (!pattern) settings_failure("grant pattern " + *text, pattern.error());
    return GrantContext{GrantContext::Remote{std::move(*pattern), text}};
}

// Every grant is limited to windows labelled "main", and each gets a freshly compiled GlobPattern.
CommandGrant grant(GrantContext context) {
    CommandGrant g;
    g.context = std::move(context);
    g.windowPatterns.push_back(main_window_pattern());
    return g;
}

// Walks a granted entry, expanding "MANIFEST:default" entries, and calls `visit` with each
// permission reached and the name of its manifest.
template <class Visit>
void resolve(const ManifestMap& manifests, std::string_view manifest_name, std::string_view entry, Visit& visit) {
    // A default entry switches to the named manifest and resolves each item of its default list
    // there, so nested "X:default" items expand again. Example: "core:default" leads to manifest
    // "core", then "core:path:default", then manifest "core:path", then "allow-join".
    if (entry.ends_with(kDefaultSuffix)) {
        const std::string_view named = entry.substr(0, entry.size() - kDefaultSuffix.size());
        const auto m = manifests.find(std::string(named));
        // Precondition: the named manifest exists and has a default list.
        assert(m != manifests.end() && m->second.defaultPermissions);
        for (const std::string& inner : m->second.defaultPermissions->permissions) {
            resolve(manifests, named, inner, visit);
        }
        return;
    }
    // A plain entry is looked up in the manifest whose list it came from; at the top level that is
    // "__app-acl__".
    const auto m = manifests.find(std::string(manifest_name));
    assert(m != manifests.end());
    const auto p = m->second.permissions.find(std::string(entry));
    assert(p != m->second.permissions.end());
    // The manifest name passed on here decides the command key's prefix.
    visit(manifest_name, p->second);
}

}  // namespace

platform::GlobPattern main_window_pattern() {
    auto pattern = platform::GlobPattern::compile("main");
    if (!pattern) settings_failure("window pattern main", pattern.error());
    return std::move(*pattern);
}

std::string command_key(std::string_view manifest, std::string_view command) {
    if (manifest == kAppManifest) return std::string(command);
    // This drops the five characters of "core:". Examples: ("core:window", "set_title") gives
    // "plugin:window|set_title"; ("deep-link", "get_current") gives
    // "plugin:deep-link|get_current"; ("__app-acl__", "db_load") gives "db_load".
    if (manifest.starts_with("core:")) manifest.remove_prefix(5);
    std::string key = "plugin:";
    key += manifest;
    key += '|';
    key += command;
    return key;
}

// std::map orders its keys itself, so insertion order does not affect key order. The two fixed
// manifests plus the 12 in kComponents make 14.
ManifestMap build_manifests() {
    ManifestMap manifests;
    manifests.emplace(kAppManifest, app_manifest());
    PermissionManifest core;
    core.defaultPermissions = default_list(kCoreDefaults);
    manifests.emplace("core", std::move(core));
    for (const ComponentManifest& component : kComponents) {
        manifests.emplace(component.name, component_manifest(component));
    }
    return manifests;
}

GrantTable build_grants(const ManifestMap& manifests, std::string_view origin) {
    const auto bare = std::make_shared<const std::string>(origin);
    const auto any_path = std::make_shared<const std::string>(*bare + "/*");
    GrantTable grants;
    auto visit = [&](std::string_view manifest, const Permission& permission) {
        for (const std::string& command : permission.allowedCommands) {
            std::string key = command_key(manifest, command);
            // The first visit wins, so a command reached through more than one granted entry keeps
            // a single list of grants.
            if (grants.contains(key)) continue;
            std::vector<CommandGrant> list;
            // Three grants in a fixed order: local pages first, then the bare origin, then the
            // origin with any path.
            list.push_back(grant(GrantContext{GrantContext::Local{}}));
            list.push_back(grant(remote_context(bare)));
            list.push_back(grant(remote_context(any_path)));
            grants.emplace(std::move(key), std::move(list));
        }
    };
    // Top-level entries start in "__app-acl__", so "allow-store" and "allow-updates" resolve
    // there, while the three default entries switch to their own manifests.
    for (std::string_view entry : kGranted) resolve(manifests, kAppManifest, entry, visit);
    return grants;
}

}  // namespace tavrin
