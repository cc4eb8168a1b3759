"""What stands in the data folder cannot turn the page's saves against the user: a symlink or a
FIFO where the program writes or reads, and a full disk under a copy."""

import json
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import ShellTestCase, sqlite  # noqa: E402

# A page function that saves `size` bytes of a database-like file made from `step`.
MAKE = """
    const make = (size, step) => {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * step) & 255;
        bytes.set(new TextEncoder().encode("SQLite format 3\\0"));
        let binary = "";
        for (let i = 0; i < size; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(binary);
    };
    const save = (size, step) => tavrin.invoke("db_save", { data: make(size, step) });
"""


def made(size, step):
    """The bytes MAKE's make(size, step) gives."""
    data = bytearray((i * step) & 255 for i in range(size))
    data[:16] = b"SQLite format 3\0"
    return bytes(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class StoreFilesTest(ShellTestCase):
    def database(self):
        return os.path.join(self.data, "tavrin.db")

    def test_a_symlink_or_a_fifo_at_the_part_path_is_replaced_and_the_program_goes_on(self):
        os.makedirs(self.data)
        part = self.database() + ".part"
        outside = os.path.join(self.session.tmp, "outside")
        with open(outside, "w") as f:
            f.write("not the notes")
        os.symlink(outside, part)
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertIsNone(ready.get("error"))

        ok, written = self.demo.run(ready["page"], "return await demo.addNote('первая')")
        self.assertTrue(ok, written)
        self.assertEqual(read(outside), b"not the notes")
        self.assertTrue(stat.S_ISREG(os.lstat(self.database()).st_mode))
        self.assertEqual(stat.S_IMODE(os.lstat(self.database()).st_mode), 0o600)
        self.assertEqual(sqlite(self.database(), "SELECT text FROM notes"), ["первая"])
        self.assertFalse(os.path.lexists(part))

        os.mkfifo(part)
        ok, written = self.demo.run(ready["page"], "return await demo.addNote('вторая')", timeout=20)
        self.assertTrue(ok, written)
        self.assertEqual(sqlite(self.database(), "SELECT text FROM notes ORDER BY id"), ["первая", "вторая"])
        self.assertFalse(os.path.lexists(part))

    def test_a_fifo_at_the_database_path_is_refused_and_the_program_goes_on(self):
        os.makedirs(self.data)
        os.mkfifo(self.database())
        self.start()
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertEqual(ready.get("error"), "не прочитать %s: not a regular file" % self.database())
        ok, value = self.demo.run(ready["page"], "return await tavrin.invoke('db_aside', {tag: 'x'})")
        self.assertEqual((ok, value), (False, "не скопировать: not a regular file"))
        # A save puts a database file in its place.
        ok, written = self.demo.run(ready["page"], MAKE + "return await save(4096, 3)")
        self.assertEqual((ok, written), (True, 4096))
        self.assertEqual(read(self.database()), made(4096, 3))

    def test_a_copy_that_fails_on_a_full_disk_keeps_the_earlier_copy_whole(self):
        small = os.path.join(self.session.tmp, "small")
        os.makedirs(small)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small], capture_output=True, timeout=30)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + r.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], timeout=30)
        env = dict(self.env, TAVRIN_DIR=small)
        self.start(env=env)
        ready = self.demo.wait_event("ready", origin=self.demo.base)
        self.assertIsNone(ready.get("error"))
        page = ready["page"]

        ok, value = self.demo.run(page, MAKE + "await save(300000, 7); return await tavrin.invoke('db_aside', {tag: 'keep'})")
        keep = os.path.join(small, "tavrin-keep.db")
        self.assertEqual((ok, value), (True, keep))
        ok, value = self.demo.run(page, MAKE + "return await save(700000, 11)")
        self.assertEqual((ok, value), (True, 700000))

        # Room for less than the database.
        room = os.statvfs(small)
        with open(os.path.join(small, "filler"), "wb") as f:
            f.write(b"f" * (room.f_bavail * room.f_frsize - 200000))
        full = "не скопировать: No space left on device (os error 28)"
        for tag in ["keep", "fresh"]:
            with self.subTest(tag=tag):
                ok, value = self.demo.run(page, "return await tavrin.invoke('db_aside', {tag: %s})" % json.dumps(tag))
                self.assertEqual((ok, value), (False, full))
        self.assertTrue(read(keep) == made(300000, 7), "the earlier copy changed")
        self.assertEqual(sorted(os.listdir(small)), ["filler", "tavrin-keep.db", "tavrin.db"])

        os.remove(os.path.join(small, "filler"))
        ok, value = self.demo.run(page, "return await tavrin.invoke('db_aside', {tag: 'keep'})")
        self.assertEqual((ok, value), (True, keep))
        self.assertTrue(read(keep) == made(700000, 11))


if __name__ == "__main__":
    unittest.main()
