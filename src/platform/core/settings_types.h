#pragma once

// The types of the compiled-in settings record. The platform is built from one AppSettings
// and reads it without a lock from any thread after the hand-over.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/json.h"
#include "platform/url/url.h"
#include "platform/urlpattern/glob.h"
#include "platform/urlpattern/url_pattern.h"
#include "platform/codec/semver.h"

namespace tavrin::platform {

// Pixels in constant data: width × height × 4 bytes, RGBA, straight alpha, top row first.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<const uint8_t> rgba;
};

struct Color {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

struct LogicalPosition {
    double x = 0, y = 0;
};

struct OverflowMargin {
    double width = 0, height = 0;
};
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
};

// What a window first shows.
struct WindowUrl {
    enum class Kind { external, app, custom };
    Kind kind = Kind::app;
    std::string app_path;                // Kind::app: a path served from the asset table
    std::optional<url::Url> url;         // Kind::external and Kind::custom
    std::string text() const;            // external/custom: the URL's href; app: the path
};

// The settings of one window; optional keys are absent unless set.
struct WindowSettings {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;                   // empty: the platform's own default title
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::visible;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<url::Url> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Color> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::default_style;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;
};

struct TraySettings {
    std::optional<std::string> id;
    std::string iconPath;
    bool iconAsTemplate = false;
    bool menuOnLeftClick = true;
    bool showMenuOnLeftClick = true;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

struct AppPackage {
    std::string name;
    SemVer version;
    std::string_view authors;       // constant text compiled into the program
    std::string_view description;
    std::string_view packageName;
};

// The program's own pages, served on its local origin. Files are stored brotli-compressed and
// decompressed afresh on every lookup.
struct AssetTable {
    std::map<std::string, std::span<const uint8_t>, std::less<>> files;   // path → compressed bytes
    std::vector<std::string> globalCspHashes;
    std::map<std::string, std::vector<std::string>, std::less<>> pageCspHashes;

    // The decompressed bytes at `path` (compared whole), or nothing.
    std::optional<std::vector<uint8_t>> find_asset(std::string_view path) const;
    // Every path with its decompressed bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> list_assets() const;
    // The page's content-security-policy hashes (none for every path here).
    std::vector<std::string> page_csp_hashes(std::string_view path) const;
};

// ---- page permissions ----

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct Permission {
    std::optional<uint64_t> version;
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowedCommands;
    std::vector<std::string> deniedCommands;
    std::optional<std::vector<Json>> allowedScope;
    std::optional<std::vector<Json>> deniedScope;
    std::optional<std::vector<uint8_t>> platforms;
};

struct PermissionManifest {
    std::optional<PermissionSet> defaultPermissions;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permissionSets;
    std::optional<Json> globalScopeSchema;
};

// Grants are immutable and handed on as copies with every admitted call, so what they hold is
// shared: a copy costs reference counts, not allocations.
struct GrantContext {
    struct Local {};
    struct Remote {
        std::shared_ptr<const UrlPattern> compiledPattern;
        std::shared_ptr<const std::string> patternText;  // what compiledPattern was compiled from
    };
    std::variant<Local, Remote> value;
    bool is_local() const { return std::holds_alternative<Local>(value); }
};

struct CommandGrant {
    GrantContext context;
    GlobPatternList windowPatterns;
    GlobPatternList webviewPatterns;
    std::optional<uint64_t> scope;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using ScopeTable = std::map<uint64_t, Json>;

// The settings record. Built once, moved, never copied, never changed after the hand-over.
struct AppSettings {
    std::string productName;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::optional<TraySettings> tray;
    std::vector<std::string> bundleIcons;
    std::string frontendFolder;
    std::map<std::string, Json> plugins;
    AppPackage package;
    RgbaImage windowImage;
    RgbaImage trayImage;
    AssetTable assets;
    std::map<std::string, PermissionManifest> manifests;
    GrantTable grants;
    GrantTable deniedGrants;
    ScopeTable commandScopes;
    ScopeTable globalScopes;
    bool hasOwnManifest = false;

    AppSettings() = default;
    AppSettings(AppSettings&&) = default;
    AppSettings& operator=(AppSettings&&) = default;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;
};

}  // namespace tavrin::platform
