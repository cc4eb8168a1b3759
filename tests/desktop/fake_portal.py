"""A scripted desktop portal on the session bus in DBUS_SESSION_BUS_ADDRESS: it owns
org.freedesktop.portal.Desktop and serves org.freedesktop.portal.GlobalShortcuts at
/org/freedesktop/portal/desktop, answering each request through the Response signal of its
Request object, as the real portal does.

    fake_portal.py [--bind all|none|ID,ID...] [--decline session|bind] [--no-shortcuts]
                   [--answer-after SECONDS]

--bind: the ids BindShortcuts binds (the rest are left out of its answer); --decline: the
request the user declines (Response 1); --no-shortcuts: the portal has no GlobalShortcuts
interface (only a Settings one); --answer-after: how long the user takes in the dialog before
BindShortcuts is answered.

Output lines: "ready", "create-session SESSION", "bind SESSION JSON" (JSON: a list of
[id, description, preferred_trigger]), "answered bind CODE", "activated ID", "deactivated ID",
"closed SESSION". Commands on stdin: "activate ID", "deactivate ID" (in the last session),
"quit"."""

import argparse
import json
import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"

_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u" name="response"/><arg type="a{sv}" name="results"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


class FakePortal:
    def __init__(self, args):
        self.args = args
        self.info = {i.name: i for i in Gio.DBusNodeInfo.new_for_xml(_XML).interfaces}
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(os.environ["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
        self.objects = []
        self.sessions = {}   # session path -> object registration id
        self.bound = {}      # session path -> ids bound
        self.last_session = None
        portal = "org.freedesktop.portal.Settings" if args.no_shortcuts else SHORTCUTS
        self.objects.append(self.conn.register_object(PATH, self.info[portal], self.on_call, self.on_get, None))
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        assert reply.unpack()[0] == 1, "could not own " + NAME

    @staticmethod
    def path_of(kind, sender, token):
        return "%s/%s/%s/%s" % (PATH, kind, sender.lstrip(":").replace(".", "_"), token)

    def on_get(self, conn, sender, path, interface, name):
        return GLib.Variant("u", 2)

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        if interface == "org.freedesktop.portal.Session" and method == "Close":
            say("closed " + path)
            invocation.return_value(None)
            return
        if interface == "org.freedesktop.portal.Request":
            invocation.return_value(None)
            return
        if method == "CreateSession":
            options = params.unpack()[0]
            request = self.path_of("request", sender, options.get("handle_token", "t%d" % len(self.objects)))
            session = self.path_of("session", sender, options.get("session_handle_token", "s%d" % len(self.objects)))
            self.export(request, "org.freedesktop.portal.Request")
            self.sessions[session] = self.export(session, "org.freedesktop.portal.Session")
            invocation.return_value(GLib.Variant("(o)", (request,)))
            say("create-session " + session)
            if self.args.decline == "session":
                self.respond(request, 1, {})
            else:
                self.respond(request, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = params.unpack()
            request = self.path_of("request", sender, options.get("handle_token", "b%d" % len(self.objects)))
            self.export(request, "org.freedesktop.portal.Request")
            invocation.return_value(GLib.Variant("(o)", (request,)))
            asked = [[sid, info.get("description"), info.get("preferred_trigger")] for sid, info in shortcuts]
            say("bind %s %s" % (session, json.dumps(asked, ensure_ascii=False)))
            if self.args.bind == "all":
                ids = [sid for sid, _ in shortcuts]
            elif self.args.bind == "none":
                ids = []
            else:
                ids = [sid for sid, _ in shortcuts if sid in self.args.bind.split(",")]
            self.bound[session] = ids
            self.last_session = session
            by_id = dict(shortcuts)
            code = 1 if self.args.decline == "bind" else 0
            results = {} if code else {"shortcuts": GLib.Variant("a(sa{sv})", [
                (sid, {"description": GLib.Variant("s", by_id[sid].get("description", "")),
                       "trigger_description": GLib.Variant("s", by_id[sid].get("preferred_trigger", ""))})
                for sid in ids])}

            def answer():
                self.respond(request, code, results)
                say("answered bind %d" % code)
                return False

            GLib.timeout_add(int(self.args.answer_after * 1000), answer)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "no method " + method)

    def export(self, path, interface):
        object_id = self.conn.register_object(path, self.info[interface], self.on_call, self.on_get, None)
        self.objects.append(object_id)
        return object_id

    def respond(self, request, code, results):
        # After the method's reply, as a portal that waits for the user does.
        def emit():
            self.conn.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                                  GLib.Variant("(ua{sv})", (code, results)))
            return False

        GLib.idle_add(emit)

    def command(self, line):
        verb, _, rest = line.strip().partition(" ")
        if verb == "quit":
            self.loop.quit()
        elif verb in ("activate", "deactivate"):
            member = "Activated" if verb == "activate" else "Deactivated"
            self.conn.emit_signal(None, PATH, SHORTCUTS, member,
                                  GLib.Variant("(osta{sv})", (self.last_session or "/", rest,
                                                              int(time.monotonic() * 1000), {})))
            self.conn.flush_sync(None)
            say(verb + "d " + rest)

    def run(self):
        self.loop = GLib.MainLoop()

        pending = b""

        # Whole lines from the raw descriptor: a buffered reader would keep a second line where
        # the watch cannot see it.
        def on_stdin(fd, condition):
            nonlocal pending
            chunk = os.read(fd, 4096)
            if not chunk:
                self.loop.quit()
                return False
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.command(line.decode())
            return True

        GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
        say("ready")
        self.loop.run()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="all")
    parser.add_argument("--decline", choices=["session", "bind"])
    parser.add_argument("--no-shortcuts", action="store_true")
    parser.add_argument("--answer-after", type=float, default=0)
    FakePortal(parser.parse_args()).run()


if __name__ == "__main__":
    main()
