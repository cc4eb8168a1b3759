#pragma once

// The one main window: opened at a route, toggled, fitted to its monitor. None of these
// operations reports a failure: each does what the platform lets it do and ignores the rest.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace tavrin {

using platform::AppHandle;
using platform::Window;

inline constexpr std::string_view kMainLabel = "main";

// The window labelled "main" with its web view, or nothing.
std::optional<Window> get_main_window(const AppHandle& app);

// Brings the main window forward at `route` (a path with an optional query, beginning with
// "/"), appended to TAVRIN_URL when set and valid text, else to the built-in service address.
// Creates the window when it is missing.
void open_route(const AppHandle& app, std::string_view route);

// Hides the main window when it is visible, else brings it forward; creates it at "/" when
// it is missing.
void toggle_main_window(const AppHandle& app);

// Shrinks a window that exceeds its monitor's work area less 16 × 48 logical pixels, then
// centres it. Never enlarges.
void fit_main_window(const Window& window);

// A "tavrin://" link as a route beginning with "/".
std::string link_to_route(std::string_view link);

}  // namespace tavrin
