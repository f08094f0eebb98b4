"""The web client's tab crashes or is closed, the browser is killed and comes
back, its renderer hangs, the program itself is killed: against the double in
real Chromium, the job goes on where it can, nothing is sent twice, no
"success" is given without the delivery, and a job started again with its
journal sends only what had not gone.

Run from the repository root: /usr/bin/python3 -m unittest -v tests/browser/test_faults.py
The binaries come from TOVIKWAP_BUILD_DIR (default: build/).
"""

import http.client
import json
import os
import signal
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness, end_with_parent  # noqa: E402
from polling import PollTimeout, poll  # noqa: E402
from program import Job  # noqa: E402
from webdriver import ChromeDriver, WebDriverError  # noqa: E402

DEVTOOLS = "http://127.0.0.1:13373"

# One browser for all of the module's cases.
harness = Harness(build=1)
setUpModule, tearDownModule = harness.start, harness.stop


def tabs():
    with urllib.request.urlopen(DEVTOOLS + "/json/list", timeout=5) as answer:
        return [tab for tab in json.load(answer) if tab["type"] == "page"]


def web_client_tabs():
    return [tab for tab in tabs() if tab["url"].startswith("https://web.whatsapp.com/")]


# A chat's send button held back this long: a fault that comes a moment after
# the chat opens comes before the send click, at any load of the machine.
HELD = {"footer_send_button": 8}


def chat_shown(phone):
    try:
        return any(f"phone=91{phone}" in tab["url"] for tab in tabs())
    except (OSError, http.client.HTTPException):
        return False  # the browser between two of its states


def devtools(path, method="GET"):
    request = urllib.request.Request(DEVTOOLS + path, method=method)
    with urllib.request.urlopen(request, timeout=5) as answer:
        return answer.read()


class Person:
    """Someone, or something, at the browser: a ChromeDriver of its own that
    crashes the web client's page as a renderer that dies would."""

    def __init__(self):
        self.driver = ChromeDriver(preexec_fn=end_with_parent)

    def crash_web_client(self):
        # A session of its own each time: once a session's tab crashed, its
        # DevTools commands go to that tab whatever tab it drives then.
        session = self.driver.attach(harness.debugger_address)
        try:
            for tab in web_client_tabs():
                try:
                    session.command("POST", "/window", {"handle": tab["id"]})
                    session.command("POST", "/goog/cdp/execute", {"cmd": "Page.crash", "params": {}})
                except WebDriverError:
                    pass  # the crash answers "tab crashed"; a crashed tab answers so too
        finally:
            try:
                session.delete()
            except (WebDriverError, OSError):
                pass

    def close(self):
        self.driver.close()


def when(condition, act, limit=120):
    """Runs `act` in a thread of its own once `condition` holds."""
    def watch():
        try:
            poll(condition, limit, "the moment of the fault", interval=0.02)
        except PollTimeout:
            return
        act()
    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


class FaultTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        # One tab of the web client, as the login script leaves it.
        for tab in web_client_tabs()[1:]:
            devtools(f"/json/close/{tab['id']}")
        self._work = tempfile.TemporaryDirectory(prefix="tovikwap-faults-")
        self.work = Path(self._work.name)
        self.addCleanup(self._work.cleanup)
        self.person = Person()
        self.addCleanup(self.person.close)

    def start(self, *args, env=None):
        work = self.work / f"job{len(list(self.work.glob('job*')))}"
        work.mkdir()
        return Job(harness, list(args), work, env=env)

    def run_job(self, *args, env=None, timeout=600):
        job = self.start(*args, env=env).finish(timeout)
        self.assertEqual(job.status, 0, job.stderr)
        self.assertEqual(job.leftover_drivers, set())
        return job

    def file(self, name):
        path = self.work / name
        path.write_bytes(os.urandom(1500))
        return str(path)

    def deliveries(self, phone):
        return [e for e in harness.journal() if e["phone"] == "91" + phone and e.get("delivered") is not False]

    def assert_truthful(self, job, phones, pieces=1):
        """Every "success" delivered, nothing twice; every "error" that may
        have gone says so."""
        outcomes = job.outcomes()
        self.assertEqual(len(outcomes), len(phones), job.lines)
        for phone, outcome in zip(phones, outcomes):
            got = self.deliveries(phone)
            self.assertLessEqual(len(got), pieces, f"{phone} got {got}")
            if outcome == "success":
                self.assertEqual(len(got), pieces, f"{phone}: success without its delivery")


