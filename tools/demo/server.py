#!/usr/bin/python3
"""The demo notes service: a small static web app on loopback for the demo run and the
desktop tests.

    server.py [--port 8765] [--host 127.0.0.1] [--also-port N]... [--updates DIR] [--test-hooks]

Serves:
  GET  /, /new, /p/3, ...      the notes page (every path that is no file gets index.html)
  GET  /sql/*                  sql.js from node_modules
  GET  /updates/*              files of DIR (the update feed is /updates/latest.json)
  POST /log                    one JSON object from a page; GET /log?since=N answers
                               {"next": M, "entries": [...]}
With --test-hooks, pages can be driven from outside (desktop tests only):
  POST /test/run {"who": "top", "js": "..."}     queues a script body for the page "who",
                                                 waits for its result and answers it
  GET  /test/next?who=top                        the page's long poll: {"id": n, "js": "..."}
                                                 or 204 after a while
  POST /test/result {"id": n, "ok": true, "value": ...}
"""

import argparse
import json
import os
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
WWW = os.path.join(HERE, "www")
SQL_DIST = os.path.join(HERE, "node_modules", "sql.js", "dist")

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".wasm": "application/wasm",
    ".svg": "image/svg+xml",
}


class State:
    def __init__(self, updates, test_hooks):
        self.updates = updates
        self.test_hooks = test_hooks
        self.lock = threading.Condition()
        self.log = []
        self.queues = {}      # who -> [job]
        self.results = {}     # id -> result
        self.next_id = 1


def safe_join(root, rel):
    path = os.path.realpath(os.path.join(root, rel.lstrip("/")))
    if path != root and not path.startswith(root + os.sep):
        return None
    return path


class Handler(BaseHTTPRequestHandler):
    server_version = "TavrinDemo/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if os.environ.get("TAVRIN_DEMO_VERBOSE"):
            sys.stderr.write("demo: " + (fmt % args) + "\n")

    @property
    def state(self):
        return self.server.state

    def send_body(self, status, body, content_type="application/json"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, value, status=HTTPStatus.OK):
        self.send_body(status, json.dumps(value, ensure_ascii=False))

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw.decode("utf-8") or "null")
        except ValueError:
            return None

    def send_file(self, path):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_body(HTTPStatus.NOT_FOUND, "not found", "text/plain; charset=utf-8")
            return
        self.send_body(HTTPStatus.OK, data, TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        if path == "/log":
            since = int((query.get("since") or ["0"])[0])
            with self.state.lock:
                entries = self.state.log[since:]
                self.send_json({"next": len(self.state.log), "entries": entries})
            return
        if path == "/test/next" and self.state.test_hooks:
            self.next_job((query.get("who") or ["top"])[0])
            return
        if path.startswith("/sql/"):
            target = safe_join(SQL_DIST, path[len("/sql/"):])
            return self.send_file(target) if target else self.send_body(HTTPStatus.NOT_FOUND, "")
        if path.startswith("/updates/"):
            if not self.state.updates:
                return self.send_body(HTTPStatus.NOT_FOUND, "no update folder", "text/plain; charset=utf-8")
            target = safe_join(self.state.updates, path[len("/updates/"):])
            return self.send_file(target) if target else self.send_body(HTTPStatus.NOT_FOUND, "")
        target = safe_join(WWW, path)
        if target and os.path.isfile(target):
            return self.send_file(target)
        self.send_file(os.path.join(WWW, "index.html"))

    def do_POST(self):
        path = urlsplit(self.path).path
        body = self.read_json()
        if path == "/log":
            with self.state.lock:
                self.state.log.append(body)
                self.state.lock.notify_all()
            return self.send_json(None)
        if path == "/test/run" and self.state.test_hooks and isinstance(body, dict):
            return self.run_job(body)
        if path == "/test/result" and self.state.test_hooks and isinstance(body, dict):
            with self.state.lock:
                self.state.results[body.get("id")] = body
                self.state.lock.notify_all()
            return self.send_json(None)
        self.send_body(HTTPStatus.NOT_FOUND, "not found", "text/plain; charset=utf-8")

    def next_job(self, who):
        deadline = time.monotonic() + 10
        with self.state.lock:
            while not self.state.queues.get(who):
                left = deadline - time.monotonic()
                if left <= 0:
                    return self.send_body(HTTPStatus.NO_CONTENT, b"")
                self.state.lock.wait(left)
            job = self.state.queues[who].pop(0)
        self.send_json(job)

    def run_job(self, body):
        timeout = float(body.get("timeout", 30))
        with self.state.lock:
            job_id = self.state.next_id
            self.state.next_id += 1
            self.state.queues.setdefault(body.get("who", "top"), []).append({"id": job_id, "js": body.get("js", "")})
            self.state.lock.notify_all()
            deadline = time.monotonic() + timeout
            while job_id not in self.state.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    return self.send_json({"id": job_id, "ok": False, "value": "timed out"}, HTTPStatus.GATEWAY_TIMEOUT)
                self.state.lock.wait(left)
            result = self.state.results.pop(job_id)
        self.send_json(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--also-port", type=int, action="append", default=[],
                        help="serve the same pages on another port (another origin)")
    parser.add_argument("--updates", help="folder served under /updates/")
    parser.add_argument("--test-hooks", action="store_true", help="let tests drive the pages")
    args = parser.parse_args()
    if not os.path.isdir(SQL_DIST):
        sys.exit("demo: sql.js is missing; run `npm ci` in " + HERE)

    state = State(os.path.realpath(args.updates) if args.updates else None, args.test_hooks)
    servers = []
    for port in [args.port] + args.also_port:
        httpd = ThreadingHTTPServer((args.host, port), Handler)
        httpd.daemon_threads = True
        httpd.state = state
        servers.append(httpd)
    for httpd in servers[1:]:
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print("demo: serving http://%s:%d/" % (args.host, args.port), flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
