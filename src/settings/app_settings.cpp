/*
 * Builds the settings record from constants alone. The service address is parsed once: the
 * resulting Url becomes the main window's address, and its origin feeds the grant table, so the
 * origin is read before the Url is moved into the window. The package version is parsed from the
 * same version text that fills the record's version string. The permission manifests are built
 * before the grants that are resolved through them. Any constant that fails to parse ends the
 * process through settings_failure.
 */
#include "settings/app_settings.h"

#include <string>
#include <utility>

#include "settings/artwork.h"
#include "settings/permissions.h"
#include "settings/settings_failure.h"

namespace tavrin {

namespace {

using platform::AppSettings;
using platform::Json;

constexpr std::string_view kProductName = "Tavrin";
constexpr std::string_view kAuthors = "Morlet";
constexpr std::string_view kDescription = "Tavrin: заметки Morlet в трее";
constexpr std::string_view kPackageName = "tavrin-desktop";

// "scheme://host[:port]": the port only when it is not the scheme's default, which the parser
// has already dropped.
std::string origin_of(const platform::url::Url& url) {
    std::string origin = url.scheme + "://" + url.host.value_or("");
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
}

platform::WindowSettings main_window(platform::url::Url address) {
    platform::WindowSettings w;
    w.label = "main";
    // http and https addresses load as external pages; any other scheme is treated as the custom
    // kind.
    w.url.kind = address.scheme == "http" || address.scheme == "https" ? platform::WindowUrl::Kind::external
                                                                       : platform::WindowUrl::Kind::custom;
    w.url.url = std::move(address);
    w.userAgent = std::string(kUserAgent);
    w.center = true;
    w.width = 1180;
    w.height = 780;
    w.minWidth = 420;
    w.minHeight = 380;
    w.title = kProductName;
    w.visible = false;
    w.theme = platform::Theme::dark;
    w.backgroundColor = platform::Color{11, 11, 11, 255};
    return w;
}

platform::TraySettings tray_entry() {
    platform::TraySettings tray;
    tray.id = "main";
    tray.iconPath = "icons/icon.png";
    tray.tooltip = "Tavrin: Ctrl+Shift+N новый лист";
    tray.iconAsTemplate = false;
    tray.menuOnLeftClick = true;
    tray.showMenuOnLeftClick = true;
    return tray;
}

}  // namespace

AppSettings build_app_settings(platform::AssetTable assets) {
    AppSettings s;

    s.productName = kProductName;
    s.version = kVersionText;
    s.identifier = "ru.morlet.tavrin";

    // kServiceUrl has no trailing slash, so one is added to address the root page.
    // settings_failure does not return, so the dereferences below run only on a parsed Url.
    const std::string address = std::string(kServiceUrl) + "/";
    auto window_url = platform::url::parse(address);
    if (!window_url) settings_failure("window address " + address, window_url.error());
    // This must come before the move on the next line, which leaves the contents of window_url
    // unspecified.
    const std::string origin = origin_of(*window_url);
    s.windows.push_back(main_window(std::move(*window_url)));

    s.tray = tray_entry();

    s.frontendFolder = "../shell";
    s.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

    Json deep_link = Json::object();
    deep_link["desktop"] = Json::object({{"schemes", Json::array({"tavrin"})}});
    s.plugins.emplace("deep-link", std::move(deep_link));
    Json updater = Json::object();
    updater["endpoints"] = Json::array({std::string(kServiceUrl) + "/updates/latest.json"});
    updater["pubkey"] = std::string(kUpdaterPublicKey);
    updater["windows"] = Json::object({{"installMode", "passive"}});
    s.plugins.emplace("updater", std::move(updater));

    s.assets = std::move(assets);

    s.package.name = kProductName;
    auto version = platform::parse_semver(kVersionText);
    if (!version) settings_failure("version " + std::string(kVersionText), version.error());
    s.package.version = std::move(*version);
    s.package.authors = kAuthors;
    s.package.description = kDescription;
    s.package.packageName = kPackageName;

    s.manifests = build_manifests();
    // This needs the manifests assigned just above, because grants are resolved through their
    // default lists.
    s.grants = build_grants(s.manifests, origin);
    s.deniedGrants = {};
    s.commandScopes = {};
    s.globalScopes = {};
    s.hasOwnManifest = true;

    s.windowImage = {artwork::kWindowImageSize, artwork::kWindowImageSize, artwork::windowImage};
    s.trayImage = {artwork::kTrayImageSize, artwork::kTrayImageSize, artwork::trayImage};
    return s;
}

}  // namespace tavrin