class TabFaults(FaultTest):
    def test_a_crash_before_the_send_click_is_sent_once_in_a_new_tab(self):
        phones = ["6100000001", "6100000002", "6100000003"]
        # Its send button shows late, so the crash comes before the click
        # however slow the machine.
        harness.configure("91" + phones[1], late=HELD)
        when(lambda: chat_shown(phones[1]), lambda: (time.sleep(0.3), self.person.crash_web_client()))
        job = self.run_job("text", "3", *[x for p in phones for x in (p, f"hello%20{p}")])
        # A crashed page neither delivers nor cuts what it held.
        journal = harness.journal()
        self.assertEqual(job.outcomes(), ["success"] * 3, f"{job.lines}\n{job.records()}")
        self.assertEqual(sorted(e["phone"] for e in journal), ["91" + p for p in phones])
        # The crashed tab went once a new one took its place.
        self.assertEqual(len(web_client_tabs()), 1, tabs())

    def test_a_crash_while_pending_is_never_sent_again(self):
        phones = ["6200000001", "6200000002", "6200000003"]
        harness.configure("91" + phones[0], pending_seconds=4)
        when(lambda: harness.outstanding() > 0, self.person.crash_web_client)
        job = self.run_job("text", "3", *[x for p in phones for x in (p, "pending")])
        self.assert_truthful(job, phones)
        # The crashed page never delivered it: not known, and said so.
        self.assertEqual(job.outcomes(), ["error", "success", "success"], job.lines)
        self.assertTrue(any(f"not known whether the message to 91{phones[0]} was sent: check the chat before "
                            "sending it again" in r for r in job.records()), job.records())

    def test_a_crash_in_a_mix_turn_at_random_moments_sends_nothing_twice(self):
        phones = [f"63000000{i:02d}" for i in range(4)]
        pdf = self.file("m.pdf")
        for phone in phones:
            harness.configure("91" + phone, pending_seconds=0.5, upload_seconds=0.5)
        # Each chat's page crashes once, a little later in each.
        crashed = set()

        def crash_when_shown():
            for i, phone in enumerate(phones):
                if phone not in crashed and chat_shown(phone):
                    crashed.add(phone)
                    time.sleep(0.5 + 1.5 * i)
                    self.person.crash_web_client()
            return len(crashed) == len(phones)
        when(crash_when_shown, lambda: None, limit=300)
        job = self.run_job("mix", str(len(phones)), *[x for p in phones for x in (p, f"m{p}", pdf)])
        self.assert_truthful(job, phones, pieces=2)

    def test_a_closed_tab_is_replaced_and_the_users_tab_left_alone(self):
        blank = json.loads(devtools("/json/new?about:blank", method="PUT"))["id"]
        self.addCleanup(lambda: devtools(f"/json/close/{blank}"))
        phones = ["6400000001", "6400000002"]
        harness.configure("91" + phones[0], late=HELD)
        when(lambda: chat_shown(phones[0]),
             lambda: (time.sleep(0.3), [devtools(f"/json/close/{t['id']}") for t in web_client_tabs()]))
        job = self.run_job("text", "2", *[x for p in phones for x in (p, "after%20close")])
        self.assertEqual(job.outcomes(), ["success", "success"], f"{job.lines}\n{job.records()}")
        self.assert_truthful(job, phones)
        self.assertIn(blank, [t["id"] for t in tabs()])
        self.assertEqual([t["url"] for t in tabs() if t["id"] == blank], ["about:blank"])

    def test_a_call_without_a_web_client_tab_opens_one(self):
        blank = json.loads(devtools("/json/new?about:blank", method="PUT"))["id"]
        self.addCleanup(lambda: devtools(f"/json/close/{blank}"))
        for tab in web_client_tabs():
            devtools(f"/json/close/{tab['id']}")
        job = self.run_job("text", "1", "6500000001", "opened")
        self.assertEqual(job.outcomes(), ["success"], f"{job.lines}\n{job.records()}")
        self.assertEqual(len(web_client_tabs()), 1, tabs())
        self.assertEqual([t["url"] for t in tabs() if t["id"] == blank], ["about:blank"])

    def test_a_crash_at_every_recipient_ends_the_job(self):
        phones = [f"66000000{i:02d}" for i in range(5)]
        stop = threading.Event()

        def crash_every_chat():
            while not stop.is_set():
                try:
                    # This job's chats only: a tab another test left on its
                    # chat is no recipient of this one.
                    if any(f"phone=91{p}" in t["url"] for t in web_client_tabs() for p in phones):
                        self.person.crash_web_client()
                except Exception as e:  # noqa: BLE001 - a tab that went between two looks
                    print(f"crash loop: {e!r}", file=sys.stderr)
                time.sleep(0.05)
        threading.Thread(target=crash_every_chat, daemon=True).start()
        self.addCleanup(stop.set)
        job = self.run_job("text", "5", *[x for p in phones for x in (p, "loop")])
        stop.set()
        self.assertEqual(job.outcomes(), ["error"] * 5, job.lines)
        self.assertTrue(any("for 3 recipients in a row" in r for r in job.records()), job.records())
        self.assertEqual(harness.journal(), [])
        self.assertLess(job.seconds, 120)


