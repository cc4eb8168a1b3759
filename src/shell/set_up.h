#pragma once

// The set-up step and the handlers that keep the program reachable while its window is
// hidden: the tray icon with its menu and the eleven global shortcuts.

#include <expected>
#include <string>

#include "platform/core/app.h"

namespace tavrin {

// Registers the shortcuts, builds the tray menu and icon, shows and fits the main window,
// registers the URL scheme, follows a link among the arguments and listens for later links.
// Fails only when the menu or the tray icon cannot be built.
std::expected<void, std::string> set_up_shell(platform::AppHandle app);

// A left click, on release, toggles the main window.
void handle_tray_icon_event(const platform::TrayIcon& tray, const platform::TrayIconEvent& event);

// The tray menu's actions, by item id.
void handle_tray_menu_event(platform::AppHandle app, const platform::MenuEvent& event);

// Ctrl+Shift+N, Ctrl+Shift+Space and Ctrl+Shift+1 to 9, on press.
void handle_global_shortcut(platform::AppHandle app, const platform::Shortcut& shortcut,
                            platform::ShortcutState state);

// A builder of a tray icon with the toolkit's defaults, no handlers, and the id "main".
platform::TrayBuilder new_main_tray_builder();

}  // namespace tavrin
