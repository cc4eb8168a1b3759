"""The X11 global shortcuts of the GTK backend under Xvfb, pressed with xdotool."""

import ctypes
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_tray import PageRecorder, Session, program_path, start_program, visible_windows, wait_until  # noqa: E402

DRIVER = os.environ.get("TAVRIN_TRAY_DRIVER") or os.path.join(
    os.environ.get("TAVRIN_BINARY_DIR", "build"), "tests", "desktop", "tray_driver")

ALL = ["ctrl+shift+n", "ctrl+shift+space"] + ["ctrl+shift+%d" % d for d in range(1, 10)]
SENTINEL = "ctrl+shift+space"


class OtherClient:
    """Another X client that holds passive grabs of its own, through libX11 directly."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        assert self.d, "cannot open " + display
        self.errors = []

        class XErrorEvent(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                        ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte),
                        ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte)]

        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
        self._handler = handler_type(lambda d, e: self.errors.append(e.contents.error_code) or 0)
        self.x.XSetErrorHandler(self._handler)

    def grab(self, keysym, mods):
        """Grabs the key with exactly these modifiers; returns the X error code, 0 when taken."""
        self.errors.clear()
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(keysym.encode()))
        self.x.XGrabKey(self.d, code, mods, self.x.XDefaultRootWindow(self.d), 0, 1, 1)
        self.x.XSync(self.d, 0)
        return self.errors[0] if self.errors else 0

    def close(self):
        self.x.XCloseDisplay(self.d)


SHIFT, LOCK, CONTROL = 1, 2, 4
BAD_ACCESS = 10


class ShortcutTest(unittest.TestCase):
    def setUp(self):
        self.session = Session(x=True, bus=False)
        self.session.__enter__()
        self.addCleanup(self.session.close)

    def start(self, combos=ALL):
        argv = [DRIVER]
        for c in combos:
            argv += ["--shortcut", c]
        self.driver = self.session.spawn(argv)
        results = {}
        for _ in combos:
            m = self.driver.expect(r"shortcut-(ok|error) (\S+) ?(.*)")
            results[m.group(2)] = m.group(1) if m.group(1) == "ok" else m.group(3)
        self.driver.expect("ready")
        return results

    def xdotool(self, *args):
        self.session.run(["xdotool"] + list(args))

    def press(self, combo):
        self.xdotool("key", combo)

    def assert_press(self, combo, shown=None):
        shown = shown or combo
        self.press(combo)
        self.assertEqual(self.driver.next_line(), "shortcut %s pressed" % shown)
        self.assertEqual(self.driver.next_line(), "shortcut %s released" % shown)

    def assert_nothing(self, combo):
        """`combo` reaches no handler: the next event is the sentinel's."""
        self.press(combo)
        self.assert_press(SENTINEL)

    def test_each_combination_gives_one_press_and_one_release(self):
        self.assertEqual(self.start(), {c: "ok" for c in ALL})
        for combo in ["ctrl+shift+space", "ctrl+shift+5", "ctrl+shift+n", "ctrl+shift+1", "ctrl+shift+9"]:
            with self.subTest(combo=combo):
                self.assert_press(combo)

    def test_other_keys_and_modifiers_reach_no_handler(self):
        self.start()
        for combo in ["ctrl+shift+KP_5", "ctrl+n", "shift+n", "ctrl+5", "ctrl+shift+alt+n", "ctrl+shift+0",
                      "ctrl+shift+m"]:
            with self.subTest(combo=combo):
                self.assert_nothing(combo)

    def test_lock_keys_do_not_stop_the_shortcuts(self):
        self.start()
        for lock in ["Num_Lock", "Caps_Lock"]:
            with self.subTest(lock=lock):
                self.press(lock)
                try:
                    self.assert_press("ctrl+shift+9")
                    self.assert_press("ctrl+shift+1")
                    self.assert_press("ctrl+shift+space")
                finally:
                    self.press(lock)
        self.press("Num_Lock")
        self.press("Caps_Lock")
        try:
            self.assert_press("ctrl+shift+5")
        finally:
            self.press("Num_Lock")
            self.press("Caps_Lock")

    def test_a_held_combination_is_pressed_once(self):
        self.start()
        self.xdotool("keydown", "ctrl+shift+n")
        time.sleep(1.2)  # well past the auto-repeat delay
        self.xdotool("keyup", "n")
        self.xdotool("keyup", "shift+ctrl")
        self.assertEqual(self.driver.quiet_for(0.5), ["shortcut ctrl+shift+n pressed", "shortcut ctrl+shift+n released"])

    def test_a_combination_another_client_holds_fails_and_the_rest_work(self):
        other = OtherClient(self.session.display)
        self.assertEqual(other.grab("n", CONTROL | SHIFT), 0)
        results = self.start()
        self.assertEqual(results.pop("ctrl+shift+n"), "BadAccess (attempt to access private resource denied)")
        self.assertEqual(results, {c: "ok" for c in ALL if c != "ctrl+shift+n"})
        self.assert_press("ctrl+shift+space")
        self.assert_press("ctrl+shift+5")
        # None of the lock-key variants taken before the refusal stays grabbed.
        self.assertEqual(other.grab("n", CONTROL | SHIFT | LOCK), 0)
        self.assertEqual(other.grab("space", CONTROL | SHIFT | LOCK), BAD_ACCESS)
        other.close()
        # Registering again now succeeds.
        self.driver.send("shortcut ctrl+shift+n")
        self.driver.expect(re.escape("shortcut-ok ctrl+shift+n"))
        self.assert_press("ctrl+shift+n")

    def test_a_combination_registered_twice_stays_one_grab(self):
        self.start(["ctrl+shift+2", "ctrl+shift+2", SENTINEL])
        self.assert_press("ctrl+shift+2")


