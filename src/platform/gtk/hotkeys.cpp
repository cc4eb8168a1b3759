/*
 * Picks how this process gets its global shortcuts, choosing once between the desktop portal and
 * X11 key grabs.
 */
#include "platform/gtk/hotkeys.h"

#include <cstdlib>
#include <string_view>

#include "platform/gtk/hotkeys_portal.h"
#include "platform/gtk/hotkeys_x11.h"

namespace tavrin::platform::gtk {

std::unique_ptr<Hotkeys> make_hotkeys(Hotkeys::Handler handler, Hotkeys::Unavailable unavailable) {
    const char* choice = std::getenv("TAVRIN_SHORTCUTS");
    const bool portal_asked = choice && std::string_view(choice) == "portal";
    // Only the exact value "portal" forces the portal; any other value, or none, leaves the choice
    // to whether X11 grabs can be used.
    if (portal_asked || !X11Hotkeys::usable()) {
        return std::make_unique<PortalHotkeys>(std::move(handler), std::move(unavailable));
    }
    return std::make_unique<X11Hotkeys>(std::move(handler));
}

}  // namespace tavrin::platform::gtk
