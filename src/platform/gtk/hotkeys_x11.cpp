/*
 * Grabs global shortcuts on X11 with passive key grabs on the root window and turns the matching
 * key events into pressed and released calls to the handler. Impl attaches to GDK's X display only
 * on the first registration, then installs a filter on the root window and keeps the lock keys'
 * modifier bits current through keymap changes. Each registration grabs its key once per
 * combination of the Caps, Num and Scroll Lock bits, so the shortcut fires whatever locks are on,
 * and the filter strips those bits from an event's state before matching. The grabs vector is
 * shared by add, the filter and the destructor, which ungrabs every entry.
 */
#include "platform/gtk/hotkeys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>
#include <vector>

namespace tavrin::platform::gtk {

namespace {

constexpr const char* kNeedsX11 =
    "global shortcuts need X11 here: this session has no X11 display (a Wayland session cannot grab keys)";

// The X keysym of each Key value; a value outside the switch gives NoSymbol.
KeySym keysym_of(Key key) {
    switch (key) {
        case Key::n: return XK_n;
        case Key::space: return XK_space;
        case Key::digit0: return XK_0;
        case Key::digit1: return XK_1;
        case Key::digit2: return XK_2;
        case Key::digit3: return XK_3;
        case Key::digit4: return XK_4;
        case Key::digit5: return XK_5;
        case Key::digit6: return XK_6;
        case Key::digit7: return XK_7;
        case Key::digit8: return XK_8;
        case Key::digit9: return XK_9;
    }
    return NoSymbol;
}

// Alt maps to Mod1Mask and Super to Mod4Mask; control plus shift gives ControlMask | ShiftMask.
unsigned modifier_mask(const Modifiers& m) {
    return (m.control ? ControlMask : 0u) | (m.shift ? ShiftMask : 0u) | (m.alt ? Mod1Mask : 0u) |
           (m.super ? Mod4Mask : 0u);
}

// The ModN bit the key of `lock` is mapped to, 0 when it is on none.
unsigned lock_mask(Display* display, KeySym lock) {
    const KeyCode code = XKeysymToKeycode(display, lock);
    if (!code) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    // Rows 0 to 7 of the modifier map are Shift, Lock, Control and Mod1 to Mod5, each holding
    // max_keypermod key codes (0 in unused slots); row i gives bit 1 << i, so Num Lock found in
    // row 4 yields Mod2Mask.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < map->max_keypermod; ++j) {
            if (map->modifiermap[i * map->max_keypermod + j] == code) mask = 1u << i;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// One registered shortcut with the key code and modifier mask it was grabbed under; down is set
// between a matched press and its release, which suppresses repeats and lets the release be
// matched without modifiers.
struct Grab {
    Shortcut shortcut;
    KeyCode code = 0;
    unsigned mods = 0;
    bool down = false;
};

}  // namespace

struct X11Hotkeys::Impl {
    Handler handler;
    GdkDisplay* gdk_display = nullptr;
    Display* display = nullptr;
    GdkWindow* root = nullptr;
    // Modifier bits of Num Lock and Scroll Lock, 0 while that key sits on no modifier.
    unsigned num_lock = 0, scroll_lock = 0;
    std::vector<Grab> grabs;

    ~Impl() {
        if (!display) return;
        // X errors from the ungrabs are trapped and ignored rather than reaching GDK's error
        // handler.
        gdk_x11_display_error_trap_push(gdk_display);
        for (const Grab& g : grabs) ungrab(g.code, g.mods);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        gdk_window_remove_filter(root, &Impl::filter, this);
        g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display), this);
    }

    // All eight subsets of the three lock bits; when num_lock or scroll_lock is 0, some entries
    // repeat.
    std::array<unsigned, 8> lock_variants() const {
        return {0u,
                LockMask,
                num_lock,
                scroll_lock,
                LockMask | num_lock,
                LockMask | scroll_lock,
                num_lock | scroll_lock,
                LockMask | num_lock | scroll_lock};
    }

    void ungrab(KeyCode code, unsigned mods) {
        for (unsigned extra : lock_variants()) XUngrabKey(display, code, mods | extra, DefaultRootWindow(display));
    }

