"""The built-in command sets through the real program: the page asks about its window, the
desktop, events and folders, and the answers are checked against the X server and the
environment the program was started with."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, wait_until, x_cardinals, x_geometry, x_text  # noqa: E402


class CommandsTest(ShellTestCase):
    def page(self, **kw):
        tavrin = self.start(**kw)
        window = self.main_window(tavrin)
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        return tavrin, int(window), ready["page"]

    def ask(self, page, js):
        ok, value = self.demo.run(page, js)
        self.assertTrue(ok, value)
        return value

    def invoke(self, page, command, args=None):
        return self.ask(page, "return await tavrin.invoke(%s, %s)" % (json.dumps(command), json.dumps(args or {})))

    def test_the_page_reads_its_window_and_the_desktop_as_the_x_server_has_them(self):
        # A window manager, so the window has a frame and can be maximised.
        self.session.spawn(["openbox", "--sm-disable"])
        wait_until(lambda: x_cardinals(self.session, "_NET_SUPPORTING_WM_CHECK"), 20, "openbox running")
        tavrin, window, page = self.page()

        facts_js = """
          const q = (c) => tavrin.invoke("plugin:window|" + c);
          return {inner: await q("inner_position"), size: await q("inner_size"), outer: await q("outer_position"),
                  outerSize: await q("outer_size"), maximized: await q("is_maximized")};
        """

        def window_as_x_has_it():
            x, y, width, height = x_geometry(self.session, window)
            left, right, top, bottom = x_cardinals(self.session, "_NET_FRAME_EXTENTS", window) or [0, 0, 0, 0]
            return {"inner": {"x": x, "y": y}, "size": {"width": width, "height": height},
                    "outer": {"x": x - left, "y": y - top},
                    "outerSize": {"width": width + left + right, "height": height + top + bottom}}

        def agree(maximized):
            seen = self.ask(page, facts_js)
            agree.last = (seen, window_as_x_has_it())
            return seen.pop("maximized") == maximized and seen == agree.last[1]

        agree.last = None
        wait_until(lambda: agree(False), 15, "the page's window geometry to be the X server's")
        frame = agree.last[1]
        self.assertGreater(frame["outerSize"]["height"], frame["size"]["height"], "openbox drew no frame")

        active = x_cardinals(self.session, "_NET_ACTIVE_WINDOW")
        self.assertEqual(self.invoke(page, "plugin:window|title"), x_text(self.session, "xdotool", "getwindowname",
                                                                            str(window)).strip())
        self.assertTrue(self.invoke(page, "plugin:window|is_visible"))
        self.assertEqual(self.invoke(page, "plugin:window|is_focused"), active == [window])
        self.assertEqual(self.invoke(page, "plugin:window|scale_factor"), 1)
        self.assertEqual(self.invoke(page, "plugin:window|get_all_windows"), ["main"])
        self.assertEqual(self.invoke(page, "plugin:webview|get_all_webviews"), [{"label": "main", "windowLabel": "main"}])
        self.assertEqual(self.invoke(page, "plugin:webview|webview_size"), frame["size"])

        area = x_cardinals(self.session, "_NET_WORKAREA")[:4]
        monitor = self.invoke(page, "plugin:window|current_monitor")
        self.assertEqual((monitor["position"], monitor["size"], monitor["scaleFactor"]),
                         ({"x": 0, "y": 0}, {"width": 1280, "height": 800}, 1))
        self.assertEqual(monitor["workArea"], {"position": {"x": area[0], "y": area[1]},
                                               "size": {"width": area[2], "height": area[3]}})
        self.assertEqual(self.invoke(page, "plugin:window|available_monitors"), [monitor])
        self.assertEqual(self.invoke(page, "plugin:window|primary_monitor"), monitor)
        self.assertEqual(self.invoke(page, "plugin:window|monitor_from_point", {"x": 1279, "y": 799}), monitor)
        self.assertIsNone(self.invoke(page, "plugin:window|monitor_from_point", {"x": 1280, "y": 0}))

        subprocess.run(["xdotool", "mousemove", "321", "234"], env=self.session.env, check=True, timeout=10)
        wait_until(lambda: self.invoke(page, "plugin:window|cursor_position") == {"x": 321, "y": 234}, 10,
                   "the pointer where xdotool put it")

        # Maximised, the window fills the work area with its frame; toggled again, it has its
        # size back.
        self.assertIsNone(self.invoke(page, "plugin:window|internal_toggle_maximize"))
        wait_until(lambda: agree(True), 15, "the window maximised")
        self.assertEqual(agree.last[1]["outerSize"], {"width": area[2], "height": area[3]})
        self.assertIsNone(self.invoke(page, "plugin:window|internal_toggle_maximize"))
        wait_until(lambda: agree(False), 15, "the window back to its size")
        self.assertEqual(agree.last[1]["size"], frame["size"])

        ok, error = self.demo.run(page, "return await tavrin.invoke('plugin:window|inner_size', {label: 'Main'})")
        self.assertEqual((ok, error), (False, "invalid args `label` for command `inner_size`: no window is labelled `Main`"))
        ok, error = self.demo.run(page, "return await tavrin.invoke('plugin:webview|internal_toggle_devtools')")
        self.assertEqual((ok, error), (False, "the developer tools of the web view `main` are off"))
        self.assertIsNone(tavrin.proc.poll())

    def test_an_event_reaches_both_listeners_of_the_page_and_its_label(self):
        tavrin, window, page = self.page()
        result = self.ask(page, """
          const got = [];
          const until = async (n) => {
            const deadline = Date.now() + 10000;
            while (got.length < n && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
          };
          const stopA = await tavrin.listen("note-saved", (e) => got.push(["a", e.payload]));
          await tavrin.listen("note-saved", (e) => got.push(["b", e.payload]));
          await tavrin.invoke("plugin:event|emit", {event: "note-saved", payload: {n: 1, title: "день"}});
          await until(2);
          await tavrin.invoke("plugin:event|emit_to", {target: "main", event: "note-saved", payload: 2});
          await until(4);
          stopA();
          await tavrin.invoke("plugin:event|emit", {event: "note-saved"});
          await until(5);
          let refused = null;
          try {
            await tavrin.invoke("plugin:event|emit_to", {target: "nowhere", event: "note-saved"});
          } catch (e) {
            refused = e;
          }
          await new Promise((r) => setTimeout(r, 200));
          return {got, refused};
        """)
        self.assertEqual(result["got"], [["a", {"n": 1, "title": "день"}], ["b", {"n": 1, "title": "день"}],
                                         ["a", 2], ["b", 2], ["b", None]])
        self.assertEqual(result["refused"], "invalid args `target` for command `emit_to`: no web view is labelled `nowhere`")
        self.assertIsNone(tavrin.proc.poll())

    def test_folders_follow_home_and_the_xdg_variables(self):
        home = self.env["HOME"]
        config = self.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Документы"\nXDG_DOWNLOAD_DIR="/srv/загрузки"\n')
        self.env["XDG_STATE_HOME"] = os.path.join(self.session.tmp, "state")
        self.env["TMPDIR"] = os.path.join(self.session.tmp, "tmp")
        cwd = os.path.join(self.session.tmp, "work")
        os.mkdir(cwd)
        tavrin, window, page = self.page(cwd=cwd)
        identifier = self.invoke(page, "plugin:app|identifier")
        expected = {
            "home": home,
            "documents": home + "/Документы",
            "downloads": "/srv/загрузки",
            "videos": home,
            "config": config,
            "data": self.env["XDG_DATA_HOME"],
            "cache": self.env["XDG_CACHE_HOME"],
            "runtime": self.env["XDG_RUNTIME_DIR"],
            "temp": self.env["TMPDIR"],
            "appData": self.env["XDG_DATA_HOME"] + "/" + identifier,
            "appConfig": config + "/" + identifier,
            "appLog": self.env["XDG_STATE_HOME"] + "/" + identifier + "/logs",
        }
        seen = self.ask(page, """
          const names = %s, out = {};
          for (const directory of names) out[directory] = await tavrin.invoke("plugin:path|resolve_directory", {directory});
          return out;
        """ % json.dumps(list(expected)))
        self.assertEqual(seen, expected)
        self.assertEqual(self.invoke(page, "plugin:path|resolve_directory", {"directory": "documents", "path": "a/../b.db"}),
                         home + "/Документы/b.db")
        self.assertEqual(self.invoke(page, "plugin:path|resolve", {"paths": ["notes", "..", "tavrin.db"]}),
                         os.path.realpath(cwd) + "/tavrin.db")

        version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True,
                                 timeout=10).stdout.strip()
        self.assertEqual(self.invoke(page, "plugin:app|toolkit_version"), version)
        self.assertEqual(self.invoke(page, "plugin:app|name"), "Tavrin")
        self.assertIsNone(tavrin.proc.poll())


if __name__ == "__main__":
    unittest.main()
