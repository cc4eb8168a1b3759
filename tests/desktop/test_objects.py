"""A page's own tray icon and menu through the real program: the scripted tray host sees the
icon and its menu on the bus, the page hears its clicks, changes show in place, and nothing of
the page's reaches the program's icon "main"; a reload takes the page's objects away."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import GLib  # noqa: E402

from harness_shell import ShellTestCase  # noqa: E402
from tray_host import TrayHost  # noqa: E402

PROGRAM_MENU = ["Новый лист  Ctrl+Shift+N", "Открыть Tavrin  Ctrl+Shift+Space", "Граф связей", "-",
                "Папка с данными", "Обновления", "-", "Выйти"]

# Page helpers: every event the page hears is kept in window.heard.
SETUP_JS = """
window.heard = [];
const keep = (e) => window.heard.push({event: e.event, payload: e.payload});
await window.tavrin.listen("tray://event", keep);
await window.tavrin.listen("menu://event", keep);
const call = (command, args) => window.tavrin.invoke("plugin:" + command, args);
const red = await call("image|new", {rgba: [255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255],
                                     width: 2, height: 2});
const menu = (await call("menu|new", {kind: "Menu"})).rid;
const hello = (await call("menu|new", {kind: "MenuItem", id: "hello", text: "Hello"})).rid;
const quit = (await call("menu|new", {kind: "MenuItem", id: "quit", text: "Выйти со страницы"})).rid;
const check = (await call("menu|new", {kind: "Check", id: "dark", text: "Dark", checked: false})).rid;
await call("menu|append", {rid: menu, items: [hello, check, quit]});
const tray = await call("tray|new", {id: "main", tooltip: "Page icon", icon: red, menu, showMenuOnLeftClick: false});
return {tray: tray.rid, menu, hello, quit, check, red};
"""


def labels(layout):
    return ["-" if props.get("type") == "separator" else props["label"] for _, props in layout]


class PageObjectsTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.host = TrayHost(self.session.bus_address)
        self.addCleanup(self.host.close)
        self.host.start_watcher()

    def properties(self, service):
        try:
            return self.host.properties(service)
        except GLib.Error:
            return {}

    def run_js(self, page, js):
        ok, value = self.demo.run(page, js)
        self.assertTrue(ok, value)
        return value

    def heard(self, page, count):
        """The first `count` events the page heard, waiting for them."""
        got = []

        def enough():
            got[:] = self.run_js(page, "return window.heard")
            return len(got) >= count
        self.host.wait_for(enough, timeout=15, what="%d events in the page" % count)
        return got[:count]

    def test_a_page_tray_icon_lives_beside_the_programs_and_goes_with_its_page(self):
        program = self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        page = ready["page"]
        self.host.wait_for(lambda: any("Menu" in self.properties(s) for s in self.host.items), timeout=30,
                           what="the program's icon")
        main = self.host.items[-1]
        main_props = self.host.properties(main)

        rids = self.run_js(page, SETUP_JS)
        self.host.wait_for(lambda: len(self.host.items) == 2, timeout=15, what="the page's icon on the bus")
        icon = [s for s in self.host.items if s != main][0]
        props = self.host.properties(icon)
        self.assertEqual(props["Id"], "page-tray-%d" % rids["tray"])
        self.assertEqual(props["ToolTip"][2], "Page icon")
        self.assertEqual(props["IconPixmap"], [(2, 2, [0xff, 0xff, 0, 0] * 4)])
        self.assertEqual(labels(self.host.layout(icon)), ["Hello", "Dark", "Выйти со страницы"])

        # Clicks and items reach the page, with its own ids.
        self.host.item_method(icon, "Activate", 7, 8)
        self.host.click(icon, self.host.menu_id_of(icon, "Dark"))
        self.host.click(icon, self.host.menu_id_of(icon, "Выйти со страницы"))
        events = self.heard(page, 4)
        self.assertEqual([e["event"] for e in events], ["tray://event"] * 2 + ["menu://event"] * 2)
        self.assertEqual([(e["payload"]["button"], e["payload"]["buttonState"]) for e in events[:2]],
                         [("left", "down"), ("left", "up")])
        self.assertEqual(events[0]["payload"]["position"], {"x": 7, "y": 8})
        self.assertEqual(events[0]["payload"]["id"], "main")
        self.assertEqual(events[2]["payload"], {"rid": rids["check"], "id": "dark", "menu": rids["menu"],
                                                "tray": rids["tray"], "checked": True})
        self.assertEqual(events[3]["payload"]["id"], "quit")
        # The check item shows its new state; the page's "quit" did not end the program.
        self.assertEqual(self.run_js(page, 'return await window.tavrin.invoke("plugin:menu|is_checked", {rid: %d})'
                                     % rids["check"]), True)
        checked = [p for _, p in self.host.layout(icon) if p.get("label") == "Dark"][0]
        self.assertEqual(checked["toggle-state"], 1)
        self.assertIsNone(program.proc.poll())

        # Changes show on the same icon.
        self.run_js(page, """
            const call = (command, args) => window.tavrin.invoke("plugin:" + command, args);
            const blue = await call("image|new", {rgba: [0, 0, 255, 255], width: 1, height: 1});
            await call("tray|set_tooltip", {rid: %(tray)d, tooltip: "Changed"});
            await call("tray|set_icon", {rid: %(tray)d, icon: blue});
            await call("menu|set_text", {rid: %(hello)d, text: "Hello again"});
        """ % rids)
        self.host.wait_for(lambda: self.properties(icon).get("ToolTip", ("", [], ""))[2] == "Changed",
                           what="the new tooltip")
        self.assertEqual(self.host.properties(icon)["IconPixmap"], [(1, 1, [0xff, 0, 0, 0xff])])
        self.assertEqual(labels(self.host.layout(icon))[0], "Hello again")

        # The program's icon and menu are as they were, and it registered once.
        self.assertEqual(self.host.properties(main), main_props)
        self.assertEqual(labels(self.host.layout(main)), PROGRAM_MENU)
        self.assertEqual(self.host.history.count(main), 1)

        # Closing the icon takes it off the bus.
        self.run_js(page, 'await window.tavrin.invoke("plugin:resources|close", {rid: %d})' % rids["tray"])
        self.host.wait_for(lambda: not self.host.has_owner(icon), what="the closed icon to leave the bus")
        self.host.wait_for(lambda: self.host.items == [main], what="the watcher to drop the closed icon")

        # A reload takes the page's objects away.
        again = self.run_js(page, SETUP_JS)
        self.host.wait_for(lambda: len(self.host.items) == 2, timeout=15, what="the second page icon")
        second = [s for s in self.host.items if s != main][0]
        self.run_js(page, "setTimeout(() => location.reload(), 50)")
        reloaded = self.demo.wait_event("ready", origin=self.demo.base)
        self.host.wait_for(lambda: not self.host.has_owner(second), what="the reloaded page's icon to leave")
        ok, error = self.demo.run(reloaded["page"], 'return await window.tavrin.invoke("plugin:image|size", {rid: %d})'
                                  % again["red"])
        self.assertFalse(ok)
        self.assertEqual(error, "invalid args `rid` for command `size`: no resource has the id %d" % again["red"])
        self.host.wait_for(lambda: self.host.items == [main], what="the watcher to drop the reloaded page's icon")
        self.assertEqual(labels(self.host.layout(main)), PROGRAM_MENU)


if __name__ == "__main__":
    unittest.main(verbosity=2)
