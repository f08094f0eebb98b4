"""Each outcome is read from the recipient's own conversation. Against the
web-client double in real Chromium, for the ways a real page behaves under
load (a click it ignores and then re-renders its controls, history with an
older message still pending and an earlier message of the same text, a page
that acts or clears seconds late, a box replaced right after typing): no
"success" without the delivery, no "error" for a delivered piece, nothing
sent twice.

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_delivery_proof.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Harness  # noqa: E402
from program import Job  # noqa: E402

# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


def behaviours(text):
    """How the page behaves for a recipient, and whether what is sent to it
    gets there. `text` is what the recipient is sent, which its history
    carries already."""
    return [
        ("a click the page ignores, then re-renders its controls", {"ignores_send": True, "rerenders": 1}, False),
        ("history: an older message still pending and one of the same text",
         {"history": [{"text": text, "out": True}, {"text": "sent while offline", "out": True, "pending": True}]},
         True),
        ("the page acts 12 s after the click", {"act_seconds": 12}, True),
        ("the box or preview clears 9 s after the click", {"clear_seconds": 9}, True),
        ("the box replaced right after typing", {"replaces_box": True}, True),
    ]


class ProofTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-proof-")
        self.work = Path(self._work.name)
        self.addCleanup(self._work.cleanup)

    def file(self, name, size=1800):
        path = self.work / name
        path.write_bytes(os.urandom(size))
        return str(path)

    def job(self, *args, build=1):
        work = self.work / f"job{len(list(self.work.glob('job*')))}"
        work.mkdir()
        job = Job(harness, list(args), work, build=build).finish()
        self.assertEqual(job.status, 0, job.stderr)
        self.assertEqual(job.leftover_drivers, set())
        return job

    def delivered(self, journal, phone):
        """What reached the number, in the journal's words."""
        got = []
        for entry in journal:
            if entry["phone"] != "91" + phone:
                continue
            if entry["kind"] == "text":
                got.append(("text", entry["text"]))
            else:
                got.append(("files", tuple(f["name"] for f in entry["files"]), entry["caption"]))
        return got

    def check(self, job, cases, journal):
        """`cases`: (phone, behaviour's name, delivered, what reaches it when delivered)."""
        self.assertEqual(harness.cut(), [], job.lines)
        self.assertEqual(job.outcomes(), ["success" if ok else "error" for _, _, ok, _ in cases],
                         f"{job.lines}\n{job.records()}")
        for phone, name, ok, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.delivered(journal, phone), expected if ok else [], name)
        failed = [name for _, name, ok, _ in cases if not ok]
        if failed:
            self.assertTrue(any(record.endswith("nothing was sent") for record in job.records()), job.records())


class PageBehaviours(ProofTest):
    """Every mode under every behaviour: a job per mode whose recipients each
    meet one behaviour. The builds differ only in the boxes of mix and
    mix_combined, which run in both."""

    MODES = ("text", "file", "file_multiple", "mix", "mix_combined")

    def numbers(self, mode, build, text):
        cases = []
        for i, (name, settings, ok) in enumerate(behaviours(text)):
            phone = f"7{build}{self.MODES.index(mode)}00000{i:02d}"
            harness.configure("91" + phone, **settings)
            cases.append((phone, name, ok))
        return cases

    def test_text(self):
        text = "Your order shipped"
        cases = self.numbers("text", 1, text)
        job = self.job("text", str(len(cases)), *[x for phone, _, _ in cases for x in (phone, "Your%20order%20shipped")])
        self.check(job, [(p, n, ok, [("text", text)]) for p, n, ok in cases], harness.settled_journal())

    def test_file(self):
        pdf = self.file("invoice.pdf")
        cases = self.numbers("file", 1, "An earlier note")
        for phone, name, ok in cases:
            job = self.job("file", "1", phone, pdf)
            self.check(job, [(phone, name, ok, [("files", ("invoice.pdf",), "")])], harness.settled_journal())

    def test_file_multiple(self):
        pdf, png = self.file("prices.pdf"), self.file("shelf.png")
        cases = self.numbers("file_multiple", 1, "An earlier note")
        job = self.job("file_multiple", str(len(cases)), *[x for phone, _, _ in cases for x in (phone, "2", pdf, png)])
        self.check(job, [(p, n, ok, [("files", ("prices.pdf", "shelf.png"), "")]) for p, n, ok in cases],
                   harness.settled_journal())

    def mixed(self, mode, build):
        harness.set_build(build)
        message = "Invoice attached\nThank you"
        path = self.file("invoice.pdf") if mode == "mix" else self.file("product.png")
        name = Path(path).name
        cases = self.numbers(mode, build, message)
        args = [x for phone, _, _ in cases for x in (phone, "Invoice attached%0aThank you", path)]
        job = self.job(mode, str(len(cases)), *args, build=build)
        if mode == "mix":
            expected = [("files", (name,), ""), ("text", message)]
        else:
            expected = [("files", (name,), message)]
        self.check(job, [(p, n, ok, expected) for p, n, ok in cases], harness.settled_journal())

    def test_mix(self):
        for build in (1, 2):
            with self.subTest(build=build):
                harness.reset()
                self.mixed("mix", build)

    def test_mix_combined(self):
        for build in (1, 2):
            with self.subTest(build=build):
                harness.reset()
                self.mixed("mix_combined", build)


class WhatATextNeeds(ProofTest):
    """A text needs the chat's send button and nothing of a build's own: each
    build sends it on the other build's page, and on a chat that opens 20 s
    after the page."""

    def test_each_build_on_the_other_builds_page(self):
        for build, page in ((1, 2), (2, 1)):
            with self.subTest(build=build, page=page):
                harness.reset()
                harness.set_build(page)
                job = self.job("text", "1", "7300000001", "crossed", build=build)
                self.check(job, [("7300000001", "crossed", True, [("text", "crossed")])], harness.settled_journal())

    def test_a_chat_that_opens_20_seconds_after_the_page(self):
        harness.configure("917300000002", open_seconds=20)
        harness.configure("917300000003", open_seconds=20)
        text = self.job("text", "1", "7300000002", "slow")
        mix = self.job("mix", "1", "7300000003", "slow too", self.file("late.pdf"))
        journal = harness.settled_journal()
        self.check(text, [("7300000002", "text", True, [("text", "slow")])], journal)
        self.check(mix, [("7300000003", "mix", True, [("files", ("late.pdf",), ""), ("text", "slow too")])], journal)


if __name__ == "__main__":
    unittest.main()
