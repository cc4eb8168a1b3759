#pragma once

// The frame a window manager draws around a top-level window: its title bar and borders.

#include <gtk/gtk.h>

#include <optional>

namespace tavrin::platform::gtk {

// The widths of a frame's sides, in logical pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame around `window` as its window manager tells it (_NET_FRAME_EXTENTS on X11). A
// frame of nothing where no frame is told: on Wayland, without a window manager, under one that
// does not tell frames. Nothing while a window manager that tells them has yet to (before it
// has taken the window on).
std::optional<FrameExtents> frame_extents(GtkWindow* window);

// Whether `event` is the window manager telling a new frame.
bool tells_frame(const GdkEventProperty& event);

}  // namespace tavrin::platform::gtk
