"""Links of the scheme "tavrin" through the desktop's own openers (xdg-open, gio open) and
second launches of the real program: the scheme's registration in a temporary HOME, the
hand-over to the running instance and the route its window ends on."""

import configparser
import ctypes
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, program_path, visible_windows, wait_until  # noqa: E402
from x11 import send_delete_window  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36


def reap_all(argv):
    """Runs `argv` as a child subreaper, so that what it starts and leaves behind (GIO starts
    programs through an intermediate child) is reaped here; prints one JSON object:
    {"status": exit code of argv, "reaped": [[command name, exit code], ...]}."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    child = subprocess.Popen(argv)
    status, reaped = None, []
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            break
        try:
            # A zombie keeps its name until it is reaped.
            with open("/proc/%d/comm" % info.si_pid) as f:
                name = f.read().strip()
        except OSError:
            name = "?"
        if info.si_pid == child.pid:
            status = child.wait()
        else:
            os.waitpid(info.si_pid, 0)
            code = info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
            reaped.append([name, code])
    print(json.dumps({"status": status, "reaped": reaped}), flush=True)


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


class LinksTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        self.mimeapps = os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list")

    def start_first(self):
        """The first instance, its main window and the page's first report."""
        first = self.start()
        window = self.main_window(first)
        ready = self.demo.wait_event("ready", origin=self.demo.base, route="home")
        return first, window, ready

    def run_tool(self, argv, timeout=60):
        """Runs `argv` in the program's environment under `reap_all`: its exit code and
        [name, exit code] of each orphan it left."""
        r = subprocess.run([sys.executable, os.path.abspath(__file__), "--reap", "--"] + argv, env=self.env,
                           capture_output=True, text=True, timeout=timeout)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = json.loads(r.stdout.splitlines()[-1])
        return result["status"], result["reaped"], r.stderr

    def second_launch(self, *args):
        second = self.start(*args)
        self.assertEqual(second.wait(30), 0, second.stderr)
        self.assertEqual(visible_windows(self.session, second.pid), [])
        return second

    def reports_since(self, mark, event):
        return [e for e in self.demo.entries()[mark:] if e and e.get("event") == event]

    def wait_route(self, route, path):
        """The ready report of the page the window loads next at `path`."""
        ready = self.demo.wait_event("ready", origin=self.demo.base, route=route)
        self.assertEqual(ready["href"], self.demo.base + path)
        return ready

    def test_start_up_registers_the_scheme_for_xdg_open_and_a_link_hands_over(self):
        first, window, _ = self.start_first()

        entry_path = os.path.join(self.applications, "tavrin.desktop")
        entry = desktop_entry(entry_path)["Desktop Entry"]
        self.assertEqual(entry["Exec"], os.path.realpath(program_path()) + " %u")
        self.assertEqual(entry["MimeType"], "x-scheme-handler/tavrin;")
        self.assertEqual(entry["Type"], "Application")
        r = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, ""), r.stderr)
        defaults = desktop_entry(self.mimeapps)["Default Applications"]
        self.assertEqual(defaults["x-scheme-handler/tavrin"], "tavrin.desktop")
        r = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tavrin"], env=self.env,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.stdout.strip(), "tavrin.desktop", r.stderr)
        # The desktop database runs in the background; its cache names the entry too.
        cache = os.path.join(self.applications, "mimeinfo.cache")
        wait_until(lambda: os.path.exists(cache), 30, "mimeinfo.cache")
        self.assertEqual(desktop_entry(cache)["MIME Cache"]["x-scheme-handler/tavrin"], "tavrin.desktop;")

        # Hidden first, so that the hand-over has to bring the window back.
        send_delete_window(self.session.display, window)
        wait_until(lambda: not visible_windows(self.session, first.pid), 10, "the window hidden")
        mark = len(self.demo.entries())
        # xdg-open runs the entry's command in the foreground and ends with 0 only when it
        # ended with 0.
        status, orphans, errors = self.run_tool(["xdg-open", "tavrin://new"])
        self.assertEqual((status, orphans), (0, []), errors)
        # Exactly the link as the only argument: the link component announced it.
        link = self.demo.wait_event("deep-link", origin=self.demo.base)
        self.assertEqual(link["payload"], ["tavrin://new"])
        self.wait_route("new", "/new")
        self.assertEqual(self.main_window(first), window)
        self.assertEqual(len(self.reports_since(mark, "deep-link")), 1)
        self.assertIsNone(first.proc.poll())

    def test_gio_open_starts_a_second_process_that_hands_over_and_ends_with_0(self):
        first, window, _ = self.start_first()
        status, orphans, errors = self.run_tool(["gio", "open", "tavrin://p/3"])
        self.assertEqual(status, 0, errors)
        self.assertIn(["tavrin", 0], orphans, errors)
        link = self.demo.wait_event("deep-link", origin=self.demo.base)
        self.assertEqual(link["payload"], ["tavrin://p/3"])
        self.wait_route("page", "/p/3")
        self.assertEqual(self.main_window(first), window)
        self.assertIsNone(first.proc.poll())

    def test_second_launches_open_the_route_of_their_link_or_the_start_page(self):
        first, window, _ = self.start_first()
        # (arguments after the program path, links announced, the route the window ends on)
        cases = [
            (["tavrin://p/2"], ["tavrin://p/2"], ("page", "/p/2")),
            (["--from-test", "tavrin://p/4"], [], ("page", "/p/4")),
            # Announced (the parsed scheme is lower case), but the prefix test is exact.
            (["TAVRIN://new"], ["tavrin://new"], ("home", "/")),
            (["tavrin://p/5", "tavrin://p/6"], [], ("page", "/p/5")),
            (["--from-test", "tavrin:x"], [], ("home", "/")),
        ]
        for args, announced, (route, path) in cases:
            with self.subTest(args=args):
                mark = len(self.demo.entries())
                self.second_launch(*args)
                self.wait_route(route, path)
                got = [e["payload"] for e in self.reports_since(mark, "deep-link")]
                self.assertEqual(got, [announced] if announced else [])

        with self.subTest(args=[]):
            send_delete_window(self.session.display, window)
            wait_until(lambda: not visible_windows(self.session, first.pid), 10, "the window hidden")
            mark = len(self.demo.entries())
            self.second_launch()
            self.wait_route("home", "/")
            self.assertEqual(visible_windows(self.session, first.pid), [window])
            self.assertEqual(self.reports_since(mark, "deep-link"), [])
        self.assertIsNone(first.proc.poll())


if __name__ == "__main__":
    if sys.argv[1:2] == ["--reap"]:
        reap_all(sys.argv[3:])
    else:
        unittest.main()
