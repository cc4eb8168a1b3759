#pragma once

// The compiled-in settings record. The program has no settings file: the service base address,
// the updater public key and the version text are fixed when the program is built.

#include <string_view>

#include "platform/core/settings_types.h"

namespace tavrin {

// The service base address: an origin with no "/" at the end ("https://tavrin.morlet.ru").
inline constexpr std::string_view kServiceUrl = TAVRIN_SERVICE_URL;
// Base64 text of the minisign public-key file that signs update packages (152 characters).
inline constexpr std::string_view kUpdaterPublicKey = TAVRIN_UPDATER_PUBKEY;
// The program's version, three numbers ("1.3.5").
inline constexpr std::string_view kVersionText = TAVRIN_VERSION_TEXT;
// The browser identification of the main window's web view.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/152.0.0.0 Safari/537.36 Edg/152.0.0.0 TavrinDesktop/1.0";

// Builds the settings record from constants, taking over `assets`: identity, the window "main"
// (hidden, showing kServiceUrl + "/"), the tray entry, the link and updater component settings,
// the package facts, the permission set and the two images. Reads no file and no environment.
// A constant that does not parse (window address, version, grant patterns) ends the process
// with the settings thread's failure report.
platform::AppSettings build_app_settings(platform::AssetTable assets);

}  // namespace tavrin
