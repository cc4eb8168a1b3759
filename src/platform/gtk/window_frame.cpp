/*
 * Reads the frame a window manager has put around a GTK top-level on X11 from the
 * _NET_FRAME_EXTENTS property and converts it to logical pixels. It also recognizes
 * property-change events for that property, so a handler knows when a new value can be read.
 */
#include "platform/gtk/window_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavrin::platform::gtk {

namespace {

constexpr const char* kFrameExtents = "_NET_FRAME_EXTENTS";

}  // namespace

std::optional<FrameExtents> frame_extents(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // An unrealized widget has no GdkWindow yet, so there is nothing to read.
    if (!gdk_window) return std::nullopt;
    // Non-X11 displays, such as Wayland, get an empty frame rather than nothing.
    if (!GDK_IS_X11_WINDOW(gdk_window)) return FrameExtents{};
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk_window),
                                             gdk_atom_intern_static_string(kFrameExtents))) {
        return FrameExtents{};
    }
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left_over = 0;
    unsigned char* data = nullptr;
    // The trap swallows X errors such as a vanished window, and the status check below then
    // rejects the result.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
                                          gdk_x11_get_xatom_by_name_for_display(display, kFrameExtents), 0, 4, False,
                                          XA_CARDINAL, &type, &format, &count, &left_over, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<FrameExtents> extents;
    // Any other shape, including an absent property (type None), leaves the result empty. The four
    // sides arrive as left, right, top, bottom.
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        // Format 32 comes as longs; the window manager counts device pixels.
        const auto* sides = reinterpret_cast<const long*>(data);
        const int scale = gdk_window_get_scale_factor(gdk_window);
        // Integer division truncates: 15 device pixels at scale 2 give 7.
        extents = FrameExtents{int(sides[0]) / scale, int(sides[1]) / scale, int(sides[2]) / scale,
                               int(sides[3]) / scale};
    }
    // Freed on every path where Xlib handed back data, even when the shape was rejected above.
    if (data) XFree(data);
    return extents;
}

bool tells_frame(const GdkEventProperty& event) {
    return event.atom == gdk_atom_intern_static_string(kFrameExtents);
}

}  // namespace tavrin::platform::gtk
