#!/usr/bin/python3
"""The desktop benchmark: the real program and a minimal GTK + WebKitGTK program on the same
bench page, under Xvfb with a private session bus, each measured side by side in one run.

    bench_desktop.py --tavrin EXE --minimal EXE --port PORT [--runs 5] [--launches 9]
                     [--small-rounds 9] [--calls 1000] [--work DIR] [--start-only]

--start-only measures the start-ups and second launches alone.

PORT must be the one the program was built for (-DTAVRIN_SERVICE_URL=http://127.0.0.1:PORT),
so that the bench page is of the service's origin and its calls are admitted. bench/desktop/run.sh
builds both programs and calls this script.
"""

import argparse
import base64
import ctypes
import ctypes.util
import json
import os
import queue
import random
import select
import shutil
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "desktop"))

from harness_tray import Session  # noqa: E402

WWW = os.path.join(HERE, "www")
MIB = 1 << 20
PAYLOAD = 64 * MIB              # base64 characters
DATABASE_SIZE = PAYLOAD // 4 * 3
PAGE_SIZE = 4096


def make_database(path):
    """A real SQLite database of random blobs, exactly DATABASE_SIZE bytes long, so that its
    base64 text is exactly PAYLOAD characters."""
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    rng = random.Random(1542)
    con = sqlite3.connect(tmp)
    con.execute("PRAGMA page_size = %d" % PAGE_SIZE)
    con.execute("CREATE TABLE blobs (id INTEGER PRIMARY KEY, name TEXT, data BLOB)")
    target = DATABASE_SIZE // PAGE_SIZE

    def pages():
        return con.execute("PRAGMA page_count").fetchone()[0]

    n = 0
    while pages() < target - 64:
        with con:
            for _ in range(256):
                n += 1
                con.execute("INSERT INTO blobs (name, data) VALUES (?, ?)",
                            ("blob %d" % n, rng.randbytes(rng.randrange(2000, 60000))))
                if pages() >= target - 64:
                    break
    # Small rows until the file has exactly the pages wanted; a row that would overshoot is
    # taken back.
    while pages() < target:
        n += 1
        con.execute("SAVEPOINT row")
        con.execute("INSERT INTO blobs (name, data) VALUES (?, ?)", ("blob %d" % n, rng.randbytes(200)))
        if pages() > target:
            con.execute("ROLLBACK TO row")
            con.execute("RELEASE row")
            con.commit()
            break
        con.execute("RELEASE row")
        con.commit()
    con.close()
    size = os.path.getsize(tmp)
    if size != DATABASE_SIZE:
        print("bench: the database is %d bytes, not %d" % (size, DATABASE_SIZE), file=sys.stderr)
    with open(tmp, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(base64.b64encode(data))
    os.remove(tmp)


# --- the UI process's memory and its process tree ------------------------------------------

def _status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _pss_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def tree_memory(pid):
    """(RSS, PSS) in bytes, summed over the process and its descendants."""
    rss = pss = 0
    for p in [pid] + descendants(pid):
        try:
            rss += _status_kib(p, "VmRSS") * 1024
            pss += _pss_kib(p) * 1024
        except OSError:
            pass
    return rss, pss


def wait_gone(pids, timeout=10):
    deadline = time.monotonic() + timeout
    for p in pids:
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % p) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.02)


# --- the moment a top-level window is mapped -----------------------------------------------

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatcher:
    """Notes the wall-clock time of every map of a top-level window that is not
    override-redirect (menus and tooltips are), as the X server reports it."""

    def __init__(self, display):
        self.maps = []
        self._dpy = _x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError("cannot open display " + display)
        _x.XSelectInput(self._dpy, _x.XDefaultRootWindow(self._dpy), SUBSTRUCTURE_NOTIFY_MASK)
        _x.XFlush(self._dpy)
        self._fd = _x.XConnectionNumber(self._dpy)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        event = (ctypes.c_long * 24)()
        while not self._stop:
            if not _x.XPending(self._dpy):
                select.select([self._fd], [], [], 0.1)
                continue
            _x.XNextEvent(self._dpy, ctypes.byref(event))
            # XMapEvent: type, serial, send_event, display, event, window, override_redirect.
            if event[0] & 0xffffffff == MAP_NOTIFY and event[6] & 0xffffffff == 0:
                self.maps.append(time.time())

    def first_after(self, t):
        later = [m for m in list(self.maps) if m >= t]
        return later[0] if later else None

    def close(self):
        self._stop = True
        self._thread.join(2)
        _x.XCloseDisplay(self._dpy)


# --- the bench server: the page, its jobs and results, the UI process's memory -------------

