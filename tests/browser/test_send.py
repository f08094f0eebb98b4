"""The real program, end to end: every mode through the web-client double in a
real Chromium, in both builds, checking what arrives, the outcome lines and
errors.log.

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_send.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import os
import sys
import tempfile
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Harness  # noqa: E402
from program import Job  # noqa: E402

A, B, C = "9876543210", "0123456789", "5555555555"

# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


class SendingTest(unittest.TestCase):
    build = 1

    def setUp(self):
        harness.reset()
        harness.set_build(self.build)
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-e2e-")
        self.work = self._work.name
        self.files = {}
        for name, size in (("report.pdf", 1500), ("photo.png", 2400)):
            path = Path(self.work) / name
            path.write_bytes(os.urandom(size))
            self.files[name] = str(path)

    def tearDown(self):
        self._work.cleanup()

    def run_job(self, *args):
        job = Job(harness, list(args), self.work, build=self.build).finish()
        self.assertEqual(job.status, 0, job.stderr)
        # Every ChromeDriver we started is gone; the browser keeps running.
        self.assertEqual(job.leftover_drivers, set())
        urllib.request.urlopen("http://127.0.0.1:13373/json/version", timeout=5).read()
        return job

    def files_of(self, delivery):
        return [(f["name"], f["size"]) for f in delivery["files"]]


class MainPaths(SendingTest):
    """Every mode's main path; the class runs once per build."""

    def test_text_with_a_rejected_number_in_the_middle(self):
        harness.configure("91" + B, invalid=True)
        job = self.run_job("text", "3", A, "Hello%0aWorld", B, "never", C, "Third")
        self.assertEqual(job.lines, ["success", f"Error - Phone number {B} is invalid", "error", "success"])
        self.assertEqual(job.records(), ["Error - Invalid Phone Number"])
        journal = harness.wait_for_journal(2)
        self.assertEqual([(d["phone"], d["kind"], d["text"]) for d in journal],
                         [("91" + A, "text", "Hello\nWorld"), ("91" + C, "text", "Third")])

    def test_file_with_two_files(self):
        job = self.run_job("file", "2", A, self.files["report.pdf"], self.files["photo.png"])
        self.assertEqual(job.lines, ["success"])
        self.assertEqual(job.log, b"")
        journal = harness.wait_for_journal(1)
        self.assertEqual(len(journal), 1)
        self.assertEqual(self.files_of(journal[0]), [("report.pdf", 1500), ("photo.png", 2400)])
        self.assertNotIn("delivered", journal[0])

    def test_file_multiple_sends_a_repeated_number_once_with_its_later_files(self):
        job = self.run_job("file_multiple", "2", A, "1", self.files["report.pdf"], A, "1", self.files["photo.png"])
        self.assertEqual(job.lines, ["success"])
        journal = harness.wait_for_journal(1)
        self.assertEqual([(d["phone"], self.files_of(d)) for d in journal], [("91" + A, [("photo.png", 2400)])])
        self.assertNotIn("delivered", journal[0])

    def test_mix_sends_two_lines_then_reports_the_missing_second_path(self):
        job = self.run_job("mix", "2", A, "Hi%0athere", self.files["report.pdf"], B, "x", self.work + "/gone.pdf")
        self.assertEqual(job.lines, ["success", "Error! Wrong filepath found!"])
        self.assertEqual(job.records(), ["Error - Wrong filepath given!"])
        journal = harness.wait_for_journal(2)
        self.assertEqual([(d["phone"], d["kind"]) for d in journal], [("91" + A, "files"), ("91" + A, "text")])
        self.assertEqual(self.files_of(journal[0]), [("report.pdf", 1500)])
        self.assertEqual(journal[1]["text"], "Hi\nthere")

    def test_mix_combined_sends_the_caption_with_the_file(self):
        job = self.run_job("mix_combined", "1", A, "Line one%0aLine two", self.files["photo.png"])
        self.assertEqual(job.lines, ["success"])
        journal = harness.wait_for_journal(1)
        self.assertEqual([(d["kind"], d["caption"]) for d in journal], [("files", "Line one\nLine two")])
        self.assertEqual(self.files_of(journal[0]), [("photo.png", 2400)])


class MainPathsBuild2(MainPaths):
    build = 2


class Failures(SendingTest):
    """One failure per routine that the page can stage in seconds."""

    def test_file_to_a_rejected_number_ends_the_run(self):
        harness.configure("91" + A, invalid=True)
        job = self.run_job("file", "1", A, self.files["report.pdf"])
        self.assertEqual(job.lines, [f"Error - Invalid phone number 91{A}", "error"])
        self.assertEqual(job.records(), ["Error - Invalid Phone Number"])

    def test_file_multiple_goes_on_after_a_rejected_number(self):
        harness.configure("91" + A, invalid=True)
        job = self.run_job("file_multiple", "2", A, "1", self.files["report.pdf"], B, "1", self.files["photo.png"])
        self.assertEqual(job.lines, ["Error - Invalid Phone Number", "error", "success"])
        self.assertEqual([d["phone"] for d in harness.wait_for_journal(1)], ["91" + B])

    def test_mix_whose_message_box_never_shows_is_an_error(self):
        harness.configure("91" + A, never=["message_box"])
        job = self.run_job("mix", "1", A, "Hi", self.files["report.pdf"])
        # The fixed line speaks of a file; the description says what went.
        why = ("Timed out after 10 seconds waiting for the element located by xpath "
               "//div[contains(@title, 'Type a message') and contains(@data-tab, '10')] to be present; "
               "the file was sent; the message was not")
        self.assertEqual(job.lines, [
            "Some error occured while sending a file! Either internet issue or wrong Whatsapp Number!", why, "error"])
        # The failure's own description follows the fixed record, for support to read.
        self.assertEqual(job.records(), [
            f"Error - Some error occured while sending a file! Either internet issue or wrong Whatsapp Number : {A} !",
            "Error - " + why])
        self.assertEqual([d["kind"] for d in harness.settled_journal()], ["files"])

    def test_mix_combined_whose_caption_box_never_shows_sends_nothing(self):
        harness.configure("91" + A, never=["caption_box"])
        job = self.run_job("mix_combined", "1", A, "Cap", self.files["photo.png"])
        self.assertEqual(job.lines, [f"Check if 91{A} is a valid Whatsapp Number or not!", "error"])
        records = job.records()
        self.assertEqual(records[0], f"Error - Some error occured while sending a file! Either internet issue or "
                                     f"wrong Whatsapp number : 91{A} !")
        self.assertEqual(len(records), 2, records)
        self.assertTrue(records[1].startswith("Error - Timed out after 10 seconds waiting for the element located by "
                                              "xpath //div[contains(@data-testid, 'drawer-middle')]"), records)
        self.assertEqual(harness.journal(), [])


if __name__ == "__main__":
    unittest.main()
