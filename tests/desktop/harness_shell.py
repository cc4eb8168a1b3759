"""The real program against the demo notes service: a desktop session (Xvfb, private bus),
the demo service on loopback with its test hooks, and helpers to drive and watch the page."""

import json
import os
import re
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from harness_tray import Session, program_path, visible_windows, wait_until  # noqa: F401

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "demo"))
PORT = int(os.environ.get("TAVRIN_DEMO_PORT", "8765"))
OTHER_PORT = PORT + 1


def ensure_demo_packages():
    if not os.path.isdir(os.path.join(DEMO, "node_modules", "sql.js")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=DEMO, check=True, timeout=300,
                       stdout=subprocess.DEVNULL)


class Demo:
    """The demo service on 127.0.0.1:PORT, and the same pages on OTHER_PORT (another origin)."""

    def __init__(self, session, updates=None):
        ensure_demo_packages()
        argv = ["/usr/bin/python3", os.path.join(DEMO, "server.py"), "--port", str(PORT),
                "--also-port", str(OTHER_PORT), "--test-hooks"]
        if updates:
            argv += ["--updates", updates]
        # Another run may still hold the port: wait for it rather than fail.
        deadline = time.monotonic() + 300
        while True:
            self.proc = session.spawn(argv)
            try:
                self.proc.expect(r"demo: serving .*", timeout=20)
                break
            except AssertionError:
                self.proc.wait(10)
                if "Address already in use" not in "\n".join(self.proc.stderr) or time.monotonic() > deadline:
                    raise
                time.sleep(1)
        self.base = "http://127.0.0.1:%d" % PORT
        self.other_base = "http://127.0.0.1:%d" % OTHER_PORT
        self.seen = 0

    def _request(self, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read().decode() or "null")
        except urllib.error.HTTPError as e:
            return json.loads(e.read().decode() or "null")

    def entries(self):
        return self._request("/log")["entries"]

    def wait_event(self, event, timeout=30, **match):
        """The first report `event` from a page after the ones already taken, whose fields
        equal `match`."""
        deadline = time.monotonic() + timeout
        while True:
            entries = self.entries()
            for i in range(self.seen, len(entries)):
                e = entries[i]
                if e and e.get("event") == event and all(e.get(k) == v for k, v in match.items()):
                    self.seen = i + 1
                    return e
            if time.monotonic() > deadline:
                raise AssertionError("no page reported %r %r; reports: %r" % (event, match, entries[self.seen:]))
            time.sleep(0.1)

    def run(self, page, js, timeout=30):
        """Runs `js` as the body of an async function in the document `page` (the id of its
        reports); (ok, value): the value returned, or the text of what was thrown."""
        r = self._request("/test/run", {"who": page, "js": js, "timeout": timeout}, timeout=timeout + 5)
        return r["ok"], r["value"]


def program_env(session, data_dir):
    env = dict(session.env)
    env.pop("TAVRIN_URL", None)
    env["TAVRIN_DIR"] = data_dir
    env["XDG_CONFIG_HOME"] = os.path.join(session.tmp, "config")
    env["XDG_DATA_HOME"] = os.path.join(session.tmp, "share")
    env["XDG_CACHE_HOME"] = os.path.join(session.tmp, "cache")
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["GDK_BACKEND"] = "x11"
    return env


def sqlite(db, sql):
    """The output lines of the sqlite3 shell running `sql` on the database file `db`."""
    r = subprocess.run(["sqlite3", "-batch", db, sql], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("sqlite3 failed: " + r.stderr)
    return r.stdout.splitlines()


def x_text(session, *argv):
    return subprocess.run(list(argv), env=session.env, capture_output=True, text=True, timeout=10).stdout


def x_geometry(session, window):
    """The window's content on the screen: (x, y, width, height)."""
    fields = dict(line.strip().split(": ", 1) for line in x_text(session, "xwininfo", "-id", str(window)).splitlines()
                  if ": " in line)
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def x_cardinals(session, prop, window=None):
    """The numbers of a CARDINAL or WINDOW property, or [] when it is not set."""
    argv = ["xprop"] + (["-id", str(window)] if window else ["-root"]) + [prop]
    text = x_text(session, *argv)
    if "=" not in text and "#" not in text:
        return []
    return [int(n, 0) for n in re.findall(r"0x[0-9a-f]+|\d+", text.split("=", 1)[-1].split("#", 1)[-1])]


class ShellTestCase(unittest.TestCase):
    """Each test: its own display (of `screen`), bus, HOME, data folder and demo service."""

    screen = "1280x800x24"

    def setUp(self):
        if not program_path():
            self.skipTest("TAVRIN_EXE does not name the built program")
        self.session = Session(screen=self.screen)
        self.session.__enter__()
        self.addCleanup(self.session.close)
        self.data = os.path.join(self.session.tmp, "data")
        self.demo = Demo(self.session)
        self.env = program_env(self.session, self.data)

    def start(self, *args, env=None, cwd=None):
        """Starts the program; `cwd` is its working folder."""
        old = os.getcwd()
        if cwd:
            os.chdir(cwd)
        try:
            return self.session.spawn([program_path()] + list(args), env=env or self.env)
        finally:
            os.chdir(old)

    def main_window(self, child, timeout=30):
        """The mapped window of `child` named Tavrin."""
        found = []

        def look():
            try:
                r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(child.pid), "--name", "Tavrin"],
                                   env=self.session.env, capture_output=True, text=True, timeout=10)
            except subprocess.TimeoutExpired:
                return False
            found[:] = r.stdout.split()
            return bool(found)

        try:
            wait_until(look, timeout, "a mapped Tavrin window of %d" % child.pid)
        except AssertionError:
            raise AssertionError("no mapped Tavrin window of %d within %ss; exit status %r; stderr %r"
                                 % (child.pid, timeout, child.proc.poll(), child.stderr)) from None
        return found[0]
