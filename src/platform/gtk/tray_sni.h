#pragma once

// Tray icons on the D-Bus session bus: each icon is a StatusNotifierItem with its own bus name
// (org.kde.StatusNotifierItem-<pid>-<n>, object /StatusNotifierItem) and, when it has a menu, a
// com.canonical.dbusmenu object served by libdbusmenu-glib. Icons register with the
// org.kde.StatusNotifierWatcher whenever one is on the bus; no watcher is no failure.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/backend.h"

namespace tavrin::platform::gtk {

// All tray icons of the process. Lives on the loop thread (the default GLib main context) and
// delivers its callbacks there, each from an idle callback after the D-Bus call that caused it
// has been answered, so a callback may quit the loop.
class SniTrays {
public:
    struct Callbacks {
        std::function<void(const TrayIconEvent&)> on_icon;  // Activate, SecondaryActivate, ContextMenu
        std::function<void(const MenuEvent&)> on_menu;      // a menu item chosen, by its string id and its menu's
    };

    explicit SniTrays(Callbacks callbacks);
    ~SniTrays();  // remove_all()
    SniTrays(const SniTrays&) = delete;
    SniTrays& operator=(const SniTrays&) = delete;

    // Shows an icon. Ids are unique: an icon whose id is taken replaces the earlier one (its bus
    // name leaves the bus, the new icon takes a new name). Fails, with a text for the user, when
    // there is no reachable session bus. The icon takes its name when the loop is next idle, so
    // an icon replaced before that (as at start-up) never reaches the bus.
    std::expected<void, std::string> create(const TrayDescription& tray);

    // Changes the icon of `tray.id` in place: the same bus name, with the New* signals of what
    // changed and the menu's layout updated. An icon that gains or loses its menu is shown
    // again under a new name, since hosts read the menu's path only when an icon registers.
    // Hiding takes the icon's name off the bus; showing takes a new one. Fails when no icon
    // has the id.
    std::expected<void, std::string> update(const TrayDescription& tray);

    // Takes the icon of `id` off the bus; nothing when there is none.
    void remove(std::string_view id);

    // Removes every icon: unexports the objects, releases the bus names and flushes the
    // connection, so the icons have left the bus (and pending replies are sent) when it returns.
    void remove_all();

    // The bus names of the icons now shown, in creation order.
    std::vector<std::string> bus_names() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::platform::gtk
