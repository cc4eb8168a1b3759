"""What any page can do to the program: send a call far too big, replace the built-ins of its
document before a link event comes, or lose its web process. The program stays well, answers,
and hands nothing meant for one document to another."""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, wait_until  # noqa: E402

# The UI process's peak resident memory stays under this (KiB) while a page sends 90 MB of
# argument text: the text is carried, never parsed or copied.
PEAK_BOUND_KIB = 500 * 1024


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def web_processes(pid):
    """The WebKit web processes among the descendants of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), argv))
    found, todo = [], [pid]
    while todo:
        for child, argv in children.get(todo.pop(), []):
            todo.append(child)
            if any(part.endswith(b"WebKitWebProcess") for part in argv):
                found.append(child)
    return found


class HostilePageTest(ShellTestCase):
    def start_ready(self):
        program = self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        return program, ready

    def go_to_other_origin(self, page):
        """Sends the window from the service page `page` to the same page on another origin."""
        self.demo.run(page, "setTimeout(() => { location.href = %s; }, 50); return null"
                      % json.dumps(self.demo.other_base + "/"))
        other = self.demo.wait_event("ready", origin=self.demo.other_base)
        self.assertEqual(other["error"], "Command db_where not allowed by ACL")
        return other

    def kill_web_processes(self, program):
        found = web_processes(program.pid)
        self.assertTrue(found, "no web process under %d" % program.pid)
        for pid in found:
            os.kill(pid, signal.SIGKILL)

    def second_launch(self, *args):
        second = self.start(*args)
        self.assertEqual(second.wait(30), 0, second.stderr)

    def test_a_huge_call_costs_the_program_nothing_and_an_admitted_one_gets_the_limit(self):
        program, ready = self.start_ready()
        other = self.go_to_other_origin(ready["page"])
        # 90 MB of argument text from a page that may call nothing.
        ok, value = self.demo.run(other["page"], """
            return await tavrin.invoke("db_where", new Array(30e6).fill([])).then(() => "answered", String);""",
            timeout=240)
        self.assertEqual((ok, value), (True, "Command db_where not allowed by ACL"))
        self.assertLess(peak_kib(program.pid), PEAK_BOUND_KIB)

        # The program goes on: a launch hands its link over and the window follows it.
        self.second_launch("tavrin://p/2")
        back = self.demo.wait_event("ready", origin=self.demo.base, route="page")
        self.assertEqual(back["href"], self.demo.base + "/p/2")

        # The service page may call, but not with more argument text than the limit; strings
        # too short to travel apart add up to 8 MB here.
        pad = ["x" * 4000] * 2000
        size = len(json.dumps({"pad": pad}, separators=(",", ":")))
        ok, value = self.demo.run(back["page"], """
            const pad = Array.from({length: 2000}, () => "x".repeat(4000));
            return await tavrin.invoke("db_where", {pad}).then(() => "answered", String);""", timeout=120)
        self.assertEqual((ok, value), (True, "invalid arguments: %d bytes of JSON text, more than the 4194304 "
                                             "a call may carry" % size))
        ok, where = self.demo.run(back["page"], "return await tavrin.invoke('db_where')")
        self.assertTrue(ok, where)
        self.assertEqual(where["folder"], self.data)
        self.assertLess(peak_kib(program.pid), PEAK_BOUND_KIB)
        self.assertIsNone(program.proc.poll())

    def test_a_link_event_reaches_only_the_document_that_listens(self):
        program, ready = self.start_ready()  # the service page listens to links as it starts
        other = self.go_to_other_origin(ready["page"])
        # The page of another origin replaces everything a listener table could be read with,
        # to catch whatever reaches its document.
        ok, value = self.demo.run(other["page"], """
            const steal = (how, value) => demoHooks.report("stolen", {how, value: String(JSON.stringify(value))});
            const fake = new Map([[1, (e) => steal("handler", e)]]);
            Map.prototype.get = function (key) { steal("Map.prototype.get", key); return fake; };
            Map.prototype.has = function (key) { steal("Map.prototype.has", key); return true; };
            Object.defineProperty(Object.prototype, "deep-link://new-url", {
              get() { steal("Object.prototype", null); return {1: (e) => steal("handler", e)}; }, configurable: true });
            try { window.tavrin = {__emit: (...all) => steal("window.tavrin", all)}; } catch (e) {}
            return typeof window.tavrin.__emit;""")
        self.assertEqual((ok, value), (True, "function"))

        mark = len(self.demo.entries())
        self.second_launch("tavrin://open/notes/secret?token=abc")
        # The window follows the link to the service, whose new page listens in its turn.
        back = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertEqual(back["href"], self.demo.base + "/notes/secret?token=abc")
        # A page that replaces built-ins of its own document still gets its events.
        ok, value = self.demo.run(back["page"], """
            Map.prototype.get = Map.prototype.forEach = Map.prototype.has = () => { throw new Error("replaced"); };
            Array.prototype[Symbol.iterator] = () => { throw new Error("replaced"); };
            return null;""")
        self.assertTrue(ok, value)
        self.second_launch("tavrin://p/3")
        link = self.demo.wait_event("deep-link", origin=self.demo.base)
        self.assertEqual((link["page"], link["payload"]), (back["page"], ["tavrin://p/3"]))
        self.demo.wait_event("ready", origin=self.demo.base, route="page")

        reports = self.demo.entries()[mark:]
        self.assertEqual([e for e in reports if e and e.get("event") == "stolen"], [])
        self.assertEqual([e["payload"] for e in reports if e and e.get("event") == "deep-link"], [["tavrin://p/3"]])
        self.assertIsNone(program.proc.poll())

    def test_the_page_comes_back_after_its_web_process_crashes_but_not_in_a_loop(self):
        program, ready = self.start_ready()
        self.kill_web_processes(program)
        again = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertNotEqual(again["page"], ready["page"])
        self.assertEqual(again["href"], ready["href"])
        self.assertTrue(again["hasBridge"])
        self.assertIsNone(again.get("error"))

        # Ending again right after it came back: the error page, not one more load.
        mark = len(self.demo.entries())
        self.kill_web_processes(program)
        wait_until(lambda: any("showing the error page" in line for line in program.stderr), 30, "the error page")
        ended = [line for line in program.stderr if "web process" in line]
        self.assertEqual(len(ended), 2, program.stderr)
        self.assertIn("crashed; loading the page again", ended[0])

        # The program is still there: a launch brings the service back.
        self.second_launch()
        self.demo.wait_event("ready", origin=self.demo.base, route="home")
        self.assertEqual(len([e for e in self.demo.entries()[mark:] if e and e.get("event") == "ready"]), 1)
        self.assertIsNone(program.proc.poll())


if __name__ == "__main__":
    unittest.main()
