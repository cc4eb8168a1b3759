"""Start-up and exit of the real program: the main window, closing it, a second launch, and a
start without a display."""

import os
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, program_env, program_path, visible_windows, wait_until  # noqa: E402
from x11 import MapRecorder, send_delete_window  # noqa: E402


def window_geometry(session, window):
    r = subprocess.run(["xwininfo", "-id", str(window)], env=session.env, capture_output=True, text=True, timeout=10)
    fields = dict(line.strip().split(": ", 1) for line in r.stdout.splitlines() if ": " in line)
    return int(fields["Width"]), int(fields["Height"]), fields["Map State"]


def unused_display():
    number = 90
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    return number


class StartTest(ShellTestCase):
    def test_the_main_window_is_mapped_once_when_set_up_shows_it_fitted_to_the_screen(self):
        recorder = MapRecorder(self.session.display)
        self.addCleanup(recorder.close)
        tavrin = self.start()
        window = self.main_window(tavrin)
        self.demo.wait_event("ready", origin=self.demo.base)
        time.sleep(0.5)
        self.assertEqual(recorder.of(window), ["create", "map"])
        self.assertEqual(visible_windows(self.session, tavrin.pid), [window])
        # 1180 × 780 on a 1280 × 800 screen: the height is fitted to 800 − 48.
        self.assertEqual(window_geometry(self.session, window), (1180, 752, "IsViewable"))
        # The dark theme of the settings is the window's: its frame is asked for dark.
        r = subprocess.run(["xprop", "-id", str(window), "_GTK_THEME_VARIANT"], env=self.session.env,
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.stdout.strip(), '_GTK_THEME_VARIANT(UTF8_STRING) = "dark"')

    def test_closing_the_window_hides_it_and_the_program_goes_on(self):
        tavrin = self.start()
        window = self.main_window(tavrin)
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        for _ in range(2):
            send_delete_window(self.session.display, window)
            wait_until(lambda: not visible_windows(self.session, tavrin.pid), 10, "the window hidden")
            self.assertEqual(window_geometry(self.session, window)[2], "IsUnMapped")
        time.sleep(0.5)
        self.assertIsNone(tavrin.proc.poll(), "the program ended")
        # The hidden page lives on and still answers.
        ok, where = self.demo.run(ready["page"], "return await tavrin.invoke('db_where')")
        self.assertTrue(ok, where)

    def test_a_second_launch_hands_its_arguments_over_and_ends_with_0(self):
        first = self.start()
        window = self.main_window(first)
        self.demo.wait_event("ready", origin=self.demo.base)
        send_delete_window(self.session.display, window)
        wait_until(lambda: not visible_windows(self.session, first.pid), 10, "the window hidden")

        folder = os.path.join(self.session.tmp, "elsewhere")
        os.mkdir(folder)
        second = self.start("tavrin://new", cwd=folder)
        self.assertEqual(second.wait(30), 0, second.stderr)
        self.assertEqual(visible_windows(self.session, second.pid), [])
        # The running instance hands the link to the page's listeners, then opens its route in
        # the window and shows it.
        link = self.demo.wait_event("deep-link", origin=self.demo.base)
        self.assertEqual(link["payload"], ["tavrin://new"])
        ready = self.demo.wait_event("ready", origin=self.demo.base, route="new")
        self.assertEqual(ready["href"], self.demo.base + "/new")
        self.assertEqual(self.main_window(first), window)
        self.assertIsNone(first.proc.poll())

    def test_a_second_launch_hands_over_without_a_display_or_the_linked_web_engine(self):
        first = self.start()
        self.main_window(first)
        self.demo.wait_event("ready", origin=self.demo.base)
        # The program itself links none of the toolkit's libraries: those come with its module.
        linked = subprocess.run(["ldd", program_path()], capture_output=True, text=True, timeout=30).stdout
        for library in ("libwebkit2gtk", "libgtk-3", "libX11", "libcurl"):
            self.assertNotIn(library, linked)
        # A display that cannot be opened does not matter to a launch that hands over.
        env = dict(self.env)
        env["DISPLAY"] = ":%d" % unused_display()
        env.pop("WAYLAND_DISPLAY", None)
        second = subprocess.run([program_path(), "tavrin://new"], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, "")
        ready = self.demo.wait_event("ready", origin=self.demo.base, route="new")
        self.assertEqual(ready["href"], self.demo.base + "/new")
        self.assertIsNone(first.proc.poll())

    def test_a_start_without_a_usable_display_writes_the_reason_and_aborts(self):
        env = program_env(self.session, self.data)
        number = unused_display()
        env["DISPLAY"] = ":%d" % number
        r = subprocess.run([program_path()], env=env, capture_output=True, text=True, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.assertEqual(r.returncode, -signal.SIGABRT, r.stderr)
        self.assertTrue(r.stderr.startswith("не удалось запустить Tavrin: "), r.stderr)
        self.assertIn(":%d" % number, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.data, "tavrin.db")))


if __name__ == "__main__":
    unittest.main()