class BrowserFaults(FaultTest):
    def test_a_browser_killed_and_started_again_is_attached_again(self):
        phones = ["6700000001", "6700000002", "6700000003"]
        harness.configure("91" + phones[0], pending_seconds=3)
        job = self.start("text", "3", *[x for p in phones for x in (p, "restarted")])
        # From this thread: the browser ends with the thread that starts it.
        poll(lambda: harness.outstanding() > 0, 60, "the first message to be pending", interval=0.02)
        harness.kill_browser()
        time.sleep(2)
        harness.start_browser()
        job.finish()
        self.assert_truthful(job, phones)
        # The first was cut with its page: not known, and never sent again.
        self.assertEqual(job.outcomes(), ["error", "success", "success"], f"{job.lines}\n{job.records()}")
        self.assertTrue(any("not known whether the message to 916700000001" in r for r in job.records()),
                        job.records())

    def test_a_hung_renderer_costs_one_wait_then_the_rest_fail(self):
        phones = ["6800000001", "6800000002", "6800000003"]
        harness.configure("91" + phones[0], late=HELD)
        stopped = []

        def hang():
            time.sleep(0.3)
            for pid in harness.renderers():
                try:
                    os.kill(pid, signal.SIGSTOP)
                    stopped.append(pid)
                except ProcessLookupError:
                    pass

        def resume():
            for pid in stopped:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        self.addCleanup(resume)
        when(lambda: chat_shown(phones[0]), hang)
        job = self.run_job("text", "3", *[x for p in phones for x in (p, "hung")], timeout=300)
        resume()
        self.assertEqual(job.outcomes(), ["error"] * 3, job.lines)
        self.assertLess(job.seconds, 100, job.lines)
        self.assertTrue(any("stopped answering earlier in this job" in line for line in job.lines), job.lines)


class Journal(FaultTest):
    def test_a_killed_job_started_again_sends_only_what_had_not_gone(self):
        phones = ["6900000001", "6900000002", "6900000003"]
        harness.configure("91" + phones[1], pending_seconds=3)
        journal = self.work / "journal.jsonl"
        env = {"TOVIKWAP_JOURNAL": str(journal)}
        args = ["text", "3", *[x for p in phones for x in (p, "once%20only")]]

        def clicking(index):
            if not journal.exists():
                return False
            for line in journal.read_text().splitlines():
                entry = json.loads(line)
                if entry.get("index") == index and entry.get("state") == "clicking":
                    return True
            return False
        first = self.start(*args, env=env)
        poll(lambda: clicking(1), 60, "the second recipient's send click", interval=0.02)
        first.proc.kill()
        first.finish()
        self.assertEqual(first.outcomes(), ["success"], first.lines)
        again = self.run_job(*args, env=env)
        harness.settled_journal()
        # The first was sent before; the second may have gone, so it is not
        # sent again (its page, left by the next chat, cut it); the third is
        # sent now.
        self.assertEqual(again.outcomes(), ["success", "error", "success"], again.lines)
        self.assertTrue(any("not known whether" in r for r in again.records()), again.records())
        self.assertEqual([len(self.deliveries(phone)) for phone in (phones[0], phones[2])], [1, 1])
        self.assertLessEqual(len(self.deliveries(phones[1])), 1)
        lines = [json.loads(line) for line in journal.read_text().splitlines()]
        self.assertEqual(lines[-1]["event"], "end")
        self.assertEqual((lines[-1]["sent"], lines[-1]["not_sent"], lines[-1]["not_known"], lines[-1]["left"]),
                         (2, 0, 1, 0))


if __name__ == "__main__":
    unittest.main()
