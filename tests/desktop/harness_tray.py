"""A desktop session for the tray and shortcut tests: an Xvfb display and a private D-Bus
session bus, and a child process whose stdout lines can be awaited."""

import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def _read_fd_line(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise TimeoutError("no answer from the child within %ss" % timeout)
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


class Session:
    """Xvfb (when x=True) with one screen of `screen` (WIDTHxHEIGHTxDEPTH) and a dbus-daemon
    (when bus=True); `env` is the environment of programs run in it. Use as a context manager."""

    def __init__(self, x=True, bus=True, screen="1280x800x24"):
        self.want_x, self.want_bus = x, bus
        self.screen = screen
        self.procs = []
        self.children = []
        self.display = None
        self.bus_address = None
        self.tmp = tempfile.mkdtemp(prefix="tavrin-desktop-")
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        # An empty runtime folder: no $XDG_RUNTIME_DIR/bus of the real session is found.
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.env["HOME"] = os.path.join(self.tmp, "home")
        os.mkdir(self.env["HOME"])
        # What programs write for the user (the link handler's entry, caches) stays in here too.
        for name, folder in [("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                             ("XDG_CACHE_HOME", ".cache")]:
            self.env[name] = os.path.join(self.env["HOME"], folder)
        self.env["NO_AT_BRIDGE"] = "1"

    def __enter__(self):
        try:
            if self.want_x:
                self._start_x()
            if self.want_bus:
                self._start_bus()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_x(self):
        r, w = os.pipe()
        p = subprocess.Popen(
            # -noreset: a server that resets when its last client leaves refuses the clients
            # that connect meanwhile.
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(p)
        try:
            number = _read_fd_line(r, 20)
        finally:
            os.close(r)
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        self.bus_address = None
        r, w = os.pipe()
        p = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w,
             "--address=unix:path=%s/bus-%d" % (self.tmp, len(self.procs))],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        os.close(w)
        self.procs.append(p)
        try:
            self.bus_address = _read_fd_line(r, 20)
        finally:
            os.close(r)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, check=True, timeout=30, **kw)

    def spawn(self, argv, env=None):
        child = Child(argv, env if env is not None else self.env)
        self.procs.append(child.proc)
        self.children.append(child)
        return child

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs.clear()
        for child in self.children:
            child.close_streams()
        self.children.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Child:
    """A child process with piped stdin; its stdout lines are collected by a thread."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, None), daemon=True).start()

    def _pump(self, stream, into):
        for line in stream:
            if into is None:
                self.stderr.append(line.rstrip("\n"))
            else:
                into.put(line.rstrip("\n"))
        if into is not None:
            into.put(None)

    @property
    def pid(self):
        return self.proc.pid

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def next_line(self, timeout=10, idle=None):
        """The next stdout line; None at end of output. `idle` runs while waiting."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=0.02)
            except queue.Empty:
                if idle:
                    idle()
                if time.monotonic() > deadline:
                    raise AssertionError("no line within %ss; seen %r; stderr %r" % (timeout, self.seen, self.stderr))
                continue
            if line is not None:
                self.seen.append(line)
            return line

    def expect(self, pattern, timeout=10, idle=None):
        """Waits for a line matching the regular expression; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.05, deadline - time.monotonic()), idle)
            if line is None:
                raise AssertionError("output ended before %r; seen %r; stderr %r" % (pattern, self.seen, self.stderr))
            m = re.fullmatch(pattern, line)
            if m:
                return m

    def quiet_for(self, seconds, idle=None):
        """The lines printed within `seconds`."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.02)
            except queue.Empty:
                if idle:
                    idle()
                continue
            if line is None:
                break
            self.seen.append(line)
            got.append(line)
        return got

    def wait(self, timeout=10):
        return self.proc.wait(timeout)

    def close_streams(self):
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(5)


class PageRecorder:
    """A web server on loopback that records the path (with query) of every page asked for."""

    def __init__(self):
        import http.server

        recorder = self
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.paths.append(self.path)
                body = b"<!doctype html><title>Tavrin test page</title><p>page</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def program_path():
    """The tavrin executable the build made; None when unknown."""
    path = os.environ.get("TAVRIN_EXE")
    return path if path and os.path.exists(path) else None


def start_program(session, recorder, args=()):
    """Starts the program in the session, its routes on the recorder, its data in the session."""
    env = dict(session.env)
    env["TAVRIN_URL"] = recorder.base
    env["TAVRIN_DIR"] = os.path.join(session.tmp, "data")
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["GDK_BACKEND"] = "x11"
    return session.spawn([program_path()] + list(args), env=env)


def visible_windows(session, pid):
    """The X windows of the process that are mapped."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=session.env,
                       capture_output=True, text=True, timeout=10)
    return r.stdout.split()


def wait_until(condition, timeout=10, what="condition", idle=None):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        if idle:
            idle()
        time.sleep(0.05)
