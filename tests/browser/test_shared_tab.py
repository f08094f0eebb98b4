"""The tab the program drives is shared with the people who use the machine
and with whatever else runs there. Against the web-client double in real
Chromium: a "success" is a message that left the web client, in the chat of
its recipient, on a page the turn opened itself; a page that is no logged-in
client ends the job at once; the program finds and shows its own tab.
(Clicks the page does not act on: test_delivery_proof.py.)

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_shared_tab.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import json
import os
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness, end_with_parent, program_locators  # noqa: E402
from polling import poll  # noqa: E402
from program import BINARIES, Job  # noqa: E402
from webdriver import ChromeDriver  # noqa: E402

DEVTOOLS = "http://127.0.0.1:13373"
A, B = "9876543210", "9123456789"

# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


def tabs():
    with urllib.request.urlopen(DEVTOOLS + "/json/list", timeout=5) as answer:
        return [tab for tab in json.load(answer) if tab["type"] == "page"]


def web_client_tab():
    return next(tab for tab in tabs() if tab["url"].startswith("https://web.whatsapp.com/"))


def open_blank_tab():
    """A second tab, which the browser window then shows; its id."""
    request = urllib.request.Request(DEVTOOLS + "/json/new?about:blank", method="PUT")
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)["id"]


def devtools(path):
    urllib.request.urlopen(DEVTOOLS + path, timeout=5).read()


class SharedTabTest(unittest.TestCase):
    build = 1

    def setUp(self):
        harness.reset()
        harness.set_build(self.build)
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-shared-")
        self.work = Path(self._work.name)
        self.addCleanup(self._work.cleanup)
        self.pdf = self.file("invoice.pdf")
        self.png = self.file("photo.png")

    def file(self, name, size=1500):
        path = self.work / name
        path.write_bytes(os.urandom(size))
        return str(path)

    def job(self, *args, program=None):
        work = self.work / f"job{len(list(self.work.glob('job*')))}"
        work.mkdir()
        job = Job(harness, list(args), work, build=self.build, program=program).finish()
        self.assertEqual(job.status, 0, job.stderr)
        self.assertEqual(job.leftover_drivers, set())
        return job

    def delivered(self, phone):
        return [entry for entry in harness.settled_journal() if entry["phone"] == "91" + phone]

    def assert_error_saying(self, job, words):
        self.assertEqual(job.outcomes(), ["error"], job.lines)
        records = job.records()
        self.assertTrue(any(words in record for record in records), records)


class ItsOwnChat(SharedTabTest):
    """What a person or another program does in the tab never turns into a
    "success" for a message that did not reach its recipient."""

    # The chat's controls show this late, so that the turn is still waiting
    # for them when the person acts, however slow the machine; the program
    # waits longer for them than this.
    HELD = {"attach_clip": 40, "footer_send_button": 40}

    def navigate_when_the_chat_opens(self, phone, address):
        """Like a person at the keyboard: once the tab shows the chat with
        `phone` (its compose box), opens `address` in the same tab, through a
        WebDriver client of its own, while the turn waits for the controls
        HELD back. Returns once that client is ready, with the thread to join."""
        ready = threading.Event()
        harness.configure(phone, late=self.HELD)

        def chat_shown(session):
            return (f"phone={phone}" in session.command("GET", "/url")
                    and session.find(program_locators(self.build)["compose_box"]))

        def person():
            with ChromeDriver(preexec_fn=end_with_parent) as chromedriver:
                session = chromedriver.attach(harness.debugger_address)
                session.command("POST", "/window", {"handle": web_client_tab()["id"]})
                ready.set()
                poll(lambda: chat_shown(session), 60, "the recipient's chat to open", interval=0.05)
                session.navigate(address)
        thread = threading.Thread(target=person, daemon=True)
        thread.start()
        self.assertTrue(ready.wait(30), "the second WebDriver client did not attach")
        return thread

    def test_another_chat_opened_in_the_tab_mid_turn_is_no_delivery_to_anyone(self):
        draft = f"https://web.whatsapp.com/send?phone=91{B}&text=staff%20draft"
        for mode, args in (("text", ("text", "1", A, "for A")),
                           ("mix", ("mix", "1", A, "for A", self.pdf)),
                           ("mix_combined", ("mix_combined", "1", A, "for A", self.png))):
            with self.subTest(mode):
                harness.reset()
                harness.set_build(self.build)
                person = self.navigate_when_the_chat_opens("91" + A, draft)
                job = self.job(*args)
                person.join(30)
                self.assert_error_saying(job, "navigated by something else")
                journal = harness.settled_journal()
                self.assertEqual(journal, [], "nothing may reach A, nor B the staff's draft")


class ItsOwnChatBuild2(ItsOwnChat):
    build = 2


class PageStates(SharedTabTest):
    def test_pending_in_another_language_is_still_waited_for(self):
        harness.set_client(language="hi")
        harness.configure("91" + A, pending_seconds=8)
        harness.configure("91" + B, pending_seconds=8)
        text = self.job("text", "1", A, "namaste")
        mix = self.job("mix", "1", B, "dhanyavaad", self.pdf)
        self.assertEqual(text.outcomes() + mix.outcomes(), ["success", "success"], text.lines + mix.lines)
        self.assertEqual(harness.cut(), [])
        self.assertEqual([entry["text"] for entry in self.delivered(A)], ["namaste"])
        self.assertEqual([entry["kind"] for entry in self.delivered(B)], ["files", "text"])

    def test_a_logged_out_client_ends_the_job_at_once(self):
        harness.set_client(logged_out=True)
        why = ("The web client is not logged in: scan the QR code in the browser window with the phone; "
               "this job sends nothing more")
        text = self.job("text", "4", A, "a", B, "b", "9000000001", "c", "9000000002", "d")
        self.assertEqual(text.lines, ["Error! " + why] + ["error"] * 4)
        self.assertEqual(text.records(), ["Error - " + why])
        self.assertLess(text.seconds, 30)
        mix = self.job("mix", "3", A, "a", self.pdf, B, "b", self.pdf, "9000000001", "c", self.pdf)
        self.assertEqual(mix.lines, ["Error! " + why] + ["error"] * 3)
        self.assertEqual(mix.records(), ["Error - " + why])
        self.assertEqual(harness.journal(), [])


class ItsOwnTab(SharedTabTest):
    def setUp(self):
        super().setUp()
        self.blank = open_blank_tab()
        self.addCleanup(devtools, f"/json/close/{self.blank}")

    def test_another_tab_shown_in_the_window_does_not_stop_the_job(self):
        # The window shows the blank tab, and its title is no longer the web client's.
        text = self.job("text", "1", A, "shown")
        mix = self.job("mix", "1", B, "also shown", self.pdf)
        self.assertEqual(text.outcomes() + mix.outcomes(), ["success", "success"], text.lines + mix.lines)
        self.assertEqual([entry["kind"] for entry in self.delivered(A) + self.delivered(B)], ["text", "files", "text"])

    def test_every_triple_is_delivered_with_a_second_tab_beside_the_web_client(self):
        # Each triple attaches a session of its own, and ChromeDriver gives
        # each the tab it happens to list first.
        devtools(f"/json/activate/{web_client_tab()['id']}")
        for mode, path in (("mix", self.pdf), ("mix_combined", self.png)):
            numbers = [f"70000000{i:02d}" for i in range(10)]
            args = [x for n in numbers for x in (n, f"{mode}-{n}", path)]
            job = self.job(mode, "10", *args)
            self.assertEqual(job.lines, ["success"] * 10, job.stderr)
            harness.reset()
        numbers = [f"80000000{i:02d}" for i in range(12)]
        for first in range(0, 12, 2):
            pair = numbers[first:first + 2]
            job = self.job("mix", "2", *[x for n in pair for x in (n, f"job-{n}", self.pdf)])
            self.assertEqual(job.lines, ["success"] * 2, job.stderr)
        journal = harness.settled_journal()
        self.assertEqual(harness.cut(), [])
        self.assertEqual(sorted({entry["phone"] for entry in journal}), ["91" + n for n in numbers])
        self.assertEqual(len(journal), 24, journal)


class LocatorsBesideTheProgram(SharedTabTest):
    """A locators.json beside the executable stands in for a release when the
    web client's layout changes."""

    def program_with(self, table):
        folder = self.work / "program"
        folder.mkdir(exist_ok=True)
        program = folder / "tovikwap"
        shutil.copy2(BINARIES[1], program)
        (folder / "locators.json").write_text(table)
        return program

    def test_an_override_fits_build_1_to_the_other_layout(self):
        harness.set_build(2)
        theirs = program_locators(2)
        table = {"by_build": {"1": {name: list(theirs[name]) for name in ("message_box", "caption_box")}}}
        program = self.program_with(json.dumps(table))
        mix = self.job("mix", "1", A, "typed", self.pdf, program=program)
        combined = self.job("mix_combined", "1", B, "caption", self.png, program=program)
        self.assertEqual(mix.outcomes() + combined.outcomes(), ["success", "success"], mix.lines + combined.lines)
        self.assertEqual([entry["kind"] for entry in self.delivered(A)], ["files", "text"])
        self.assertEqual([entry["caption"] for entry in self.delivered(B)], ["caption"])

    def test_an_unusable_override_sends_nothing(self):
        program = self.program_with('{"every_build": {"send_button": ["xpath", "//button"]}}')
        job = self.job("text", "1", A, "never", program=program)
        why = (f"Cannot use the locators.json beside the program: {program.parent / 'locators.json'}: "
               "every_build.send_button: the program uses no locator of that name; nothing was sent")
        self.assertEqual(job.lines, ["Error! " + why])
        self.assertEqual(job.records(), ["Error - " + why])
        self.assertEqual(harness.journal(), [])


if __name__ == "__main__":
    unittest.main()
