#pragma once

// System-wide keyboard shortcuts of the GTK backend: one interface, two ways of having them
// (X11 key grabs, the desktop portal's GlobalShortcuts), picked once per process.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.h"

namespace tavrin::platform::gtk {

// The global shortcuts of the process. Every method and callback runs on the loop thread.
class Hotkeys {
public:
    // A press or release of a registered combination; a hold gives one of each.
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;
    // A combination that register_shortcut accepted and that later turned out not to be had.
    using Unavailable = std::function<void(const Shortcut&, std::string error)>;

    virtual ~Hotkeys() = default;

    // Registers `shortcut`; `description` says what it does, for systems that show it.
    // Registering a combination again is a no-op.
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                               const std::string& description) = 0;
};

// The shortcuts of this session: the desktop portal's when TAVRIN_SHORTCUTS is "portal" or the
// display is not X11 (a Wayland session), else X11 key grabs. Needs GDK initialised.
std::unique_ptr<Hotkeys> make_hotkeys(Hotkeys::Handler handler, Hotkeys::Unavailable unavailable);

}  // namespace tavrin::platform::gtk