class Server:
    """Pages report their load event (/loaded, answered with a token of the page), take jobs by
    long poll (/job?token=T) and post results (/done); "who" is "tavrin" or "minimal". A page of
    an earlier launch may still be waiting for a job: jobs go to the token of the latest page."""

    def __init__(self, port, payload_path):
        self.pids = {}
        self.tokens = {}
        self.lock = threading.Lock()
        self.jobs = {}
        self.loads = {"tavrin": queue.Queue(), "minimal": queue.Queue()}
        self.hrefs = queue.Queue()
        self.results = {"tavrin": queue.Queue(), "minimal": queue.Queue()}
        self.payload_path = payload_path
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the answer to a page of an earlier launch

            def _json(self, value):
                self._send(json.dumps(value).encode(), "application/json")

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/":
                    with open(os.path.join(WWW, "index.html"), "rb") as f:
                        self._send(f.read(), "text/html; charset=utf-8")
                elif path == "/bench.js":
                    with open(os.path.join(WWW, "bench.js"), "rb") as f:
                        self._send(f.read(), "text/javascript; charset=utf-8")
                elif path == "/db.b64":
                    with open(server.payload_path, "rb") as f:
                        self._send(f.read(), "text/plain; charset=us-ascii")
                elif path == "/job":
                    try:
                        job = server.queue_of(int(query.partition("=")[2])).get(timeout=10)
                    except queue.Empty:
                        job = {"op": "none"}
                    self._json(job)
                else:
                    self.send_error(404)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"null")
                if self.path == "/loaded":
                    with server.lock:
                        token = len(server.jobs) + 1
                        server.jobs[token] = queue.Queue()
                        server.tokens[body["who"]] = token
                    server.loads[body["who"]].put(body["load"])
                    if body["who"] == "tavrin":
                        server.hrefs.put((body.get("href", ""), body["load"]))
                    self._json(token)
                elif self.path == "/done":
                    server.results[body["who"]].put(body)
                    self._json(None)
                elif self.path == "/mem":
                    self._json(server.memory(server.pids[body["who"]], body["op"]))
                else:
                    self.send_error(404)

        self.http = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    @staticmethod
    def memory(pid, op):
        if op == "reset":
            # Writing 5 resets the peak resident size to the present one.
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
            return {"rss": _status_kib(pid, "VmRSS") * 1024}
        return {"hwm": _status_kib(pid, "VmHWM") * 1024, "rss": _status_kib(pid, "VmRSS") * 1024}

    def loaded(self, who, timeout=60):
        try:
            return self.loads[who].get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError("the %s page did not load within %ss" % (who, timeout))

    def queue_of(self, token):
        with self.lock:
            return self.jobs[token]

    def run(self, who, job, timeout=600):
        self.queue_of(self.tokens[who]).put(job)
        try:
            r = self.results[who].get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError("the %s page did not finish %r within %ss" % (who, job, timeout))
        if "error" in r:
            raise RuntimeError("the %s page failed: %s" % (who, r["error"]))
        return r["result"]

    def close(self):
        self.http.shutdown()
        self.http.server_close()


# --- the bench ------------------------------------------------------------------------------

