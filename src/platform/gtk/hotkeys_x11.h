#pragma once

// System-wide keyboard shortcuts on X11: passive key grabs on the root window of GDK's display.

#include <expected>
#include <memory>
#include <string>

#include "platform/gtk/hotkeys.h"

namespace tavrin::platform::gtk {

// The global shortcuts of the process. Needs GDK initialised (gtk_init) on the loop thread;
// events are read through a filter on GDK's root window and handed to the handler there.
// A hold gives one `pressed` (auto-repeat is suppressed) and one `released`.
class X11Hotkeys final : public Hotkeys {
public:
    // Whether the default display is an X11 one, on which keys can be grabbed.
    static bool usable();

    explicit X11Hotkeys(Handler handler);
    ~X11Hotkeys() override;  // ungrabs every shortcut
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // Grabs the combination with every variant of the lock keys (Caps, Num, Scroll Lock).
    // Fails with the X error text when another client holds it (nothing stays grabbed then),
    // and without an X11 display (a Wayland session) with a text saying so. Registering a
    // combination again is a no-op. The description is not used: X11 shows none.
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       const std::string& description) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::platform::gtk
