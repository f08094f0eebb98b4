"""`tovikwap check` against the web-client double in real Chromium: with
the browser, its tab, its window and the login script in place every line is
ok and the status 0; a job holding the lock makes that line busy; a locator
the browser cannot compile fails its line, and a job, before it sends.

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_check.py
The binary comes from TOVIKWAP_BUILD_DIR (default: build/).
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "process"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness, end_with_parent  # noqa: E402
from webdriver import ChromeDriver, request_json  # noqa: E402
from test_cli import CHECK_NAMES, check_lines  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("TOVIKWAP_BUILD_DIR", ROOT / "build"))
PROGRAM = BUILD_DIR / "tovikwap"
# The job lock and what its holder shows the line, as a job binds them.
JOB_LOCK = "\0tovikwap-13373"

def show_in_web_client_tab(url):
    """Loads `url` in the web client's tab, as a person would."""
    with ChromeDriver(preexec_fn=end_with_parent) as chromedriver:
        session = chromedriver.attach(harness.debugger_address)
        tab = next(t for t in request_json("GET", "http://127.0.0.1:13373/json/list")
                   if t["type"] == "page" and t["url"].startswith("https://web.whatsapp.com/"))
        session.command("POST", "/window", {"handle": tab["id"]})
        session.navigate(url)


# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


class CheckWithBrowser(unittest.TestCase):
    def setUp(self):
        harness.reset()
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-check-")
        self.work = Path(self._work.name)
        self.addCleanup(self._work.cleanup)
        bin_dir = self.work / "bin"
        bin_dir.mkdir()
        script = bin_dir / "TovikWap.cmd"
        script.write_text("#!/bin/sh\necho the login script must not run during a check\nexit 1\n")
        script.chmod(0o755)
        self.script = script

    def check(self):
        env = dict(harness.env, PATH=f"{self.work / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        proc = subprocess.run([str(PROGRAM), "check"], cwd=self.work, env=env, capture_output=True, timeout=120)
        return proc, *check_lines(proc.stdout.decode())

    def test_everything_in_place_is_all_ok(self):
        proc, lines, order = self.check()
        out = proc.stdout.decode()
        self.assertEqual(order, CHECK_NAMES, out)
        self.assertEqual([name for name in CHECK_NAMES if not lines[name][0]], [], out)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(lines["debugging port"][1].startswith("127.0.0.1:13373 answers: "), out)
        self.assertTrue(lines["web client tab"][1].startswith("a tab shows https://web.whatsapp.com/"), out)
        self.assertEqual(lines["web client page"][1], "the logged-in web client (its chat list shows)", out)
        self.assertEqual(lines["locators"][1], "built into the program (build 1)", out)
        self.assertEqual(lines["login script"][1], str(self.script))
        self.assertEqual((self.work / "errors.log").read_bytes(), b"")
        self.assertEqual(harness.journal(), [])

    def test_a_job_holding_the_lock_is_a_state_not_a_failure(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as lock, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as holder:
            lock.bind(JOB_LOCK)
            holder.bind(f"{JOB_LOCK}.holder.{os.getpid()}.3")
            proc, lines, _ = self.check()
        out = proc.stdout.decode()
        # While a job may be sending, the check does not look at its page.
        self.assertEqual([name for name in CHECK_NAMES if lines[name][2] != "ok"],
                         ["web client page", "locator expressions", "job lock"], out)
        self.assertEqual({lines[name][2] for name in ("web client page", "locator expressions", "job lock")},
                         {"busy"}, out)
        self.assertIn(f"(process {os.getpid()}) has the browser now", lines["job lock"][1])
        self.assertEqual(proc.returncode, 0)

    def test_a_locator_the_browser_cannot_compile_fails_its_line_and_stops_a_job_before_it_sends(self):
        # A copy of the program with a locators.json beside it whose XPath
        # does not parse, as a hand-edited file can leave it.
        program = self.work / "tovikwap"
        program.write_bytes(PROGRAM.read_bytes())
        program.chmod(0o755)
        (self.work / "locators.json").write_text(
            '{"by_build": {"1": {"message_box": ["xpath", "//div[@title=\'Type a message\'"]}}}')
        env = dict(harness.env, PATH=f"{self.work / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        proc = subprocess.run([str(program), "check"], cwd=self.work, env=env, capture_output=True, timeout=120)
        lines, _ = check_lines(proc.stdout.decode())
        out = proc.stdout.decode()
        self.assertEqual([name for name in CHECK_NAMES if not lines[name][0]], ["locator expressions"], out)
        self.assertIn("message_box (xpath //div[@title='Type a message'): ", lines["locator expressions"][1])
        self.assertIn("is not a valid XPath expression", lines["locator expressions"][1])
        self.assertIn(f"Fix: mend that entry of {self.work / 'locators.json'}", lines["locator expressions"][1])
        self.assertEqual(proc.returncode, 1)

        job = subprocess.run([str(program), "mix", "2", "9876543210", "hi", str(program), "9123456789", "hi",
                              str(program)], cwd=self.work, env=env, capture_output=True, timeout=120)
        job_lines = job.stdout.decode().splitlines()
        self.assertEqual(len(job_lines), 3, job_lines)
        self.assertTrue(job_lines[0].startswith("Error! The web client's locators cannot be used in this browser: "
                                                "the browser cannot compile message_box"), job_lines[0])
        self.assertEqual(job_lines[1:], ["error", "error"])
        # Nothing reached the chats.
        self.assertEqual(harness.journal(), [])

    def test_a_logged_out_client_fails_the_page_line_with_its_fix(self):
        harness.set_client(logged_out=True)
        show_in_web_client_tab("https://web.whatsapp.com/")
        self.addCleanup(show_in_web_client_tab, "https://web.whatsapp.com/")
        self.addCleanup(harness.reset)
        proc, lines, _ = self.check()
        out = proc.stdout.decode()
        self.assertEqual([name for name in CHECK_NAMES if not lines[name][0]], ["web client page"], out)
        self.assertIn("the login QR code: the web client is not logged in. Fix: scan the QR code", out)


if __name__ == "__main__":
    unittest.main()
