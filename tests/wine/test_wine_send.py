"""The Windows program under Wine, end to end: the jobs of
tests/browser/test_send.py, in both builds, through the web-client double in
the harness's Linux Chromium, with Windows paths on the command line.

Wine cannot show the program the Linux browser, so the run gets the Windows
side of it from stand-ins (stand_ins.py): the listing tool shows Chrome with
the debugging-port marker, a Wine window carries the browser's title, and the
driver cache holds a ChromeDriver that Wine can start.

Run from the repository root:
    /usr/bin/python3 -m unittest -v tests/wine/test_wine_send.py
The program comes from TOVIKWAP_WIN_BUILD_DIR (default build-win/), the
stand-ins from TOVIKWAP_WINE_HELPERS (default build-win-tests/tests/wine/).
"""

import contextlib
import json
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "browser"))
import stand_ins  # noqa: E402
import test_send as send  # noqa: E402
from wine import Prefix  # noqa: E402

# The console's code page for a program whose output goes to a pipe.
ANSI = "cp1252"
WINDOWS_PATH = re.compile(r"[A-Z]:\\[^/\n]+")

prefix = None
listing = None
_module_stack = contextlib.ExitStack()


def setUpModule():
    global prefix, listing
    _module_stack.enter_context(send.harness)
    try:
        prefix = _module_stack.enter_context(Prefix.fresh())
        prefix.boot(send.harness.display)
        prefix.install_listing_tool(stand_ins.HELPERS / "wmic_stand_in.exe")
        listing = prefix.path / "listing"
        stand_ins.write_listing(listing, [stand_ins.BROWSER_COMMAND_LINE])
        _module_stack.enter_context(stand_ins.browser_window(prefix, send.harness.display))
    except BaseException:
        _module_stack.close()
        raise


def tearDownModule():
    _module_stack.close()


class WineJob(send.Job):
    """One run of the Windows program under Wine in a fresh working
    directory; `typed` holds what it typed into the page's file inputs."""

    def __init__(self, build, args, work):
        self.work = work
        journal = Path(work) / ".tovikwap" / "typed-paths"
        stand_ins.prepare_driver_cache(prefix, journal)
        tag = f"TOVIKWAP_E2E_RUN={uuid.uuid4()}"
        env = prefix.env(send.harness.env, **{stand_ins.LISTING_VARIABLE: prefix.windows_path(listing)})
        env[tag.split("=")[0]] = tag.split("=")[1]
        done = subprocess.run(prefix.command(stand_ins.EXECUTABLES[build], *args), cwd=work, env=env,
                              capture_output=True, timeout=600)
        self.status = done.returncode
        out = done.stdout.decode(ANSI)
        # Lines end in CR LF; a bare LF stays inside a line and shows.
        self.lines = out[:-2].split("\r\n") if out.endswith("\r\n") else out.split("\r\n") if out else []
        self.stderr = done.stderr.decode(ANSI)
        self.leftover_drivers = stand_ins.drivers_left(tag)
        stand_ins.end(self.leftover_drivers)
        self.log = (Path(work) / "errors.log").read_bytes()
        self.typed = [json.loads(line)["typed"] for line in journal.read_text().splitlines()] \
            if journal.exists() else []
        requests = stand_ins.requests_file(journal)
        self.requests = [json.loads(line) for line in requests.read_text().splitlines()] \
            if requests.exists() else []


class OnWine:
    """Runs the jobs of test_send's classes with the Windows program, the
    paths of their files in Windows form."""

    def windows_arg(self, arg):
        return prefix.windows_path(arg) if arg == self.work or arg.startswith(self.work + "/") else arg

    def run_job(self, *args):
        job = WineJob(self.build, [self.windows_arg(arg) for arg in args], self.work)
        self.assertEqual(job.status, 0, job.stderr)
        # Every ChromeDriver it started is gone; the browser keeps running.
        self.assertEqual(job.leftover_drivers, set())
        # One connection carried every request of the job to ChromeDriver.
        self.assertLessEqual(len({request["connection"] for request in job.requests}), 1, job.requests)
        urllib.request.urlopen("http://127.0.0.1:13373/json/version", timeout=5).read()
        # The browser is handed Windows paths only.
        for typed in job.typed:
            for path in typed.split("\n"):
                self.assertRegex(path, WINDOWS_PATH)
        return job


