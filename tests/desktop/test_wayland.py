"""The real program in a Wayland session: weston's headless compositor, GDK_BACKEND=wayland and
no X display at all, the demo notes service, a scripted desktop portal and tray host on the
private session bus."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import Demo, Session, program_env, program_path, sqlite, wait_until  # noqa: E402
from test_portal import EXPECTED_BIND, PREFIX, start_fake_portal  # noqa: E402
from tray_host import TrayHost  # noqa: E402

# The headless output; the window is fitted into it less 16 × 48.
OUTPUT = (1024, 640)


def start_weston(session, name="wayland-tavrin"):
    """A headless weston in the session's runtime folder; returns the socket's name."""
    socket = os.path.join(session.env["XDG_RUNTIME_DIR"], name)
    log = open(os.path.join(session.tmp, "weston.log"), "w")
    proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=" + name, "--no-config",
                             "--idle-time=0", "--width=%d" % OUTPUT[0], "--height=%d" % OUTPUT[1]],
                            env=session.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()
    session.procs.append(proc)
    try:
        wait_until(lambda: os.path.exists(socket) or proc.poll() is not None, 20, "weston's socket")
    except AssertionError:
        raise AssertionError("weston made no socket; its log:\n" + open(os.path.join(session.tmp, "weston.log")).read())
    if proc.poll() is not None:
        raise AssertionError("weston ended; its log:\n" + open(os.path.join(session.tmp, "weston.log")).read())
    return name


class WaylandTest(unittest.TestCase):
    def setUp(self):
        if not program_path():
            self.skipTest("TAVRIN_EXE does not name the built program")
        self.session = Session(x=False)
        self.session.__enter__()
        self.addCleanup(self.session.close)
        self.session.env["WAYLAND_DISPLAY"] = start_weston(self.session)
        self.data = os.path.join(self.session.tmp, "data")
        self.demo = Demo(self.session)
        self.env = program_env(self.session, self.data)
        self.env["GDK_BACKEND"] = "wayland"
        self.env.pop("DISPLAY", None)
        self.env.pop("TAVRIN_SHORTCUTS", None)  # a Wayland display picks the portal by itself
        self.host = TrayHost(self.session.bus_address)
        self.addCleanup(self.host.close)
        self.host.start_watcher()
        self.portal = start_fake_portal(self.session)

    def start(self, *args):
        return self.session.spawn([program_path()] + list(args), env=self.env)

    def page_state(self, page):
        ok, value = self.demo.run(page, "return [document.visibilityState, innerWidth, innerHeight]")
        self.assertTrue(ok, value)
        return value

    def wait_visibility(self, page, state):
        wait_until(lambda: self.page_state(page)[0] == state, 15, "the page to be " + state)

    def start_first(self):
        program = self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base, route="home")
        self.assertTrue(ready["hasBridge"], ready)
        self.assertIsNone(ready.get("error"), ready)
        return program, ready

    def test_the_window_shows_keeps_notes_and_follows_the_portal_shortcuts(self):
        program, ready = self.start_first()
        # Shown, and fitted into the compositor's output.
        self.assertEqual(self.page_state(ready["page"]), ["visible", OUTPUT[0] - 16, OUTPUT[1] - 48])

        notes = ["заметка в Wayland", "second"]
        for text in notes:
            ok, written = self.demo.run(ready["page"], "return await demo.addNote(%r)" % text)
            self.assertTrue(ok, written)
        database = os.path.join(self.data, "tavrin.db")
        self.assertEqual(os.path.getsize(database), written)
        self.assertEqual(sqlite(database, "SELECT text FROM notes ORDER BY id"), notes)

        # The eleven shortcuts are bound through the portal, with nothing refused.
        bind = self.portal.expect("bind (\\S+) (.*)")
        self.assertEqual(json.loads(bind.group(2)), EXPECTED_BIND)
        self.portal.expect("answered bind 0")
        self.assertEqual([line for line in program.stderr if line.startswith(PREFIX)], [])

        self.portal.send("activate ctrl-shift-5")
        self.portal.send("deactivate ctrl-shift-5")
        page5 = self.demo.wait_event("ready", origin=self.demo.base, route="page")
        self.assertEqual(page5["href"], self.demo.base + "/p/5")
        # The page of the new address reads the notes saved before.
        self.assertEqual([n["text"] for n in page5["notes"]], notes)

        # Space hides and shows the window.
        self.portal.send("activate ctrl-shift-space")
        self.portal.send("deactivate ctrl-shift-space")
        self.wait_visibility(page5["page"], "hidden")
        self.portal.send("activate ctrl-shift-space")
        self.portal.send("deactivate ctrl-shift-space")
        self.wait_visibility(page5["page"], "visible")
        self.assertIsNone(program.proc.poll())

    def test_a_second_launch_hands_over_and_quit_from_the_tray_exits_0(self):
        program, ready = self.start_first()
        # Hidden first, so that the hand-over has to bring it back.
        self.portal.expect("answered bind 0")
        self.portal.send("activate ctrl-shift-space")
        self.portal.send("deactivate ctrl-shift-space")
        self.wait_visibility(ready["page"], "hidden")

        second = self.start("tavrin://new")
        self.assertEqual(second.wait(30), 0, second.stderr)
        new = self.demo.wait_event("ready", origin=self.demo.base, route="new")
        self.assertEqual(new["href"], self.demo.base + "/new")
        self.assertEqual(self.page_state(new["page"])[0], "visible")

        service = self.host.wait_for_menu_icon()
        self.host.click(service, self.host.menu_id_of(service, "Выйти"))
        self.assertEqual(program.wait(15), 0, program.stderr)



if __name__ == "__main__":
    unittest.main(verbosity=2)
