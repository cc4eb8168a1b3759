"""The tray icons of the GTK backend on a private session bus, seen by a scripted tray host."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import GLib  # noqa: E402

from harness_tray import PageRecorder, Session, program_path, start_program, visible_windows, wait_until  # noqa: E402
from tray_host import TrayHost  # noqa: E402

DRIVER = os.environ.get("TAVRIN_TRAY_DRIVER") or os.path.join(
    os.environ.get("TAVRIN_BINARY_DIR", "build"), "tests", "desktop", "tray_driver")

MENU = [
    {"id": "new", "text": "Новый лист  Ctrl+Shift+N"},
    {"id": "show", "text": "Открыть Tavrin  Ctrl+Shift+Space"},
    {"id": "graph", "text": "Граф связей"},
    {"separator": True},
    {"id": "folder", "text": "Папка с данными"},
    {"id": "update", "text": "Обновления", "enabled": False},
    {"separator": True},
    {"id": "quit", "text": "Выйти"},
]
# Two pixels: opaque red, half-transparent green.
ICON = [2, 1, "ff0000ff00ff0080"]
SETTINGS_ICON = {"id": "main", "tooltip": "Tavrin", "icon": [1, 1, "00000000"]}
SETUP_ICON = {"id": "main", "tooltip": "Tavrin: Ctrl+Shift+N новый лист", "icon": ICON, "menu": MENU}
NO_HOST = "значку в трее нужен узел StatusNotifierItem, а на шине сеанса его нет"


def tray_arg(description):
    return json.dumps(description, ensure_ascii=False)


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.session = Session(x=False)
        self.session.__enter__()
        self.host = TrayHost(self.session.bus_address)

    def tearDown(self):
        self.host.close()
        self.session.close()

    def start(self, *trays, watcher=True):
        if watcher:
            self.host.start_watcher()
        argv = [DRIVER]
        for t in trays:
            argv += ["--tray", tray_arg(t)]
        self.driver = self.session.spawn(argv)
        self.driver.expect("ready", idle=self.host.pump)
        return self.driver

    def service(self, n=1):
        return "org.kde.StatusNotifierItem-%d-%d" % (self.driver.pid, n)

    def wait_registered(self, services):
        self.host.wait_for(lambda: self.host.items == services, what="registered %r, have %r" % (services, self.host.items))

    def test_an_icon_shows_its_image_tooltip_and_menu(self):
        self.start(SETUP_ICON)
        self.wait_registered([self.service()])
        props = self.host.properties(self.service())
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["WindowId"], 0)
        self.assertEqual(props["IconName"], "")
        self.assertFalse(props["ItemIsMenu"])
        # ARGB32 in network byte order: A, R, G, B per pixel.
        self.assertEqual(props["IconPixmap"], [(2, 1, [0xff, 0xff, 0, 0, 0x80, 0, 0xff, 0])])
        self.assertEqual(props["ToolTip"], ("", [], "Tavrin: Ctrl+Shift+N новый лист", ""))
        self.assertTrue(props["Menu"].startswith("/"))
        self.assertEqual(self.host.property(self.service(), "ToolTip")[2], "Tavrin: Ctrl+Shift+N новый лист")

    def test_an_icon_without_menu_offers_no_menu_path(self):
        self.start(SETTINGS_ICON)
        self.wait_registered([self.service()])
        self.assertNotIn("Menu", self.host.properties(self.service()))

    def test_an_id_that_is_taken_replaces_the_earlier_icon(self):
        # Both made before the loop runs: the first never reaches the bus.
        self.start(SETTINGS_ICON, SETUP_ICON)
        self.wait_registered([self.service(2)])
        self.host.pump(0.3)
        self.assertEqual(self.host.history, [self.service(2)])
        self.assertFalse(self.host.has_owner(self.service(1)))
        self.assertIn("Menu", self.host.properties(self.service(2)))

    def test_an_icon_replaced_after_it_registered_leaves_the_bus(self):
        self.start(SETTINGS_ICON)
        self.wait_registered([self.service(1)])
        self.driver.send("tray " + tray_arg(SETUP_ICON))
        self.driver.expect("tray-ok main", idle=self.host.pump)
        self.wait_registered([self.service(2)])
        self.assertFalse(self.host.has_owner(self.service(1)))
        props = self.host.properties(self.service(2))
        self.assertEqual(props["ToolTip"][2], SETUP_ICON["tooltip"])
        self.assertIn("Menu", props)
        # Clicks reach the later icon's handlers, under the same id.
        self.host.item_method(self.service(2), "Activate", 1, 2)
        self.driver.expect("icon main click left down 1 2")

    def test_icons_of_different_ids_show_side_by_side(self):
        self.start(SETUP_ICON, {"id": "other", "tooltip": "Other"})
        self.wait_registered([self.service(1), self.service(2)])
        self.assertEqual(self.host.property(self.service(1), "Id"), "main")
        self.assertEqual(self.host.property(self.service(2), "Id"), "other")
        self.assertEqual(self.host.property(self.service(2), "ToolTip")[2], "Other")
        self.host.item_method(self.service(2), "Activate", 5, 6)
        self.driver.expect("icon other click left down 5 6")

    def test_item_methods_give_clicks_down_then_up(self):
        self.start(SETUP_ICON)
        self.wait_registered([self.service()])
        for method, button in [("Activate", "left"), ("SecondaryActivate", "middle"), ("ContextMenu", "right")]:
            with self.subTest(method=method):
                self.assertEqual(self.host.item_method(self.service(), method, 10, 20), ())
                self.assertEqual(self.driver.next_line(), "icon main click %s down 10 20" % button)
                self.assertEqual(self.driver.next_line(), "icon main click %s up 10 20" % button)
        self.host.call(self.service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                       GLib.Variant("(is)", (3, "vertical")))
        self.assertEqual(self.driver.quiet_for(0.3), [])

    def test_the_menu_layout_has_the_entries_in_order(self):
        self.start(SETUP_ICON)
        self.wait_registered([self.service()])
        layout = self.host.layout(self.service())
        got = []
        for _id, props in layout:
            if props.get("type") == "separator":
                got.append("-")
            else:
                got.append(props["label"] + ("" if props.get("enabled", True) else " (disabled)"))
        self.assertEqual(got, ["Новый лист  Ctrl+Shift+N", "Открыть Tavrin  Ctrl+Shift+Space", "Граф связей", "-",
                               "Папка с данными", "Обновления (disabled)", "-", "Выйти"])
        self.assertEqual(len({menu_id for menu_id, _ in layout}), 8)

    def test_a_clicked_entry_delivers_its_id_after_the_reply(self):
        self.start(SETUP_ICON)
        self.wait_registered([self.service()])
        for label, item_id in [("Граф связей", "graph"), ("Новый лист  Ctrl+Shift+N", "new")]:
            with self.subTest(item=item_id):
                self.host.click(self.service(), self.host.menu_id_of(self.service(), label))
                self.assertEqual(self.driver.next_line(), "menu %s main" % item_id)

    def test_quit_answers_the_host_then_the_icon_leaves_the_bus(self):
        self.start(SETUP_ICON)
        self.wait_registered([self.service()])
        quit_id = self.host.menu_id_of(self.service(), "Выйти")
        self.host.click(self.service(), quit_id)  # raises on NoReply
        self.driver.expect("menu quit main")
        self.assertEqual(self.driver.wait(), 0)
        self.host.wait_for(lambda: not self.host.has_owner(self.service()), what="the name to leave")
        self.host.wait_for(lambda: self.host.items == [], what="the watcher to drop the item")

    def test_remove_all_takes_every_icon_off_the_bus(self):
        self.start(SETUP_ICON, {"id": "other"})
        self.wait_registered([self.service(1), self.service(2)])
        self.driver.send("remove_all")
        self.driver.expect("removed")
        # remove_all has flushed: the names are gone as soon as it returns.
        self.assertFalse(self.host.has_owner(self.service(1)))
        self.assertFalse(self.host.has_owner(self.service(2)))
        with self.assertRaises(GLib.Error):
            self.host.properties(self.service(1))
        self.driver.send("names")
        self.driver.expect("names")

    def test_an_icon_registers_whenever_a_watcher_appears(self):
        self.start(SETUP_ICON, watcher=False)
        self.host.pump(0.3)
        self.assertTrue(self.host.has_owner(self.service()))
        self.host.start_watcher()
        self.wait_registered([self.service()])
        self.host.stop_watcher()
        self.host.pump(0.2)
        self.host.start_watcher()
        self.wait_registered([self.service()])
        self.assertEqual(self.host.history, [self.service(), self.service()])

    def test_a_missing_host_is_said_once_for_all_the_icons_of_the_process(self):
        # Two icons of one id (the first replaced before it reaches the bus), another one, and
        # one made once the loop runs.
        self.start(SETTINGS_ICON, SETUP_ICON, {"id": "other"}, watcher=False)
        wait_until(lambda: NO_HOST in self.driver.stderr, what="the line on stderr", idle=self.host.pump)
        self.driver.send("tray " + tray_arg({"id": "later"}))
        self.driver.expect("tray-ok later", idle=self.host.pump)
        self.host.wait_for(lambda: self.host.has_owner(self.service(4)), what="the later icon on the bus")
        self.host.pump(0.5)
        self.assertEqual(self.driver.stderr.count(NO_HOST), 1, self.driver.stderr)
        # A host that comes later still gets the icons.
        self.host.start_watcher()
        self.wait_registered([self.service(2), self.service(3), self.service(4)])

    def test_a_host_on_the_bus_is_never_said_to_be_missing(self):
        self.host.start_watcher()
        for refusing in (False, True):
            with self.subTest(refusing=refusing):
                self.host.refuse = refusing
                seen = self.host.refused if refusing else self.host.history
                del seen[:]
                self.start(SETUP_ICON, {"id": "other"}, watcher=False)
                self.host.wait_for(lambda: sorted(seen) == [self.service(1), self.service(2)],
                                   what="both icons to register, have %r" % seen)
                self.host.pump(0.3)
                self.assertNotIn(NO_HOST, self.driver.stderr)
                self.driver.send("exit")
                self.assertEqual(self.driver.wait(), 0)

    def test_an_icon_changed_in_place_keeps_its_name_and_tells_the_host(self):
        self.start(SETUP_ICON, {"id": "other", "tooltip": "Other"})
        self.wait_registered([self.service(1), self.service(2)])
        signals = []
        sub = self.host.conn.signal_subscribe(None, "org.kde.StatusNotifierItem", None, "/StatusNotifierItem", None,
                                              0, lambda *a: signals.append(a[4]))
        self.addCleanup(self.host.conn.signal_unsubscribe, sub)
        changed = dict(SETUP_ICON, tooltip="Changed", icon=[1, 1, "0000ffff"],
                       menu=[{"id": "only", "text": "Only entry"}])
        self.driver.send("update " + tray_arg(changed))
        self.driver.expect("tray-ok main", idle=self.host.pump)
        self.host.wait_for(lambda: {"NewToolTip", "NewIcon"} <= set(signals), what="the change signals")
        props = self.host.properties(self.service(1))
        self.assertEqual(props["ToolTip"][2], "Changed")
        self.assertEqual(props["IconPixmap"], [(1, 1, [0xff, 0, 0, 0xff])])
        self.assertEqual([p["label"] for _, p in self.host.layout(self.service(1))], ["Only entry"])
        self.host.click(self.service(1), self.host.menu_id_of(self.service(1), "Only entry"))
        self.driver.expect("menu only main")
        # Nothing left the bus or registered again; the other icon is as it was.
        self.host.pump(0.2)
        self.assertEqual(self.host.history, [self.service(1), self.service(2)])
        self.assertEqual(self.host.property(self.service(2), "ToolTip")[2], "Other")

        self.driver.send("update " + tray_arg({"id": "missing"}))
        self.assertIn('no tray icon with the id "missing"', self.driver.expect("tray-error missing (.*)").group(1))

    def test_menus_hold_check_items_icons_and_submenus(self):
        menu = [
            {"id": "on", "text": "On", "checked": True},
            {"id": "off", "text": "Off", "checked": False, "enabled": False},
            {"id": "pic", "text": "Picture", "icon": ICON},
            {"id": "more", "text": "More", "items": [{"id": "inner", "text": "Inner"}]},
        ]
        self.start({"id": "page-tray-7", "menu": menu, "showMenuOnLeftClick": True})
        self.wait_registered([self.service()])
        self.assertTrue(self.host.property(self.service(), "ItemIsMenu"))
        path = self.host.property(self.service(), "Menu")
        _rev, (_root, _props, children) = self.host.call(self.service(), path, "com.canonical.dbusmenu", "GetLayout",
                                                         GLib.Variant("(iias)", (0, -1, [])))
        entries = {props["label"]: (entry_id, props, inner) for entry_id, props, inner in children}
        self.assertEqual(list(entries), ["On", "Off", "Picture", "More"])
        self.assertEqual((entries["On"][1]["toggle-type"], entries["On"][1]["toggle-state"]), ("checkmark", 1))
        self.assertEqual((entries["Off"][1]["toggle-type"], entries["Off"][1]["toggle-state"]), ("checkmark", 0))
        self.assertFalse(entries["Off"][1]["enabled"])
        self.assertEqual(bytes(entries["Picture"][1]["icon-data"][:8]), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(entries["More"][1]["children-display"], "submenu")
        inner = entries["More"][2]
        self.assertEqual([props["label"] for _, props, _ in inner], ["Inner"])
        for entry_id, item_id in [(entries["On"][0], "on"), (inner[0][0], "inner")]:
            self.host.call(self.service(), path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""), 0)))
            self.assertEqual(self.driver.next_line(), "menu %s page-tray-7" % item_id)

    def test_one_icon_leaves_alone_and_a_hidden_icon_comes_back(self):
        self.start(SETUP_ICON, {"id": "other", "tooltip": "Other"})
        self.wait_registered([self.service(1), self.service(2)])
        self.driver.send("update " + tray_arg({"id": "other", "tooltip": "Other", "visible": False}))
        self.driver.expect("tray-ok other", idle=self.host.pump)
        self.host.wait_for(lambda: not self.host.has_owner(self.service(2)), what="the hidden icon to leave")
        self.wait_registered([self.service(1)])
        self.driver.send("update " + tray_arg({"id": "other", "tooltip": "Back"}))
        self.driver.expect("tray-ok other", idle=self.host.pump)
        self.wait_registered([self.service(1), self.service(2)])
        self.assertEqual(self.host.property(self.service(2), "ToolTip")[2], "Back")

        self.driver.send("remove other")
        self.driver.expect("removed other")
        self.assertFalse(self.host.has_owner(self.service(2)))
        self.wait_registered([self.service(1)])
        self.assertIn("Menu", self.host.properties(self.service(1)))


@unittest.skipUnless(program_path(), "the tavrin executable is not built (TAVRIN_EXE)")
class ProgramTrayTest(unittest.TestCase):
    """The program's own tray icon and menu, driven by the scripted host."""

    SETUP_TOOLTIP = "Tavrin: Ctrl+Shift+N новый лист"

    def setUp(self):
        self.session = Session()
        self.session.__enter__()
        self.addCleanup(self.session.close)
        self.recorder = PageRecorder()
        self.addCleanup(self.recorder.close)
        self.host = TrayHost(self.session.bus_address)
        self.addCleanup(self.host.close)
        self.host.start_watcher()
        self.program = start_program(self.session, self.recorder)
        # The set-up step's icon (the one with the menu) replaces the settings' one of the same id.
        self.host.wait_for(lambda: any("Menu" in self.properties(s) for s in self.host.items),
                           timeout=30, what="the set-up step's icon")
        self.service = self.host.items[-1]
        self.visible = lambda: bool(visible_windows(self.session, self.program.pid))
        wait_until(self.visible, 30, "the main window")

    def properties(self, service):
        try:
            return self.host.properties(service)
        except GLib.Error:  # gone meanwhile
            return {}

    def test_one_icon_with_the_menu_is_shown(self):
        self.host.pump(0.5)
        self.assertEqual(self.host.items, [self.service])
        # The settings' icon was replaced before it reached the bus.
        self.assertEqual(self.host.history, [self.service])
        self.assertEqual(self.host.properties(self.service)["ToolTip"][2], self.SETUP_TOOLTIP)
        self.assertNotIn(NO_HOST, self.program.stderr)
        got = ["-" if props.get("type") == "separator" else props["label"] for _, props in self.host.layout(self.service)]
        self.assertEqual(got, ["Новый лист  Ctrl+Shift+N", "Открыть Tavrin  Ctrl+Shift+Space", "Граф связей", "-",
                               "Папка с данными", "Обновления", "-", "Выйти"])

    def test_activate_toggles_the_window(self):
        self.host.item_method(self.service, "Activate", 5, 5)
        wait_until(lambda: not self.visible(), 10, "the window to hide")
        self.host.item_method(self.service, "Activate", 5, 5)
        wait_until(self.visible, 10, "the window to show again")
        # The right button opens the host's menu and leaves the window alone.
        self.host.item_method(self.service, "ContextMenu", 5, 5)
        time.sleep(0.5)
        self.assertTrue(self.visible())

    def test_graph_sends_the_window_to_the_graph_view(self):
        self.host.click(self.service, self.host.menu_id_of(self.service, "Граф связей"))
        wait_until(lambda: "/?view=graph" in self.recorder.paths, 15, "the graph page, got %r" % self.recorder.paths)

    def test_quit_ends_the_program_with_0_and_the_icon_leaves_the_bus(self):
        self.host.click(self.service, self.host.menu_id_of(self.service, "Выйти"))  # answered, no NoReply
        self.assertEqual(self.program.wait(15), 0)
        self.host.wait_for(lambda: not self.host.has_owner(self.service), what="the icon's name to leave the bus")
        self.host.wait_for(lambda: self.host.items == [], what="the watcher to drop the icon")


class NoBusTest(unittest.TestCase):
    def test_without_a_session_bus_making_an_icon_fails_with_a_text(self):
        with Session(x=False, bus=False) as session:
            cases = {
                "unset": None,
                "unreachable": "unix:path=" + os.path.join(session.tmp, "no-bus-here"),
            }
            for name, address in cases.items():
                with self.subTest(case=name):
                    env = dict(session.env)
                    if address:
                        env["DBUS_SESSION_BUS_ADDRESS"] = address
                    driver = session.spawn([DRIVER, "--tray", tray_arg(SETUP_ICON)], env=env)
                    m = driver.expect("tray-error main (.*)")
                    self.assertIn("no D-Bus session bus", m.group(1))
                    driver.expect("ready")
                    driver.send("exit")
                    self.assertEqual(driver.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
