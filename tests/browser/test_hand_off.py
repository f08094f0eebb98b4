"""The hand-off to the project's login script with jobs at once: the
web-client double and a display, but no browser until
login/linux/TovikWap.cmd starts one (Chromium, through a google-chrome on
PATH that points it at the double).

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_hand_off.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import CHROMIUM, DEBUG_HOST, DEBUG_PORT, Harness, _port_open  # noqa: E402
from polling import poll  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("TOVIKWAP_BUILD_DIR", ROOT / "build")).resolve()
PROGRAM = BUILD_DIR / "tovikwap"
LOGIN_SCRIPT = ROOT / "login" / "linux" / "TovikWap.cmd"


class WithoutBrowser(Harness):
    """The double and the display of the test bed, and port 13373 free for
    the browser the login script starts."""

    def _start_chromium(self):
        poll(lambda: not _port_open(DEBUG_HOST, DEBUG_PORT), 10, f"port {DEBUG_PORT} to be free", interval=0.5)


harness = WithoutBrowser(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


def browser_processes(profile):
    """PIDs of the browser processes of the profile (not their helpers)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if entry.name.isdigit() and f"--user-data-dir={profile}".encode() in args and \
                not any(arg.startswith(b"--type=") for arg in args):
            found.append(int(entry.name))
    return found


def marker_elsewhere():
    """Whether a process outside the test carries the debugging-port marker:
    the jobs would take it for a browser that is starting."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and b"port=13373" in (entry / "cmdline").read_bytes():
                return True
        except OSError:
            pass
    return False


class LoginScriptWithJobsAtOnce(unittest.TestCase):
    def setUp(self):
        if marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")
        harness.reset()
        self.scratch = Path(tempfile.mkdtemp(prefix="tovikwap-hand-off-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.profile = self.scratch / "data" / "tovikwap" / "chrome-profile"
        bin_dir = self.scratch / "bin"
        bin_dir.mkdir()
        # What the test bed's own browser needs: no sandbox as root, the
        # double for the web client, nothing from the network.
        chrome = bin_dir / "google-chrome"
        chrome.write_text(f"""#!/bin/sh
echo "$*" >> {self.scratch / 'starts'}
exec {CHROMIUM} --no-sandbox --disable-gpu --disable-quic --disable-background-networking \\
  --disable-component-update --disable-sync --password-store=basic --no-default-browser-check \\
  --host-resolver-rules="MAP web.whatsapp.com:443 127.0.0.1:{harness.double_port}" --ignore-certificate-errors \\
  --window-position=0,0 --window-size=1280,900 "$@"
""")
        chrome.chmod(0o755)
        shutil.copy(LOGIN_SCRIPT, bin_dir / LOGIN_SCRIPT.name)
        self.env = dict(harness.env, PATH=f"{bin_dir}:/usr/bin:/bin", XDG_DATA_HOME=str(self.scratch / "data"))
        self.addCleanup(self.stop_browser)

    def stop_browser(self):
        for pid in browser_processes(self.profile):
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        poll(lambda: not _port_open(DEBUG_HOST, DEBUG_PORT), 20, "the browser to let go of its port", interval=0.2)

    def start(self, tag, number, text):
        work = self.scratch / tag
        work.mkdir()
        return subprocess.Popen([str(PROGRAM), "text", "1", number, text], cwd=work, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_two_jobs_without_a_browser_start_it_once_and_the_second_sends(self):
        # The first job finds no browser and runs the script; the second,
        # started right after, waits its turn, then finds the browser
        # starting and waits for its port.
        first = self.start("first", "9300000001", "from-first")
        time.sleep(0.05)
        second = self.start("second", "9300000002", "from-second")
        first_out, first_err = first.communicate(timeout=60)
        second_out, second_err = second.communicate(timeout=180)

        self.assertNotIn(b"success", first_out)
        first_log = (self.scratch / "first" / "errors.log").read_bytes().decode()
        self.assertIn("The browser was not running", first_log)
        self.assertEqual(second_out.decode().splitlines(), ["success"], second_err.decode())
        self.assertFalse((self.scratch / "second" / "errors.log").read_bytes(), "the second job handed over too")

        self.assertEqual(len((self.scratch / "starts").read_text().splitlines()), 1, "the browser started twice")
        self.assertEqual(len(browser_processes(self.profile)), 1)
        with urllib.request.urlopen(f"http://{DEBUG_HOST}:{DEBUG_PORT}/json/list", timeout=5) as answer:
            tabs = [tab for tab in json.load(answer) if tab.get("type") == "page"]
        self.assertEqual(len(tabs), 1, tabs)
        journal = harness.settled_journal()
        self.assertEqual([(entry["phone"], entry.get("text")) for entry in journal],
                         [("919300000002", "from-second")])


if __name__ == "__main__":
    unittest.main()
