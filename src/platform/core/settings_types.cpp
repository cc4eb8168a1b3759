/*
 * Turns a window's first location into text: the asset path or the URL's href.
 */
#include "platform/core/settings_types.h"

namespace tavrin::platform {

std::string WindowUrl::text() const {
    if (kind == Kind::app) return app_path;
    // An external or custom window with no URL set gives empty text.
    return url ? url->href() : std::string();
}

}  // namespace tavrin::platform
