"""A little of Xlib through ctypes, for what xdotool cannot do without a window manager:
a real WM_DELETE_WINDOW message, a record of the top-level windows mapped on a display, and a
panel that takes a strip off the work area."""

import ctypes
import ctypes.util
import threading
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XCreateSimpleWindow.restype = ctypes.c_ulong
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

XA_ATOM, XA_CARDINAL, XA_WINDOW, XA_WM_SIZE_HINTS = 4, 6, 33, 41
CLIENT_MESSAGE, CREATE_NOTIFY, MAP_NOTIFY, UNMAP_NOTIFY, DESTROY_NOTIFY = 33, 16, 19, 18, 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _open(display):
    dpy = _x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    return dpy


def send_delete_window(display, window):
    """Sends the window the WM_PROTOCOLS / WM_DELETE_WINDOW message a window manager sends
    when the user closes it."""
    dpy = _open(display)
    try:
        ev = _Event()
        ev.client.type = CLIENT_MESSAGE
        ev.client.window = int(window)
        ev.client.message_type = _x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.client.format = 32
        ev.client.data[0] = _x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.client.data[1] = 0  # CurrentTime
        _x.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(ev))
        _x.XFlush(dpy)
    finally:
        _x.XCloseDisplay(dpy)


class MapRecorder:
    """Records (event, window) for the children of the root window: "create", "map", "unmap",
    "destroy", in the order the server reports them."""

    _names = {CREATE_NOTIFY: "create", MAP_NOTIFY: "map", UNMAP_NOTIFY: "unmap", DESTROY_NOTIFY: "destroy"}

    def __init__(self, display):
        self.events = []
        self._dpy = _open(display)
        _x.XSelectInput(self._dpy, _x.XDefaultRootWindow(self._dpy), SUBSTRUCTURE_NOTIFY_MASK)
        _x.XFlush(self._dpy)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        ev = _Event()
        while not self._stop:
            if not _x.XPending(self._dpy):
                time.sleep(0.005)
                continue
            _x.XNextEvent(self._dpy, ctypes.byref(ev))
            name = self._names.get(ev.type)
            if name:
                # Every one of these events has the window at the sixth word.
                self.events.append((name, ev.pad[5]))

    def of(self, window):
        return [name for name, w in list(self.events) if w == int(window)]

    def close(self):
        self._stop = True
        self._thread.join(2)
        _x.XCloseDisplay(self._dpy)


class TopPanel:
    """A panel `height` pixels tall along the top of a `width` wide screen, held while the
    object lives. Under a window manager it is a dock window with a strut, and the window
    manager takes it off the work area. Without one, the root window says the work area, with
    just enough of the window manager's marks (a check window, _NET_SUPPORTED) that toolkits
    read it."""

    def __init__(self, display, width, height, screen_height, window_manager):
        self._dpy = _open(display)
        root = _x.XDefaultRootWindow(self._dpy)
        if window_manager:
            dock = _x.XCreateSimpleWindow(self._dpy, root, 0, 0, width, height, 0, 0, 0x303030)
            # Placed where it asks to be (USPosition | PPosition), not where the window manager likes.
            self._set(dock, "WM_NORMAL_HINTS", XA_WM_SIZE_HINTS, [5, 0, 0, width, height] + [0] * 13)
            self._set(dock, "_NET_WM_WINDOW_TYPE", XA_ATOM, [self._atom("_NET_WM_WINDOW_TYPE_DOCK")])
            self._set(dock, "_NET_WM_STRUT", XA_CARDINAL, [0, 0, height, 0])
            # left, right, top, bottom, then the start and end of each along its edge
            self._set(dock, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, [0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0])
            _x.XMapWindow(self._dpy, dock)
        else:
            check = _x.XCreateSimpleWindow(self._dpy, root, -1, -1, 1, 1, 0, 0, 0)
            self._set(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [check])
            self._set(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [check])
            self._set(root, "_NET_SUPPORTED", XA_ATOM, [self._atom("_NET_WORKAREA")])
            self._set(root, "_NET_WORKAREA", XA_CARDINAL, [0, height, width, screen_height - height])
        _x.XSync(self._dpy, 0)

    def _atom(self, name):
        return _x.XInternAtom(self._dpy, name.encode(), 0)

    def _set(self, window, name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        _x.XChangeProperty(self._dpy, window, self._atom(name), kind, 32, 0, data, len(values))

    def close(self):
        _x.XCloseDisplay(self._dpy)
