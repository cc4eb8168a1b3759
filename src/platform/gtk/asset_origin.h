#pragma once

// The program's own origin: a URI scheme of the web context that serves the asset table.
// Pages loaded from it are local to the permission check; every other page is remote.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/backend.h"

namespace tavrin::platform::gtk {

// Differs from the link scheme "tavrin", which the program receives but never serves.
inline constexpr const char* kAssetScheme = "tavrin-app";
inline constexpr std::string_view kAssetOrigin = "tavrin-app://localhost";

// Answers a request for `path` (beginning with "/"; the origin's root arrives as "/index.html").
using AssetServer = std::function<ServedAsset(std::string_view path)>;

// Registers the scheme on `context`, before anything loads. Requests for another host of the
// scheme answer 404.
void register_asset_origin(WebKitWebContext* context, AssetServer serve);

// The address of `path` on the asset origin.
std::string asset_url(std::string_view path);

// Whether `uri` is a page of the asset origin.
bool is_asset_origin_url(std::string_view uri);

}  // namespace tavrin::platform::gtk