class Bench:
    def __init__(self, args, session, server, watcher):
        self.args, self.session, self.server, self.watcher = args, session, server, watcher
        self.base = "http://127.0.0.1:%d" % args.port
        self.launches = 0

    def env(self):
        """A fresh data folder and fresh web-view storage for every launch."""
        self.launches += 1
        home = os.path.join(self.args.work, "launch-%d" % self.launches)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        return self.env_of(home), home

    def env_of(self, home):
        env = dict(self.session.env)
        env.pop("TAVRIN_URL", None)
        env["HOME"] = home
        env["TAVRIN_DIR"] = os.path.join(home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        env["XDG_DATA_HOME"] = os.path.join(home, "share")
        env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
        env["GDK_BACKEND"] = "x11"
        return env

    def launch(self, who):
        """Starts `who` on the bench page; (child, start time, load event time, home)."""
        env, home = self.env()
        while not self.server.loads[who].empty():  # loads of routes an earlier instance opened
            self.server.loads[who].get_nowait()
        argv = [self.args.tavrin] if who == "tavrin" else [self.args.minimal, self.base + "/"]
        start = time.time()
        child = self.session.spawn(argv, env=env)
        self.server.pids[who] = child.pid
        try:
            load = self.server.loaded(who)
        except RuntimeError as e:
            self.stop(child, home)
            raise RuntimeError("%s; stderr: %s" % (e, "\n".join(child.stderr[-20:])))
        return child, start, load, home

    def stop(self, child, home):
        tree = descendants(child.pid)
        child.stop()
        wait_gone(tree)
        shutil.rmtree(home, ignore_errors=True)

    def startup(self, who):
        """(ms to the window mapped, ms to the load event, tree RSS, tree PSS) of one launch."""
        child, start, load, home = self.launch(who)
        mapped = self.watcher.first_after(start)
        # The figures of a settled program: what it holds once the page is shown.
        time.sleep(self.args.settle)
        rss, pss = tree_memory(child.pid)
        self.stop(child, home)
        return ((mapped - start) * 1000 if mapped else float("nan"), load - start * 1000, rss, pss)

    def second_launches(self, count):
        """Second launches, each with a route of its own, while one instance runs: (ms from the
        start of the launch to its exit, ms from its start to the load event of the route in the
        running instance) of each; a launch counts only once that instance has loaded the route."""
        child, _, _, home = self.launch("tavrin")
        env = self.env_of(home)
        out = []
        try:
            while not self.server.hrefs.empty():
                self.server.hrefs.get_nowait()
            for i in range(count + 1):
                route = "?second=%d" % i
                start = time.time()
                proc = subprocess.run([self.args.tavrin, "tavrin://open/" + route], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
                took = (time.time() - start) * 1000
                if proc.returncode != 0:
                    raise RuntimeError("a second launch ended with %d: %s" % (proc.returncode, proc.stderr[-2000:]))
                while True:
                    try:
                        href, load = self.server.hrefs.get(timeout=30)
                    except queue.Empty:
                        raise RuntimeError("the running instance did not open %s" % route)
                    if href.endswith("/" + route):
                        break
                if i > 0:
                    out.append((took, load - start * 1000))
        finally:
            self.stop(child, home)
        return out

    def small_calls(self):
        """Both programs at once, their rounds taking turns: {who: [ms, ...]}."""
        running = {who: self.launch(who) for who in ("tavrin", "minimal")}
        out = {"tavrin": [], "minimal": []}
        try:
            for i in range(self.args.small_rounds + 1):
                order = ("tavrin", "minimal") if i % 2 == 0 else ("minimal", "tavrin")
                for who in order:
                    ms = self.server.run(who, {"op": "small", "calls": self.args.calls})["small"]
                    if i > 0:
                        out[who].append(ms)
        finally:
            for child, _, _, home in running.values():
                self.stop(child, home)
        return out

    def big_rounds(self):
        """{measure: [value, ...]} of the 64 MiB rounds, after one to warm up."""
        child, _, _, home = self.launch("tavrin")
        out = {}
        try:
            for i in range(self.args.runs + 1):
                result = self.server.run("tavrin", {"op": "big"})
                if i > 0:
                    for k, v in result.items():
                        out.setdefault(k, []).append(v)
        finally:
            self.stop(child, home)
        return out


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tavrin", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--launches", type=int, default=9, help="start-up launches of each program")
    ap.add_argument("--calls", type=int, default=1000)
    ap.add_argument("--small-rounds", type=int, default=9, help="rounds of the small calls in each program")
    ap.add_argument("--settle", type=float, default=1.5, help="seconds after the load event before memory is read")
    ap.add_argument("--work", default=os.path.join(os.getcwd(), "bench-desktop"))
    ap.add_argument("--start-only", action="store_true", help="only the start-ups and second launches")
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    payload = os.path.join(args.work, "db.b64")
    if not args.start_only and (not os.path.exists(payload) or os.path.getsize(payload) != PAYLOAD):
        print("bench: making a %d MiB SQLite database" % (DATABASE_SIZE // MIB), file=sys.stderr)
        make_database(payload)

    load_before = os.getloadavg()[0]
    with Session() as session:
        watcher = MapWatcher(session.display)
        server = Server(args.port, payload)
        bench = Bench(args, session, server, watcher)
        try:
            print("bench: start-up, %d launches of each program, taking turns" % args.launches, file=sys.stderr)
            starts = {"tavrin": [], "minimal": []}
            for i in range(args.launches + 1):
                for who in ("tavrin", "minimal") if i % 2 == 0 else ("minimal", "tavrin"):
                    figures = bench.startup(who)
                    if i > 0:
                        starts[who].append(figures)
            print("bench: %d second launches handing over to a running instance" % args.launches, file=sys.stderr)
            seconds = bench.second_launches(args.launches)
            small, big = None, None
            if not args.start_only:
                print("bench: %d rounds of %d small calls in both programs, taking turns"
                      % (args.small_rounds, args.calls), file=sys.stderr)
                small = bench.small_calls()
                print("bench: %d rounds of the 64 MiB save and load beside IndexedDB" % args.runs, file=sys.stderr)
                big = bench.big_rounds()
        finally:
            server.close()
            watcher.close()
    load_after = os.getloadavg()[0]

    rows = []

    def row(what, unit, ours, base, target, scale=1.0):
        """`ours` and `base` are the figures of the rounds, paired in time; the ratio is the
        median of the pairs' ratios, which a load that changes over the run disturbs least."""
        ratio = median([o / b for o, b in zip(ours, base) if b])
        rows.append((what, unit, median(ours) / scale, median(base) / scale, ratio, target))

    if big:
        row("db_save 64 MiB / IndexedDB put", "ms", big["save"], big["put"], 0.5)
        row("db_load 64 MiB / IndexedDB get", "ms", big["load"], big["get"], 0.5)
        row("%d db_where / bare script messages" % args.calls, "ms", small["tavrin"], small["minimal"], 1.25)
    for i, (what, target) in enumerate([("start-up to window mapped", 1.15), ("start-up to load event", 1.05)]):
        row(what + " / minimal", "ms", [s[i] for s in starts["tavrin"]], [s[i] for s in starts["minimal"]], target)
    # A second launch is set against the minimal program's start-up to its window, in the same
    # round order (the first rounds of each).
    row("second launch to exit 0 / minimal start-up to mapped", "ms", [s[0] for s in seconds],
        [s[0] for s in starts["minimal"]][:len(seconds)], 0.5)
    row("  second launch to the route's load event / minimal to load", "ms", [s[1] for s in seconds],
        [s[1] for s in starts["minimal"]][:len(seconds)], None)
    row("process tree PSS after load / minimal", "MiB", [s[3] for s in starts["tavrin"]],
        [s[3] for s in starts["minimal"]], 1.1, MIB)
    row("process tree RSS after load / minimal", "MiB", [s[2] for s in starts["tavrin"]],
        [s[2] for s in starts["minimal"]], 1.1, MIB)
    for op in ("save", "load") if big else ():
        payload = [PAYLOAD] * len(big[op + "_peak"])
        row("UI peak during db_%s above RSS before / base64" % op, "MiB",
            [p - b for p, b in zip(big[op + "_peak"], big[op + "_before"])], payload, 3.0, MIB)
        row("  the whole UI process's peak RSS / base64", "MiB", big[op + "_peak"], payload, None, MIB)

    def shown(value, unit):
        return ("%.1f %s" if unit == "MiB" else "%.0f %s") % (value, unit)

    print()
    if big:
        print("Medians: %d start-up launches of each program and second launches, %d rounds of small calls, %d"
              " rounds of the 64 MiB save and load (64 MiB = %d base64 characters)"
              % (args.launches, args.small_rounds, args.runs, PAYLOAD))
    else:
        print("Medians: %d start-up launches of each program and second launches" % args.launches)
    print("(load average %.1f before, %.1f after; a ratio is the median of the ratios of the rounds' pairs)"
          % (load_before, load_after))
    print("%-50s %10s %10s %8s %8s" % ("measure", "Tavrin", "baseline", "ratio", "target"))
    for what, unit, ours, base, ratio, target in rows:
        verdict = "" if target is None else ("ok" if ratio <= target else "MISSED")
        print("%-50s %10s %10s %7.2f× %8s  %s" % (what, shown(ours, unit), shown(base, unit), ratio,
                                                    "" if target is None else "≤ %.3g×" % target, verdict))
    print()

    def rounded(values, scale=1.0):
        return [round(v / scale, 1) for v in values]

    rounds = {
        "start_tavrin_ms": [rounded(s[:2]) for s in starts["tavrin"]],
        "start_minimal_ms": [rounded(s[:2]) for s in starts["minimal"]],
        "second_launch_ms": [rounded(s) for s in seconds],
    }
    if big:
        rounds.update({
            "db_save_ms": rounded(big["save"]), "idb_put_ms": rounded(big["put"]),
            "db_load_ms": rounded(big["load"]), "idb_get_ms": rounded(big["get"]),
            "db_where_ms": rounded(small["tavrin"]), "bare_message_ms": rounded(small["minimal"]),
            "save_peak_above_mib": rounded([p - b for p, b in zip(big["save_peak"], big["save_before"])], MIB),
            "load_peak_above_mib": rounded([p - b for p, b in zip(big["load_peak"], big["load_before"])], MIB),
        })
    print("all rounds: " + json.dumps(rounds, separators=(",", ":")))


if __name__ == "__main__":
    main()
