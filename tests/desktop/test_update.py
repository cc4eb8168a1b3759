"""Self-update of the real program: a copy of a 1.3.5 build finds 1.4.0 in the feed of the demo
service, the page asks for update_install, the executable file is replaced by the signed
package, and the program comes back as 1.4.0 with its old arguments, as a first instance."""

import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness_shell import Demo, Session, program_env, wait_until  # noqa: E402

CURRENT = os.environ.get("TAVRIN_UPDATE_CURRENT")  # a 1.3.5 build with the test key
NEXT = os.environ.get("TAVRIN_UPDATE_NEXT")        # the same, calling itself 1.4.0
KEY = os.environ.get("TAVRIN_UPDATE_KEY")          # the test key's secret half
ARGS = ["--kept-argument", "a second one"]


def missing():
    for name, path in (("TAVRIN_UPDATE_CURRENT", CURRENT), ("TAVRIN_UPDATE_NEXT", NEXT), ("TAVRIN_UPDATE_KEY", KEY)):
        if not path or not os.path.exists(path):
            return name + " names no file"
    return None


def pids_running(path):
    """Processes whose executable is `path`, as the system names it now."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == path:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def end_process(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@unittest.skipIf(missing(), missing())
class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.session.__enter__()
        self.addCleanup(self.session.close)
        tmp = self.session.tmp
        updates = os.path.join(tmp, "updates")
        self.app_dir = os.path.join(tmp, "app")
        os.mkdir(updates)
        os.mkdir(self.app_dir)
        self.program = os.path.join(self.app_dir, "tavrin")
        shutil.copyfile(CURRENT, self.program)
        os.chmod(self.program, 0o755)

        self.demo = Demo(self.session, updates=updates)
        package = os.path.join(updates, "tavrin-1.4.0")
        shutil.copyfile(NEXT, package)
        subprocess.run(["minisign", "-S", "-s", KEY, "-m", package, "-x", package + ".minisig",
                        "-t", "tavrin 1.4.0 for linux-x86_64"], check=True, capture_output=True, timeout=30)
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        feed = {"version": "1.4.0", "notes": "Проверка обновления", "pub_date": "2024-05-01T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": self.demo.base + "/updates/tavrin-1.4.0",
                                               "signature": signature}}}
        with open(os.path.join(updates, "latest.json"), "w") as f:
            json.dump(feed, f, ensure_ascii=False)
        self.env = program_env(self.session, os.path.join(tmp, "data"))

    def test_the_page_installs_the_update_and_the_program_comes_back_as_the_new_version(self):
        old = self.session.spawn([self.program] + ARGS, env=self.env)
        ready = self.demo.wait_event("ready", timeout=60, origin=self.demo.base)
        self.assertEqual(ready["where"]["version"], "1.3.5")

        ok, info = self.demo.run(ready["page"], "return await window.tavrin.invoke('update_check')")
        self.assertTrue(ok, info)
        self.assertEqual(info, {"version": "1.4.0", "current": "1.3.5", "notes": "Проверка обновления"})

        # The call is never answered: the program restarts under it.
        ok, value = self.demo.run(ready["page"], """
            window.tavrin.invoke('update_install').then(
                (v) => demoHooks.report('install-answered', {value: v}),
                (e) => demoHooks.report('install-answered', {error: String(e)}));
            return 'asked';""")
        self.assertTrue(ok, value)
        self.assertEqual(old.wait(120), 0, "the old process: %r" % old.stderr)

        with open(NEXT, "rb") as f, open(self.program, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the executable is not the package")
        self.assertEqual(stat.S_IMODE(os.stat(self.program).st_mode), 0o755)
        self.assertEqual(os.listdir(self.app_dir), ["tavrin"])

        again = self.demo.wait_event("ready", timeout=60, origin=self.demo.base)
        wait_until(lambda: pids_running(self.program), timeout=10, what="the new process")
        pids = pids_running(self.program)
        for pid in pids:
            self.addCleanup(end_process, pid)
        self.assertEqual(again["where"]["version"], "1.4.0")
        self.assertEqual(len(pids), 1, pids)
        self.assertEqual(cmdline(pids[0]), [self.program] + ARGS)
        self.assertNotIn("install-answered", [e and e.get("event") for e in self.demo.entries()])

        # It holds the single-instance lock: a later launch hands over and ends with 0.
        later = subprocess.run([self.program], env=self.env, timeout=60, capture_output=True)
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertEqual(pids_running(self.program), pids)


if __name__ == "__main__":
    unittest.main(verbosity=2)