class MainPaths(OnWine, send.MainPaths):
    pass


class MainPathsBuild2(OnWine, send.MainPathsBuild2):
    pass


class Failures(OnWine, send.Failures):
    pass


class WindowsPaths(OnWine, send.SendingTest):
    def test_forward_slashes_reach_the_browser_as_backslashes(self):
        report, photo = (prefix.windows_path(self.files[name]) for name in ("report.pdf", "photo.png"))
        job = self.run_job("file", "2", send.A, report.replace("\\", "/"), photo)
        self.assertEqual(job.lines, ["success"])
        self.assertEqual(job.typed, [report + "\n" + photo])
        journal = send.harness.wait_for_journal(1)
        self.assertEqual(self.files_of(journal[0]), [("report.pdf", 1500), ("photo.png", 2400)])


class LongPaths(OnWine, send.SendingTest):
    def test_a_path_beyond_259_characters_refuses_its_own_recipient(self):
        # Chrome on Windows opens no file whose path has more than 259
        # characters: the group that names one gets its "error" with the
        # reason; the groups before and after it are sent.
        folder = Path(self.work)
        while len(prefix.windows_path(folder)) < 300:
            folder = folder / ("long-folder-name-" + "x" * 30)
        folder.mkdir(parents=True)
        (folder / "deep.pdf").write_bytes(b"%PDF-1.4\n")
        deep = prefix.windows_path(folder / "deep.pdf")
        job = self.run_job("file_multiple", "3", send.A, "1", self.files["report.pdf"],
                           send.B, "1", str(folder / "deep.pdf"), send.C, "1", self.files["photo.png"])
        refusal = (f"Cannot send {deep}: the path has {len(deep)} characters; Chrome on Windows opens no file whose "
                   "path has more than 259; nothing was sent")
        self.assertEqual(job.lines, ["success", "Error! " + refusal, "error", "success"])
        self.assertEqual(job.records(), ["Error - " + refusal])
        journal = send.harness.wait_for_journal(2)
        self.assertEqual([(d["phone"], self.files_of(d)) for d in journal],
                         [("91" + send.A, [("report.pdf", 1500)]), ("91" + send.C, [("photo.png", 2400)])])


class Check(unittest.TestCase):
    """`check` with the stand-ins, the harness's browser and a login script in
    the working directory: every line is ok and the status 0."""

    def test_every_requirement_met(self):
        with tempfile.TemporaryDirectory(prefix="tovikwap-check-") as work:
            stand_ins.prepare_driver_cache(prefix, Path(work) / ".tovikwap" / "typed-paths")
            (Path(work) / "TovikWap.cmd").write_bytes(b"@echo off\r\nexit /b 1\r\n")
            env = prefix.env(send.harness.env, **{stand_ins.LISTING_VARIABLE: prefix.windows_path(listing)})
            done = subprocess.run(prefix.command(stand_ins.EXECUTABLES[1], "check"), cwd=work, env=env,
                                  capture_output=True, timeout=300)
            out = done.stdout.decode(ANSI)
            lines = out.splitlines()
            self.assertEqual(len(lines), 13, out)
            self.assertEqual([line for line in lines if not line.startswith("ok   ")], [], out)
            self.assertEqual(done.returncode, 0)
            self.assertTrue(lines[10].endswith("\\TovikWap.cmd"), out)
            self.assertEqual(lines[6], "ok   web client page: the logged-in web client (its chat list shows)", out)
            self.assertRegex(lines[7], r"^ok   locator expressions: the browser compiles all \d+ locators$", out)
            self.assertEqual((Path(work) / "errors.log").read_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
