"""The program's global shortcuts through the desktop portal (TAVRIN_SHORTCUTS=portal under
Xvfb), against a scripted portal on the private session bus."""

import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_tray import PageRecorder, Session, program_path, start_program, visible_windows, wait_until  # noqa: E402
from tray_host import TrayHost  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_PORTAL = os.path.join(HERE, "fake_portal.py")

DIGITS = ["ctrl-shift-%d" % d for d in range(1, 10)]
ALL = ["ctrl-shift-n", "ctrl-shift-space"] + DIGITS
EXPECTED_BIND = ([["ctrl-shift-n", "Новый лист", "CTRL+SHIFT+n"],
                  ["ctrl-shift-space", "Открыть Tavrin", "CTRL+SHIFT+space"]] +
                 [["ctrl-shift-%d" % d, "Лист %d" % d, "CTRL+SHIFT+%d" % d] for d in range(1, 10)])
PREFIX = "клавиша занята другой программой: "


def combination(portal_id):
    """"ctrl-shift-5" as the program writes it: "Ctrl+Shift+5"."""
    key = portal_id.rsplit("-", 1)[1]
    return "Ctrl+Shift+" + {"n": "N", "space": "Space"}.get(key, key)


def start_fake_portal(session, *args):
    portal = session.spawn(["/usr/bin/python3", FAKE_PORTAL] + list(args))
    portal.expect("ready")
    return portal


class PortalCase(unittest.TestCase):
    def setUp(self):
        if not program_path():
            self.skipTest("TAVRIN_EXE does not name the built program")
        self.session = Session()
        self.session.__enter__()
        self.addCleanup(self.session.close)
        self.recorder = PageRecorder()
        self.addCleanup(self.recorder.close)
        self.host = TrayHost(self.session.bus_address)
        self.addCleanup(self.host.close)
        self.host.start_watcher()

    def start(self):
        self.session.env["TAVRIN_SHORTCUTS"] = "portal"
        self.program = start_program(self.session, self.recorder)
        self.visible = lambda: bool(visible_windows(self.session, self.program.pid))
        wait_until(self.visible, 30, "the main window")

    def refusals(self):
        return [line[len(PREFIX):] for line in self.program.stderr if line.startswith(PREFIX)]

    def wait_refusals(self, count):
        wait_until(lambda: len(self.refusals()) >= count, 15, "%d refusals, have %r" % (count, self.program.stderr))
        time.sleep(0.3)  # no more than that
        return self.refusals()

    def wait_for_page(self, path):
        wait_until(lambda: path in self.recorder.paths, 15, "%s, pages asked for %r" % (path, self.recorder.paths))


    def assert_runs_on(self):
        """The program is still running with its window up, and its tray menu works."""
        self.assertIsNone(self.program.proc.poll(), self.program.stderr)
        self.assertTrue(self.visible())
        service = self.host.wait_for_menu_icon()
        self.host.click(service, self.host.menu_id_of(service, "Граф связей"))
        self.wait_for_page("/?view=graph")


class PortalShortcutTest(PortalCase):
    def test_the_eleven_are_bound_in_one_session_and_drive_the_program(self):
        portal = start_fake_portal(self.session)
        self.start()
        session = portal.expect("create-session (.*)").group(1)
        m = portal.expect("bind (\\S+) (.*)")
        self.assertEqual(m.group(1), session)
        self.assertEqual(json.loads(m.group(2)), EXPECTED_BIND)
        portal.expect("answered bind 0")
        # One session, one binding.
        self.assertEqual(portal.quiet_for(0.5), [])
        self.assertEqual(self.refusals(), [])

        # Activated is a press, Deactivated a release: a digit opens its page on the press.
        portal.send("activate ctrl-shift-5")
        self.wait_for_page("/p/5")
        portal.send("deactivate ctrl-shift-5")
        portal.send("activate ctrl-shift-n")
        self.wait_for_page("/new")
        portal.send("deactivate ctrl-shift-n")

        # Space toggles once per press: a repeated Activated while held does nothing more, and
        # neither does the release.
        portal.send("activate ctrl-shift-space")
        wait_until(lambda: not self.visible(), 10, "the window to hide")
        portal.send("activate ctrl-shift-space")
        portal.send("deactivate ctrl-shift-space")
        portal.expect("deactivated ctrl-shift-space")
        time.sleep(0.7)
        self.assertFalse(self.visible(), "a held Ctrl+Shift+Space toggled more than once")
        portal.send("activate ctrl-shift-space")
        wait_until(self.visible, 10, "the window to show again")
        portal.send("deactivate ctrl-shift-space")

        # An id the program did not ask for reaches nothing.
        before = list(self.recorder.paths)
        portal.send("activate ctrl-shift-0")
        portal.send("deactivate ctrl-shift-0")
        portal.expect("deactivated ctrl-shift-0")
        time.sleep(0.5)
        self.assertEqual(self.recorder.paths, before)
        self.assertTrue(self.visible())

    def test_what_the_portal_leaves_unbound_is_reported_once_each(self):
        portal = start_fake_portal(self.session, "--bind", "ctrl-shift-n,ctrl-shift-space")
        self.start()
        self.assertEqual(self.wait_refusals(9),
                         [combination(i) + ": the desktop portal did not bind it" for i in DIGITS])
        portal.send("activate ctrl-shift-n")
        self.wait_for_page("/new")
        # An unbound one is not acted on even if the portal sends it.
        portal.send("activate ctrl-shift-4")
        portal.expect("activated ctrl-shift-4")
        time.sleep(0.5)
        self.assertNotIn("/p/4", self.recorder.paths)
        self.assert_runs_on()

    def test_a_declined_dialog_reports_every_shortcut_and_start_up_did_not_wait_for_it(self):
        portal = start_fake_portal(self.session, "--decline", "bind", "--answer-after", "10")
        self.start()
        # The window came up while the portal's dialog was still open.
        portal.expect("bind .*")
        self.assertFalse([line for line in portal.seen if line.startswith("answered")])
        self.assertEqual(self.refusals(), [])
        portal.expect("answered bind 1", timeout=30)
        self.assertEqual(self.wait_refusals(11),
                         [combination(i) + ": declined in the desktop portal's dialog" for i in ALL])
        self.assert_runs_on()

    def test_a_refused_session_reports_every_shortcut(self):
        start_fake_portal(self.session, "--decline", "session")
        self.start()
        self.assertEqual(self.wait_refusals(11),
                         [combination(i) + ": the desktop portal refused a shortcut session" for i in ALL])
        self.assert_runs_on()


class NoPortalTest(PortalCase):
    def test_without_a_portal_or_its_interface_every_shortcut_is_reported_and_the_program_runs_on(self):
        cases = [
            ("no portal", [], "no desktop portal on the session bus (org.freedesktop.portal.Desktop)"),
            ("no GlobalShortcuts", ["--no-shortcuts"],
             "the desktop portal has no global shortcuts (org.freedesktop.portal.GlobalShortcuts)"),
        ]
        for name, portal_args, why in cases:
            with self.subTest(case=name):
                portal = start_fake_portal(self.session, *portal_args) if portal_args else None
                self.start()
                self.assertEqual(self.wait_refusals(11), [combination(i) + ": " + why for i in ALL])
                self.assert_runs_on()
                self.program.stop()
                if portal:
                    portal.send("quit")
                    portal.wait()
                self.recorder.paths.clear()
                self.host.wait_for(lambda: self.host.items == [], what="the icon to leave")


if __name__ == "__main__":
    unittest.main(verbosity=2)
