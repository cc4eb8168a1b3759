"""The main window fitted to the screen it opens on, as the X server has it: on a small screen
below a panel it is shrunk and its frame, title bar included, lies centred in the work area; on a
large screen it keeps its size and place."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, wait_until, x_cardinals, x_geometry  # noqa: E402
from x11 import TopPanel  # noqa: E402

PANEL = 40


class FitCase(ShellTestCase):
    def desktop(self, window_manager):
        """A panel on top, under openbox or no window manager; the work area (x, y, w, h)."""
        width, height = (int(n) for n in self.screen.split("x")[:2])
        panel = TopPanel(self.session.display, width, PANEL, height, window_manager)
        self.addCleanup(panel.close)
        if window_manager:
            # Started after the panel is up, openbox takes it on with the windows already
            # there; a dock mapped while openbox starts is at times left unmanaged.
            self.session.spawn(["openbox", "--sm-disable"])
        area = [0, PANEL, width, height - PANEL]
        wait_until(lambda: x_cardinals(self.session, "_NET_WORKAREA")[:4] == area, 20, "the panel off the work area")
        return area

    def settled_window(self, window_manager):
        """The main window once it has stopped changing: its content (x, y, w, h) and its frame."""
        tavrin = self.start()
        window = int(self.main_window(tavrin))
        self.demo.wait_event("ready", origin=self.demo.base)

        def frame():
            x, y, width, height = x_geometry(self.session, window)
            extents = x_cardinals(self.session, "_NET_FRAME_EXTENTS", window)
            if window_manager and not extents:
                return None
            left, right, top, bottom = extents or [0, 0, 0, 0]
            return (x, y, width, height), (x - left, y - top, width + left + right, height + top + bottom)

        seen = [None, None]

        def still():
            seen[:] = [seen[1], frame()]
            return seen[1] is not None and seen[0] == seen[1]

        wait_until(lambda: time.sleep(0.3) or still(), 15, "the window to settle")
        self.assertIsNone(tavrin.proc.poll())
        return seen[1]


class SmallScreenTest(FitCase):
    """1366 × 768 less the panel: the window is 52 pixels too tall and is shrunk."""

    screen = "1366x768x24"

    def check_fitted(self, window_manager):
        ax, ay, aw, ah = area = self.desktop(window_manager)
        inner, frame = self.settled_window(window_manager)
        fx, fy, fw, fh = frame
        self.assertEqual(inner[2:], (1180, 680))
        if window_manager:
            self.assertGreater(fh, inner[3], "openbox drew no frame")
        self.assertTrue(ax <= fx and fx + fw <= ax + aw and ay <= fy and fy + fh <= ay + ah,
                        "frame %r outside the work area %r" % (frame, area))
        self.assertLessEqual(abs((fx - ax) - (ax + aw - fx - fw)), 1, "frame %r not centred across %r" % (frame, area))
        self.assertLessEqual(abs((fy - ay) - (ay + ah - fy - fh)), 1, "frame %r not centred down %r" % (frame, area))

    def test_without_a_window_manager_the_shrunk_window_is_centred_in_the_work_area(self):
        self.check_fitted(window_manager=False)

    def test_under_openbox_the_shrunk_window_with_its_title_bar_is_centred_in_the_work_area(self):
        self.check_fitted(window_manager=True)


class LargeScreenTest(FitCase):
    """1920 × 1080 less the panel: the window fits as it is."""

    screen = "1920x1080x24"

    def check_left_alone(self, window_manager):
        ax, ay, aw, ah = self.desktop(window_manager)
        inner, frame = self.settled_window(window_manager)
        self.assertEqual(inner[2:], (1180, 780))
        # Where the window asked to open, its content centred; under openbox the frame's corner
        # is there, so a centring of the frame would show as a move up and to the left.
        self.assertEqual(frame[:2], (ax + (aw - 1180) // 2, ay + (ah - 780) // 2))

    def test_without_a_window_manager_the_window_keeps_its_size_and_place(self):
        self.check_left_alone(window_manager=False)

    def test_under_openbox_the_window_keeps_its_size_and_place(self):
        self.check_left_alone(window_manager=True)


if __name__ == "__main__":
    unittest.main()
