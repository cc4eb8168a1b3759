"""The demo page keeps its notes through the program, and only pages of the service may."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, sqlite  # noqa: E402

# "SQLite format 3" and a NUL: a text db_save would accept, were the call admitted.
HEADER_B64 = "U1FMaXRlIGZvcm1hdCAzAA=="


class NotesTest(ShellTestCase):
    def database(self):
        return os.path.join(self.data, "tavrin.db")

    def test_saved_notes_are_a_sqlite_file_and_come_back_after_a_restart(self):
        first = self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertTrue(ready["hasBridge"])
        self.assertIsNone(ready.get("error"))
        self.assertFalse(ready["loaded"])
        self.assertEqual(ready["where"]["folder"], self.data)
        self.assertEqual(ready["where"]["file"], self.database())
        self.assertEqual(list(ready["where"]), ["folder", "file", "exists", "size", "version"])

        notes = ["первая заметка", "second note, with \"quotes\""]
        for text in notes:
            ok, written = self.demo.run(ready["page"], "return await demo.addNote(%s)" % json.dumps(text))
            self.assertTrue(ok, written)
        self.assertEqual(os.path.getsize(self.database()), written)
        self.assertFalse(os.path.exists(self.database() + ".part"))
        self.assertEqual(sqlite(self.database(), "PRAGMA integrity_check"), ["ok"])
        self.assertEqual(sqlite(self.database(), "SELECT text FROM notes ORDER BY id"), notes)

        first.stop()
        self.start()
        again = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertTrue(again["loaded"], again)
        self.assertEqual([n["text"] for n in again["notes"]], notes)
        self.assertTrue(again["where"]["exists"])
        self.assertEqual(again["where"]["size"], written)

    def test_a_database_of_100_mib_of_base64_travels_both_ways(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        ok, value = self.demo.run(ready["page"], """
            const bytes = new Uint8Array(75 * 1024 * 1024);
            bytes.set(new TextEncoder().encode("SQLite format 3\\0"));
            for (let i = 16; i < bytes.length; i += 4093) bytes[i] = i & 255;
            let binary = "";
            for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            const data = btoa(binary);
            const written = await tavrin.invoke("db_save", { data });
            const back = await tavrin.invoke("db_load");
            return { length: data.length, written, same: back === data };""", timeout=240)
        self.assertTrue(ok, value)
        self.assertEqual(value, {"length": 100 * 1024 * 1024, "written": 75 * 1024 * 1024, "same": True})
        self.assertEqual(os.path.getsize(self.database()), 75 * 1024 * 1024)

    def test_long_text_that_is_not_ascii_arrives_whole(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        # A long argument travels beside the JSON text as UTF-8, which here takes more bytes
        # than the string has UTF-16 units: the decoder meets the last character at its place.
        ok, value = self.demo.run(ready["page"], "return await tavrin.invoke('db_save', {data: 'A'.repeat(8000) + '🙂'})")
        self.assertEqual((ok, value), (False, "не разобрать данные: Invalid symbol 240, offset 8000."))
        ok, copy = self.demo.run(ready["page"], """
            await tavrin.invoke("db_save", { data: %s });
            return await tavrin.invoke("db_aside", { tag: "Заметки🙂".repeat(700) });""" % json.dumps(HEADER_B64))
        self.assertTrue(ok, copy)
        self.assertEqual(copy, os.path.join(self.data, "tavrin-" + "Заметки-" * 5 + ".db"))
        self.assertTrue(os.path.isfile(copy))

    def test_many_calls_at_once_and_a_call_too_long_for_one_packet_are_all_answered(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        # Thousands of calls before the first answer is read fill the sockets both ways.
        ok, value = self.demo.run(ready["page"], """
            const answers = await Promise.all(Array.from({length: 5000}, () => tavrin.invoke("db_where")));
            return [answers.length, answers.every((a) => a.folder === answers[0].folder && a.exists === false)];""",
            timeout=120)
        self.assertEqual((ok, value), (True, [5000, True]))
        # Arguments of 100 KiB in strings each too short to travel apart.
        ok, value = self.demo.run(ready["page"], """
            return await tavrin.invoke("db_save", {data: "*", pad: Array.from({length: 25}, () => "y".repeat(4000))});""")
        self.assertEqual((ok, value), (False, "не разобрать данные: Invalid symbol 42, offset 0."))
        # Calls run in the order the page made them, whichever way each takes: a big save (a
        # long string) and the small call made right after it.
        ok, value = self.demo.run(ready["page"], """
            const bytes = new Uint8Array(3 * 1024 * 1024);
            bytes.set(new TextEncoder().encode("SQLite format 3\\0"));
            let binary = "";
            for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            const saved = tavrin.invoke("db_save", {data: btoa(binary)});
            const where = tavrin.invoke("db_where");
            const [written, location] = await Promise.all([saved, where]);
            return [written, location.exists, location.size];""", timeout=60)
        self.assertEqual((ok, value), (True, [3 * 1024 * 1024, True, 3 * 1024 * 1024]))

    def test_a_command_name_is_taken_whole(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        for name in ["db_where\u0000", "db_where\n"]:
            with self.subTest(name=name):
                ok, value = self.demo.run(ready["page"], "return await tavrin.invoke(%s)" % json.dumps(name))
                self.assertFalse(ok, value)
                self.assertTrue(value.startswith("Command db_where"), value)

    def test_a_damaged_copy_of_the_web_process_extension_is_replaced(self):
        first = self.start()
        self.demo.wait_event("ready", origin=self.demo.base)
        runtime = self.session.env["XDG_RUNTIME_DIR"]
        folders = [f for f in os.listdir(runtime) if f.startswith("tavrin-web-extension-")]
        self.assertEqual(len(folders), 1, os.listdir(runtime))
        module = os.path.join(runtime, folders[0], "tavrin_web_extension.so")
        with open(module, "rb") as f:
            good = f.read()
        first.stop()

        with open(module, "wb") as f:
            f.write(good[: len(good) // 2])
        self.start()
        again = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertIsNone(again.get("error"))
        self.assertEqual(again["where"]["folder"], self.data)
        with open(module, "rb") as f:
            self.assertTrue(f.read() == good)

    def test_a_page_of_another_origin_is_refused_and_nothing_is_written(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        # The same service on another port is another origin; the window goes there.
        self.demo.run(ready["page"], "setTimeout(() => { location.href = %s; }, 50); return null"
                      % json.dumps(self.demo.other_base + "/"))
        other = self.demo.wait_event("ready", origin=self.demo.other_base)
        self.assertTrue(other["hasBridge"])
        self.assertEqual(other["error"], "Command db_where not allowed by ACL")

        ok, value = self.demo.run(other["page"], "return await tavrin.invoke('db_save', {data: %s})"
                                  % json.dumps(HEADER_B64))
        self.assertEqual((ok, value), (False, "Command db_save not allowed by ACL"))
        self.assertFalse(os.path.exists(self.database()))
        self.assertFalse(os.path.exists(self.database() + ".part"))

    def test_a_cross_origin_frame_has_no_key_and_cannot_call(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        self.demo.run(ready["page"], """
            const frame = document.createElement("iframe");
            frame.src = %s;
            document.body.append(frame);
            return null;""" % json.dumps(self.demo.other_base + "/frame.html"))
        frame = self.demo.wait_event("frame-ready", origin=self.demo.other_base)
        self.assertFalse(frame["hasBridge"])

        ok, value = self.demo.run(frame["page"], """
            try { return typeof window.parent.tavrin; } catch (e) { return "blocked"; }""")
        self.assertEqual((ok, value), (True, "blocked"))
        # Nor has it the channel the bridge script takes its calls through.
        ok, value = self.demo.run(frame["page"], """
            return [typeof window.__tavrinBridge, typeof (window.webkit && window.webkit.messageHandlers.tavrin)];""")
        self.assertEqual((ok, value), (True, ["undefined", "undefined"]))
        self.assertFalse(os.path.exists(self.database()))

    def test_page_scripts_reach_the_program_only_through_the_bridge(self):
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        # The channel is taken away before page scripts run, so no call can carry a key of the
        # page's choosing; window.tavrin cannot be replaced.
        ok, value = self.demo.run(ready["page"], """
            const before = window.tavrin;
            try { window.tavrin = null; } catch (e) {}
            return [typeof window.__tavrinBridge, typeof (window.webkit && window.webkit.messageHandlers.tavrin),
                    window.tavrin === before, Object.isFrozen(window.tavrin)];""")
        self.assertEqual((ok, value), (True, ["undefined", "undefined", True, True]))
        ok, where = self.demo.run(ready["page"], "return await tavrin.invoke('db_where')")
        self.assertTrue(ok, where)
        self.assertFalse(where["exists"])


if __name__ == "__main__":
    unittest.main()
