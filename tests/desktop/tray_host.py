"""A scripted tray host on a private session bus: a StatusNotifierWatcher that records the
items that register, and a client of the items (properties, Activate, the dbusmenu menu).

Run as a script it serves as the watcher of the bus in DBUS_SESSION_BUS_ADDRESS and prints one
line per registration, for trying the tray by hand."""

import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayHost:
    """The host's own connection to the bus at `address`. Its watcher answers while the default
    main context is iterated: call pump() or wait_for() in the test."""

    def __init__(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                 Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.items = []       # the services registered now, in order
        self.history = []     # every registration, also of services gone since
        self.refuse = False   # when set, the watcher answers registrations with an error
        self.refused = []     # the services refused
        self._object_id = 0
        self._info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
        self._sub = self.conn.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            None, Gio.DBusSignalFlags.NONE, self._on_name_owner_changed)

    def close(self):
        self.stop_watcher()
        self.conn.signal_unsubscribe(self._sub)
        self.conn.close_sync(None)

    # The watcher.

    def start_watcher(self):
        self._object_id = self.conn.register_object(WATCHER_PATH, self._info, self._on_call, self._on_get, None)
        reply = self._bus_call("RequestName", GLib.Variant("(su)", (WATCHER, 4)))  # 4: do not queue
        assert reply.unpack()[0] == 1, "could not own the watcher name"

    def stop_watcher(self):
        if not self._object_id:
            return
        self._bus_call("ReleaseName", GLib.Variant("(s)", (WATCHER,)))
        self.conn.unregister_object(self._object_id)
        self._object_id = 0
        self.items = []

    def _on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            key = sender + service if service.startswith("/") else service
            if self.refuse:
                self.refused.append(key)
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "not taking items")
                return
            self.history.append(key)
            if key not in self.items:
                self.items.append(key)
                conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                 GLib.Variant("(s)", (key,)))
        invocation.return_value(None)

    def _on_get(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _on_name_owner_changed(self, conn, sender, path, interface, signal, params):
        name, _old, new = params.unpack()
        if not new and name in self.items:
            self.items.remove(name)

    # Main-context helpers.

    def pump(self, seconds=0.0):
        deadline = time.monotonic() + seconds
        ctx = GLib.MainContext.default()
        while True:
            while ctx.iteration(False):
                pass
            if time.monotonic() >= deadline:
                return
            time.sleep(0.01)

    def wait_for(self, condition, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            self.pump(0.02)

    # Clients of the bus and the items.

    def _bus_call(self, method, params):
        return self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   method, params, None, Gio.DBusCallFlags.NONE, 5000, None)

    def has_owner(self, name):
        return self._bus_call("NameHasOwner", GLib.Variant("(s)", (name,))).unpack()[0]

    def names(self):
        return self._bus_call("ListNames", None).unpack()[0]

    def call(self, service, path, interface, method, params, timeout_ms=5000):
        """A method call; returns the unpacked reply or raises GLib.Error (no reply included)."""
        reply = self.conn.call_sync(service, path, interface, method, params, None, Gio.DBusCallFlags.NONE,
                                    timeout_ms, None)
        return reply.unpack() if reply is not None else None

    def properties(self, service):
        return self.call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (ITEM,)))[0]

    def property(self, service, name):
        return self.call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM, name)))[0]

    def item_method(self, service, method, x=0, y=0):
        return self.call(service, ITEM_PATH, ITEM, method, GLib.Variant("(ii)", (x, y)))

    def layout(self, service):
        """The menu's top-level entries as (dbusmenu id, properties) in order."""
        path = self.property(service, "Menu")
        _revision, (_root, _props, children) = self.call(service, path, MENU, "GetLayout",
                                                         GLib.Variant("(iias)", (0, -1, [])))
        return [(child[0], child[1]) for child in children]

    def click(self, service, menu_id, timeout_ms=5000):
        path = self.property(service, "Menu")
        return self.call(service, path, MENU, "Event",
                         GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("s", ""), 0)), timeout_ms)

    def properties_or_none(self, service):
        """The item's properties; {} when it has left the bus meanwhile."""
        try:
            return self.properties(service)
        except GLib.Error:
            return {}

    def wait_for_menu_icon(self, timeout=30):
        """The service of the first registered item that carries a menu (the program's set-up
        icon, not the settings' one)."""
        found = []

        def look():
            found[:] = [s for s in self.items if "Menu" in self.properties_or_none(s)]
            return bool(found)

        self.wait_for(look, timeout=timeout, what="an icon with a menu")
        return found[0]

    def menu_id_of(self, service, label):
        for menu_id, props in self.layout(service):
            if props.get("label") == label:
                return menu_id
        raise AssertionError("no menu entry %r" % label)


def main():
    import os
    host = TrayHost(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    host.start_watcher()
    seen = 0
    while True:
        host.pump(0.1)
        while seen < len(host.history):
            print("registered", host.history[seen], flush=True)
            seen += 1


if __name__ == "__main__":
    main()
