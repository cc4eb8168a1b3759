#pragma once

// System-wide keyboard shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts
// on the session bus), for sessions where no program may grab keys itself, such as Wayland ones.

#include <expected>
#include <memory>
#include <string>

#include "platform/gtk/hotkeys.h"

namespace tavrin::platform::gtk {

// The global shortcuts of the process, bound by the desktop portal. Registrations are gathered
// and bound together at the next iteration of the loop, in one portal session per gathering,
// each under a stable id ("ctrl-shift-n") with its description and the combination as the
// preferred trigger ("CTRL+SHIFT+n"). Nothing waits for the portal: the answer, which may need
// the user's consent in the portal's dialog, arrives later on the loop. A combination the
// portal does not bind, or every one of a gathering when there is no portal, no
// GlobalShortcuts interface, or the user declines, goes to `unavailable` with the reason.
// Activated is a press and Deactivated a release; a second Activated before the release is
// not passed on, so a hold is one press.
class PortalHotkeys final : public Hotkeys {
public:
    PortalHotkeys(Handler handler, Unavailable unavailable);
    ~PortalHotkeys() override;  // closes the sessions
    PortalHotkeys(const PortalHotkeys&) = delete;
    PortalHotkeys& operator=(const PortalHotkeys&) = delete;

    // Accepts the combination for the next binding. Fails only for a combination the portal
    // could not be asked for.
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                       const std::string& description) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The portal's name of a combination's shortcut ("ctrl-shift-n", "ctrl-shift-space",
// "ctrl-shift-5") and its trigger in the freedesktop shortcuts notation
// ("CTRL+SHIFT+n", "CTRL+SHIFT+space", "CTRL+SHIFT+5").
std::string portal_shortcut_id(const Shortcut& shortcut);
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace tavrin::platform::gtk
