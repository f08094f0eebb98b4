"""Delivery integrity of the real program against the web-client double: a
"success" stands for a message or file that left the client, to the
recipient it was meant for, also when jobs overlap or the driver dies.

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_integrity.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import os
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness  # noqa: E402
from polling import poll  # noqa: E402
from program import Job, chromedrivers  # noqa: E402

# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


class IntegrityTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-integrity-")
        self.work = Path(self._work.name)

    def tearDown(self):
        self._work.cleanup()

    def start(self, *args, prefix=()):
        job_dir = self.work / f"job{len(list(self.work.iterdir()))}"
        job_dir.mkdir()
        return Job(harness, list(args), job_dir, prefix=prefix)

    def file(self, name, size=1200):
        path = self.work / name
        path.write_bytes(os.urandom(size))
        return str(path)

    def assert_every_success_delivered(self, job, recipients, journal):
        """recipients: one (full number, [expected journal items]) per outcome
        line; an item is ("text", text) or ("files", file name)."""
        outcomes = [line for line in job.lines if line in ("success", "error")]
        self.assertEqual(len(outcomes), len(recipients), job.lines)
        for outcome, (phone, items) in zip(outcomes, recipients):
            if outcome != "success":
                continue
            for kind, content in items:
                found = [entry for entry in journal if entry["phone"] == phone and entry["kind"] == kind and (
                    entry.get("text") == content if kind == "text" else
                    [f["name"] for f in entry["files"]] == [content])]
                self.assertEqual(len(found), 1, f"{phone} {kind} {content!r}: {found} in {journal}")
                self.assertNotIn("delivered", found[0], f"reported success but cut: {found[0]}")


class ConcurrentJobs(IntegrityTest):
    def test_two_text_jobs_at_once_each_deliver_to_their_own_recipients(self):
        first = [f"90000000{i:02d}" for i in range(3)]
        second = [f"80000000{i:02d}" for i in range(3)]
        args_of = lambda numbers, tag: [x for n in numbers for x in (n, f"{tag}-{n}")]  # noqa: E731
        jobs = [self.start("text", "3", *args_of(first, "first")), self.start("text", "3", *args_of(second, "second"))]
        done = [job.finish() for job in jobs]
        journal = harness.settled_journal()
        for job, numbers, tag in zip(done, (first, second), ("first", "second")):
            self.assertEqual(job.lines, ["success"] * 3, job.stderr)
            self.assert_every_success_delivered(job, [("91" + n, [("text", f"{tag}-{n}")]) for n in numbers], journal)
        self.assertEqual(len(journal), 6, journal)

    def test_a_text_job_and_a_mix_job_at_once(self):
        texts = ["7000000001", "7000000002"]
        mixes = ["6000000001", "6000000002"]
        mix_args = []
        for n in mixes:
            mix_args += [n, f"mix-{n}", self.file(f"m{n}.pdf")]
        jobs = [self.start("mix", "2", *mix_args),
                self.start("text", "2", texts[0], f"text-{texts[0]}", texts[1], f"text-{texts[1]}")]
        mix_job, text_job = [job.finish() for job in jobs]
        journal = harness.settled_journal()
        self.assertEqual(text_job.lines, ["success"] * 2, text_job.stderr)
        self.assertEqual(mix_job.lines, ["success"] * 2, mix_job.stderr)
        self.assert_every_success_delivered(text_job, [("91" + n, [("text", f"text-{n}")]) for n in texts], journal)
        self.assert_every_success_delivered(
            mix_job, [("91" + n, [("files", f"m{n}.pdf"), ("text", f"mix-{n}")]) for n in mixes], journal)
        self.assertEqual(len(journal), 6, journal)


LOCK_NAME = "@tovikwap-13373"


def abstract_names():
    """The abstract Unix socket names of this network namespace."""
    names = set()
    for line in Path("/proc/net/unix").read_text().splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8 and fields[7].startswith("@"):
            names.add(fields[7])
    return names


class LockFilesRemovedOrReplaced(IntegrityTest):
    def test_no_file_removal_lets_a_second_job_in(self):
        # A holds the lock; B waits in line; a cleaner removes every file of
        # ours in /tmp and plants one where the lock file used to be. When A
        # ends, B and C, started then, must still take turns.
        a = self.start("text", "1", "9100000001", "from-a")
        poll(lambda: LOCK_NAME in abstract_names(), 20, "A to take the lock", interval=0.05)
        b = self.start("text", "1", "9100000002", "from-b")
        poll(lambda: f"{LOCK_NAME}.waiting.{b.proc.pid}" in abstract_names(), 20, "B to wait in line",
             interval=0.05)
        for stale in Path(tempfile.gettempdir()).glob("tovikwap-13373*"):
            if stale.is_file():
                stale.unlink()
        Path(tempfile.gettempdir(), "tovikwap-13373.lock").write_text("")
        a.finish()
        a_ended = time.monotonic()
        c = self.start("text", "1", "9100000003", "from-c")
        b.finish()
        c.finish()
        journal = harness.settled_journal()
        for job, phone, text in ((a, "919100000001", "from-a"), (b, "919100000002", "from-b"),
                                 (c, "919100000003", "from-c")):
            self.assertEqual(job.lines, ["success"], job.stderr)
            self.assert_every_success_delivered(job, [(phone, [("text", text)])], journal)
        self.assertEqual(len(journal), 3, journal)
        # One after the other: each text turn takes the probe, the pause and the
        # message's pending time of the double (over 6 s).
        last_end = max(b.started + b.seconds, c.started + c.seconds)
        self.assertGreater(last_end - a_ended, 12, "B and C drove the browser at once")


class BackToBack(IntegrityTest):
    def test_a_mix_job_then_another_job_at_once_cuts_nothing(self):
        mixes = ["5000000001", "5000000002", "5000000003"]
        mix_args = []
        for n in mixes:
            mix_args += [n, f"mix-{n}", self.file(f"b{n}.pdf")]
        mix_job = self.start("mix", "3", *mix_args).finish()
        text_job = self.start("text", "1", "4000000001", "after").finish()
        journal = harness.settled_journal()
        self.assertEqual(harness.cut(), [])
        self.assertEqual(mix_job.lines, ["success"] * 3, mix_job.stderr)
        self.assert_every_success_delivered(
            mix_job, [("91" + n, [("files", f"b{n}.pdf"), ("text", f"mix-{n}")]) for n in mixes], journal)
        self.assert_every_success_delivered(text_job, [("914000000001", [("text", "after")])], journal)


class Faults(IntegrityTest):
    def test_chromedriver_killed_during_an_upload_is_an_error(self):
        phone = "3000000001"
        harness.configure("91" + phone, upload_seconds=30)
        job = self.start("file", "1", phone, self.file("slow.pdf", 4000))
        poll(harness.outstanding, 30, "the upload to start")
        self.assertEqual(harness.outstanding(), 1, "the upload did not start")
        pids = chromedrivers(job.tag)
        self.assertTrue(pids, "no ChromeDriver serves the job")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        job.finish(timeout=120)
        self.assertEqual(job.lines[-1:], ["error"], job.lines)
        self.assertNotIn("success", job.lines)

    def test_empty_text_is_an_error_and_sends_nothing(self):
        job = self.start("text", "2", "2000000001", "", "2000000002", "filled").finish()
        self.assertEqual([line for line in job.lines if line in ("success", "error")], ["error", "success"], job.lines)
        journal = harness.settled_journal()
        self.assertEqual([(e["phone"], e.get("text")) for e in journal], [("912000000002", "filled")])

    def test_mix_message_with_a_raw_line_break_and_a_key_code_stays_one_message(self):
        phone = "1000000001"
        job = self.start("mix", "1", phone, "one\ntwo\ue007three", self.file("k.pdf")).finish()
        journal = harness.settled_journal()
        texts = [e["text"] for e in journal if e["kind"] == "text"]
        self.assertLessEqual(len(texts), 1, texts)
        self.assertEqual(harness.cut(), [])
        if job.lines[-1:] == ["success"]:
            self.assertEqual(len(texts), 1, journal)
            self.assertTrue(texts[0].startswith("one\ntwo") and texts[0].endswith("three"), texts)
            self.assertNotIn("\ue007", texts[0])
        else:
            self.assertEqual(texts, [])

    def test_a_path_holding_a_line_break_is_refused(self):
        first, second = self.file("first.pdf"), self.file("second.pdf")
        job = self.start("file", "1", "1000000002", first + "\n" + second).finish()
        self.assertNotIn("success", job.lines)
        self.assertIn("Error! Wrong filepath found!", job.lines)
        self.assertEqual(harness.settled_journal(), [])

    def test_a_browser_the_process_listing_cannot_see_still_serves(self):
        # A PID namespace of its own: the browser's process is out of sight,
        # while it answers on the debugging port. No hand-off; every triple
        # is sent.
        numbers = ["1000000006", "1000000007"]
        args = []
        for n in numbers:
            args += [n, f"unseen-{n}", self.file(f"u{n}.pdf")]
        job = self.start("mix", "2", *args, prefix=("unshare", "-p", "-f", "--mount-proc")).finish()
        self.assertEqual(job.lines, ["success"] * 2, job.stderr)
        journal = harness.settled_journal()
        self.assert_every_success_delivered(
            job, [("91" + n, [("files", f"u{n}.pdf"), ("text", f"unseen-{n}")]) for n in numbers], journal)

    def test_a_browser_process_whose_port_never_opens_is_waited_for_a_minute(self):
        # A network namespace of its own: nothing listens on its 127.0.0.1,
        # while the browser process (and its command line) stays visible, as
        # for a browser that is starting. It is given a minute, then every
        # recipient fails with what to do.
        numbers = ["1000000003", "1000000004", "1000000005"]
        job = self.start("text", "3", *[x for n in numbers for x in (n, "hi")],
                         prefix=("unshare", "-n", "sh", "-c", 'ip link set lo up; exec "$0" "$@"')).finish(180)
        self.assertGreater(job.seconds, 60, job.lines)
        self.assertLess(job.seconds, 75, job.lines)
        self.assertEqual(job.lines[1:], ["error"] * 3, job.stderr)
        self.assertTrue(job.lines[0].startswith("Error! Nothing listens on 127.0.0.1:13373. Fix: run the login script"),
                        job.lines)
        self.assertEqual(harness.journal(), [])


if __name__ == "__main__":
    unittest.main()