@unittest.skipUnless(program_path(), "the tavrin executable is not built (TAVRIN_EXE)")
class ProgramShortcutTest(unittest.TestCase):
    """The program's eleven shortcuts, pressed as a person would."""

    def setUp(self):
        self.session = Session()
        self.session.__enter__()
        self.addCleanup(self.session.close)
        self.recorder = PageRecorder()
        self.addCleanup(self.recorder.close)

    def start(self):
        self.program = start_program(self.session, self.recorder)
        self.visible = lambda: bool(visible_windows(self.session, self.program.pid))
        wait_until(self.visible, 30, "the main window")
        # Set-up registers the shortcuts before it shows the window; give the grabs a moment.
        time.sleep(0.3)

    def xdotool(self, *args):
        self.session.run(["xdotool"] + list(args))

    def wait_for_page(self, path):
        try:
            wait_until(lambda: path in self.recorder.paths, 15, path)
        except AssertionError:
            raise AssertionError("%s was not asked for; pages asked for %r; the program's stderr %r"
                                 % (path, self.recorder.paths, self.program.stderr)) from None

    def test_ctrl_shift_space_toggles_and_a_hold_toggles_once(self):
        self.start()
        self.xdotool("key", "ctrl+shift+space")
        wait_until(lambda: not self.visible(), 10, "the window to hide")
        self.xdotool("key", "ctrl+shift+space")
        wait_until(self.visible, 10, "the window to show")
        self.xdotool("keydown", "ctrl+shift+space")
        time.sleep(1.2)
        self.xdotool("keyup", "space")
        self.xdotool("keyup", "shift+ctrl")
        time.sleep(0.5)
        self.assertFalse(self.visible(), "a held Ctrl+Shift+Space toggled more than once")

    def test_digits_open_pages_and_n_opens_a_new_sheet(self):
        self.start()
        for combo, path in [("ctrl+shift+5", "/p/5"), ("ctrl+shift+9", "/p/9"), ("ctrl+shift+n", "/new")]:
            with self.subTest(combo=combo):
                self.xdotool("key", combo)
                self.wait_for_page(path)
        # A hold opens the page once.
        self.xdotool("keydown", "ctrl+shift+7")
        time.sleep(1.2)
        self.xdotool("keyup", "7")
        self.xdotool("keyup", "shift+ctrl")
        self.wait_for_page("/p/7")
        time.sleep(0.5)
        self.assertEqual(self.recorder.paths.count("/p/7"), 1, self.recorder.paths)
        before = list(self.recorder.paths)
        self.xdotool("key", "ctrl+shift+KP_5")
        self.xdotool("key", "ctrl+shift+0")
        time.sleep(0.7)
        self.assertEqual(self.recorder.paths, before)

    def test_a_combination_another_client_holds_is_reported_once_and_the_rest_work(self):
        other = OtherClient(self.session.display)
        self.addCleanup(other.close)
        self.assertEqual(other.grab("n", CONTROL | SHIFT), 0)
        self.start()
        held = lambda: [line for line in self.program.stderr if line.startswith("клавиша занята другой программой: ")]
        wait_until(held, 10, "the line on stderr")
        time.sleep(0.3)
        self.assertEqual(held(), ["клавиша занята другой программой: BadAccess (attempt to access private resource denied)"])
        self.xdotool("key", "ctrl+shift+3")
        self.wait_for_page("/p/3")
        self.xdotool("key", "ctrl+shift+space")
        wait_until(lambda: not self.visible(), 10, "the window to hide")


class NoX11Test(unittest.TestCase):
    def test_without_an_x_display_every_registration_fails_with_a_text(self):
        with Session(x=False, bus=False) as session:
            driver = session.spawn([DRIVER, "--shortcut", "ctrl+shift+n", "--shortcut", "ctrl+shift+space"])
            for combo in ["ctrl+shift+n", "ctrl+shift+space"]:
                m = driver.expect(re.escape("shortcut-error " + combo) + " (.*)")
                self.assertIn("global shortcuts need X11", m.group(1))
            driver.expect("ready")
            driver.send("exit")
            self.assertEqual(driver.wait(), 0)


if __name__ == "__main__":
    if subprocess.run(["which", "xdotool"], capture_output=True).returncode != 0:
        sys.exit("xdotool is missing")
    unittest.main(verbosity=2)