    // Returns at once after the first success. On a non-X11 display nothing is stored, so every
    // registration fails with kNeedsX11.
    std::expected<void, std::string> attach() {
        if (display) return {};
        GdkDisplay* d = gdk_display_get_default();
        if (!d || !GDK_IS_X11_DISPLAY(d)) return std::unexpected(std::string(kNeedsX11));
        gdk_display = d;
        display = GDK_DISPLAY_XDISPLAY(d);
        root = gdk_get_default_root_window();
        Bool supported = False;
        // KeyRelease only on the physical release, so a held key is one press.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        gdk_window_add_filter(root, &Impl::filter, this);
        read_lock_masks();
        // The lock keys' bits may differ between keyboard maps: read them again when it changes.
        g_signal_connect_swapped(gdk_keymap_get_for_display(d), "keys-changed",
                                 G_CALLBACK(+[](Impl* self) { self->read_lock_masks(); }), this);
        return {};
    }

    void read_lock_masks() {
        num_lock = lock_mask(display, XK_Num_Lock);
        scroll_lock = lock_mask(display, XK_Scroll_Lock);
    }

    std::expected<void, std::string> add(const Shortcut& shortcut) {
        if (auto ok = attach(); !ok) return ok;
        for (const Grab& g : grabs) {
            if (g.shortcut == shortcut) return {};
        }
        const KeyCode code = XKeysymToKeycode(display, keysym_of(shortcut.key));
        if (!code) return std::unexpected(std::string("the keyboard has no key for this shortcut"));
        const unsigned mods = modifier_mask(shortcut.modifiers);

        // X reports a refused grab (BadAccess when another client holds the combination)
        // asynchronously; popping the trap syncs with the server and returns the first error code.
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned extra : lock_variants()) {
            XGrabKey(display, code, mods | extra, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        }
        const int error = gdk_x11_display_error_trap_pop(gdk_display);
        if (error) {
            char text[256] = {};
            XGetErrorText(display, error, text, sizeof text);
            // The variants taken before the refused one must not stay grabbed.
            gdk_x11_display_error_trap_push(gdk_display);
            ungrab(code, mods);
            gdk_x11_display_error_trap_pop_ignored(gdk_display);
            return std::unexpected(std::string(text));
        }
        // down starts false: the key is taken to be up when the grab is made.
        grabs.push_back(Grab{shortcut, code, mods, false});
        return {};
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const XEvent* event = static_cast<const XEvent*>(native);
        // Only key events are matched; every other event continues to GDK.
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = event->xkey;
        const unsigned all_mods = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
        // Lock bits and non-modifier bits such as pointer buttons are dropped: Ctrl+Shift pressed
        // with Num Lock on Mod2 gives ControlMask | ShiftMask, equal to the grab's mods.
        const unsigned state = key.state & all_mods & ~(LockMask | self->num_lock | self->scroll_lock);
        bool handled = false;
        // Handlers may register more shortcuts; work on indices and copies.
        for (size_t i = 0; i < self->grabs.size(); ++i) {
            Grab& g = self->grabs[i];
            if (g.code != key.keycode) continue;
            if (event->type == KeyPress) {
                if (g.mods != state) continue;
                handled = true;
                if (g.down) continue;  // auto-repeat
                g.down = true;
                // Copied because a handler that registers a shortcut can reallocate grabs and
                // leave g dangling; g is not touched after the call.
                const Shortcut shortcut = g.shortcut;
                if (self->handler) self->handler(shortcut, ShortcutState::pressed);
            } else {
                // Modifiers may be up already: a release is matched by the key alone.
                if (!g.down) continue;
                handled = true;
                g.down = false;
                const Shortcut shortcut = g.shortcut;
                if (self->handler) self->handler(shortcut, ShortcutState::released);
            }
        }
        // A key event that matched a grab is kept from GDK's further processing.
        return handled ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
};

// The same test attach makes, without keeping anything.
bool X11Hotkeys::usable() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

// No X call here: the display is attached on the first registration.
X11Hotkeys::X11Hotkeys(Handler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::move(handler); }

X11Hotkeys::~X11Hotkeys() = default;

std::expected<void, std::string> X11Hotkeys::register_shortcut(const Shortcut& shortcut, const std::string&) {
    return impl_->add(shortcut);
}

}  // namespace tavrin::platform::gtk
