"""The real program, run as the business application runs it: one command
line per run, in a fresh working directory, judged by its standard output,
its errors.log and its exit status.

Run from the repository root:
    TOVIKWAP_BIN=build/tovikwap /usr/bin/python3 -m unittest -v tests/process/test_cli.py
"""

import contextlib
import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from polling import PollTimeout, poll  # noqa: E402
from process_runner import (LOGIN_LINE, LOGIN_SCRIPT, SCRIPT_PLACES, STDERR_SUFFIX, LinuxRunner,  # noqa: E402
                            Sandbox, current_runner, debugging_port, parse_log)

# Whether a process with the debugging-port marker runs during the run.
RUNS = "browser runs"
# None does; the case is skipped when some other process has the marker.
ABSENT = "no browser"
# No marker of ours, and the login script at hand: the job must end before
# the check, so the outcome is the same whether some other process has it.
NOT_ASKED = "not asked"

# tests/browser/harness.py holds this lock while its Chromium owns port 13373;
# holding it keeps that browser from starting in the middle of a class.
HARNESS_LOCK = "/tmp/tovikwap-browser.lock"


@dataclass(frozen=True)
class Said:
    record: str  # None when the report writes no record
    lines: tuple


@dataclass(frozen=True)
class Refused:
    """A program that is no browser holds the debugging port: `check`'s words
    for it as record and line, then one "error" line per recipient of the
    call."""
    recipients: int


NOT_A_BROWSER = ("What listens on 127.0.0.1:13373 is no browser's debugging port (/json/version answered something "
                 "that is not JSON). Fix: free port 13373 of the program that holds it, then run the login script "
                 "TovikWap.cmd, which starts Chrome with --remote-debugging-port=13373 and the web client")


@dataclass(frozen=True)
class Login:
    """The hand-off: its record names the recipients left unsent; the login
    script runs (or, with started=False, cannot start)."""
    unsent: str
    started: bool = True


def login(unsent="the 1 recipient of this job"):
    return Login(unsent)


def no_script(unsent="the 1 recipient of this job"):
    return Login(unsent, started=False)


HAND_OFF = ("Error - The browser was not running (no process carries port=13373 and nothing listens on "
            "127.0.0.1:13373): starting the login script TovikWap.cmd; nothing was sent to ")
DIALOG = "Tovik Whatsapp: Unauthorised User!"


def report(text):
    return Said("Error - " + text, ("Error! " + text,))


def missing(position, what):
    return report(f"Argument {position} is missing: {what} was expected!")


def full_paths(count):
    return report(f"Please provide full path for {count} file(s)!")


MODE = Said(None, ("Error! First argument should be text/file/mix/file_multiple !",))
WRONG_PATH = Said("Error - Wrong filepath given!", ("Error! Wrong filepath found!",))
TEXT_COUNT = report("Please provide correct number of text messages!")
FILE_COUNT = report("Please provide correct number of files!")
NUMBER = report("Please provide valid phone number!")


@dataclass(frozen=True)
class Case:
    name: str
    args: tuple  # "{a}", "{b}": files; "{dir}": a folder; "{missing}": no such path
    events: tuple
    browser: str = NOT_ASKED
    login_script: bool = True


N, N2 = "9876543210", "0123456789"
HUGE = "99999999999999999999"
BAD_COUNTS = ("0", "00", "-1", "+1", " 1", "1a", "")
BAD_NUMBERS = ("987654321", "98765432100", "+987654321", " 987654321")

DIALOG_CASES = [
    Case(f"{len(args)} arguments {args}", args, (DIALOG,))
    for args in ((), ("text",), ("text", "1"), ("file", "port=13373"), ("", ""))
]

MODE_CASES = [
    Case("unknown mode", ("sms", "1", N, "hi"), (MODE,)),
    Case("three empty arguments", ("", "", ""), (MODE,)),
    Case("mode in capitals", ("FILE", "1", N, "a.pdf"), (WRONG_PATH,)),
]

COUNT_CASES = [
    case
    for count in BAD_COUNTS
    for case in (
        # text mode asks for the browser before it reads the count
        Case(f"text count {count!r}", ("text", count, N, "hi"), (TEXT_COUNT,), RUNS),
        Case(f"file count {count!r}", ("file", count, N, "{a}"), (FILE_COUNT,)),
        Case(f"file_multiple count {count!r}", ("file_multiple", count, N, "1", "{a}"), (FILE_COUNT,)),
        Case(f"mix count {count!r}", ("mix", count, N, "hi", "{a}"), (FILE_COUNT,)),
        Case(f"mix_combined count {count!r}", ("mix_combined", count, N, "hi", "{a}"), (FILE_COUNT,)),
    )
] + [
    Case(f"file_multiple file count {count!r}", ("file_multiple", "1", N, count, "{a}"),
         (report("Please provide a valid file count at argument 4!"),))
    for count in ("-1", "+1", "1a", "")
] + [
    Case("file_multiple second file count", ("file_multiple", "2", N, "0", N2, "x"),
         (report("Please provide a valid file count at argument 6!"),), RUNS),
]

LAYOUT_CASES = [
    Case("file count as typed", ("file", "007", N, "{a}"), (full_paths("007"),)),
    Case("file without paths", ("file", "1", N), (full_paths("1"),)),
    Case("file huge count", ("file", HUGE, N, "{a}"), (full_paths(HUGE),)),
    Case("text without its message", ("text", "1", N), (missing(4, "a text message"),), RUNS),
    Case("text second pair missing", ("text", "2", N, "hi"), (missing(5, "a phone number"),), RUNS),
    Case("text huge count", ("text", HUGE, N, "hi"), (missing(5, "a phone number"),), RUNS),
    Case("file_multiple without file count", ("file_multiple", "1", N), (missing(4, "a file count"),)),
    Case("file_multiple short of paths", ("file_multiple", "1", N, "2", "{a}"), (missing(6, "a file path"),)),
    Case("file_multiple huge file count", ("file_multiple", "1", N, HUGE, "{a}"), (missing(6, "a file path"),)),
    Case("file_multiple second group missing", ("file_multiple", "2", N, "1", "{a}"),
         (missing(6, "a phone number"),), RUNS),
    Case("mix without message", ("mix", "1", N), (missing(4, "a message"),)),
    Case("mix_combined without path", ("Mix_Combined", "1", N, "hi"), (missing(5, "a file path"),)),
]

PATH_CASES = [
    Case("file relative path", ("file", "1", N, "a.pdf"), (WRONG_PATH,)),
    Case("file missing path", ("file", "1", N, "{missing}"), (WRONG_PATH,)),
    Case("file, a folder", ("FILE", "1", N, "{dir}"), (WRONG_PATH,)),
    Case("file, a device", ("file", "1", N, "/dev/zero"), (WRONG_PATH,)),
    Case("file, a path with a line break", ("file", "1", N, "{a}\n{b}"), (WRONG_PATH,)),
    Case("file second path missing", ("file", "2", N, "{a}", "{missing}"), (WRONG_PATH,)),
    Case("file path before number", ("file", "1", "98765", "{missing}"), (WRONG_PATH,)),
    Case("file_multiple missing path", ("file_multiple", "1", N, "1", "{missing}"), (WRONG_PATH,)),
    Case("file_multiple path before number", ("file_multiple", "1", "98765", "1", "a.pdf"), (WRONG_PATH,)),
    Case("file_multiple second group path", ("file_multiple", "2", N, "1", "{a}", N2, "1", "a.pdf"),
         (WRONG_PATH,), RUNS),
    Case("mix path before number", ("mix", "1", "98765", "hi", "{missing}"), (WRONG_PATH,)),
    Case("mix_combined relative path", ("Mix_Combined", "1", N, "hi", "a.pdf"), (WRONG_PATH,)),
]

NUMBER_CASES = [
    case
    for number in BAD_NUMBERS
    for case in (
        Case(f"text number {number!r}", ("text", "1", number, "hi"), (NUMBER,), RUNS),
        # a bad number ends a file job before the browser is asked for
        Case(f"file number {number!r}", ("file", "1", number, "{a}"), (NUMBER,)),
        Case(f"file_multiple number {number!r}", ("file_multiple", "1", number, "1", "{a}"), (NUMBER,)),
        Case(f"mix number {number!r}", ("mix", "1", number, "hi", "{a}"), (NUMBER,)),
    )
] + [
    Case("text second number sends nothing", ("text", "2", N, "a", "98765432100", "b"), (NUMBER,), RUNS),
    Case("file_multiple second number", ("file_multiple", "2", N, "0", "98765", "0"), (NUMBER,), RUNS),
]

NO_BROWSER_CASES = [
    Case("text", ("text", "1", N, "hi"), (login(),), ABSENT),
    Case("text before its count", ("TEXT", "x", N, "hi"), (login("the recipients of this job"),), ABSENT),
    Case("text before its numbers", ("text", "2", N, "hi", "98765", "yo"), (login("the 2 recipients of this job"),),
         ABSENT),
    Case("file", ("file", "1", N, "{a}"), (login(),), ABSENT),
    Case("file_multiple after its first group", ("file_multiple", "2", N, "0", N2, "x"),
         (login("the 2 recipients of this job"),), ABSENT),
    Case("mix after its first triple", ("mix", "2", N, "hi", "{a}", N2, "yo", "{missing}"),
         (login("the 2 recipients of this job"),), ABSENT),
    # A job's own arguments are no browser.
    Case("marker in the job's own arguments", ("text", "0", N, "--remote-debugging-port=13373"),
         (login("the recipients of this job"),), ABSENT),
    Case("file_multiple, a number given twice is one recipient",
         ("file_multiple", "3", N, "0", N2, "0", N, "0"), (login("the 2 recipients of this job"),), ABSENT),
    Case("text without a login script", ("text", "1", N, "hi"), (no_script(),), ABSENT, login_script=False),
    Case("file without a login script", ("file", "1", N, "{a}"), (no_script(),), ABSENT, login_script=False),
]

SESSION_CASES = [
    Case("text, one error per number", ("text", "2", N, "hi", N2, "yo"), (Refused(2),), RUNS),
    Case("text, extra arguments ignored", ("text", "1", N, "hi", "extra", "{missing}"), (Refused(1),), RUNS),
    Case("file, one error", ("file", "2", N, "{a}", "{b}"), (Refused(1),), RUNS),
    Case("file_multiple, one error per distinct number",
         ("file_multiple", "3", "1111111111", "1", "{a}", "2222222222", "0", "1111111111", "1", "{b}"),
         (Refused(2),), RUNS),
    Case("mix, every triple tried", ("mix", "2", N, "hi", "{a}", N2, "yo", "{b}"), (Refused(1), Refused(1)), RUNS),
    Case("mix_combined, second path checked after the first triple",
         ("mix_combined", "2", N, "hi", "{a}", N2, "yo", "{missing}"), (Refused(1), WRONG_PATH), RUNS),
    Case("mix, second number checked after the first triple",
         ("Mix", "2", N, "hi", "{a}", "98765", "yo", "{a}"), (Refused(1), NUMBER), RUNS),
    Case("mix, short second triple", ("mix", "2", N, "hi", "{a}", N2, "yo"), (Refused(1), missing(8, "a file path")),
         RUNS),
    # A listing can miss the browser (a process in a container, a listing
    # that failed): something on the debugging port means it runs.
    Case("text, no marker in the listing but the port answers", ("text", "2", N, "hi", N2, "yo"), (Refused(2),),
         ABSENT),
    Case("mix, no marker in the listing but the port answers", ("mix", "2", N, "hi", "{a}", N2, "yo", "{b}"),
         (Refused(1), Refused(1)), ABSENT),
]


class ProcessTest(unittest.TestCase):
    runner = current_runner()

    def run_cases(self, cases):
        for case in cases:
            with self.subTest(case.name):
                self.run_case(case)

    def run_case(self, case):
        if case.browser == ABSENT and self.runner.marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")
        with Sandbox() as box:
            paths = {key: self.runner.path_arg(path) for key, path in box.placeholders().items()}
            args = [arg.format_map(paths) for arg in case.args]
            marker = self.runner.browser_marker() if case.browser == RUNS else contextlib.nullcontext()
            with marker:
                start = datetime.now().replace(microsecond=0)
                result = self.runner.run(args, box, case.login_script)
                end = datetime.now()
            self.check(result, case.events, start, end)
            self.assertEqual(self.runner.drivers_in(box.work), set(), "ChromeDriver left running")

    def check(self, result, events, start, end):
        records = parse_log(result.log, self.runner.log_encoding)
        for when, message in records:
            self.assertTrue(start <= when <= end, f"record stamped {when}, run from {start} to {end}: {message}")
        messages = [message for _, message in records]
        actual = {"exit status": result.returncode, "stdout": result.stdout, "errors.log": messages,
                  "login script runs": result.login_runs, "dialogs": result.dialogs}
        self.assertEqual(actual, self.expected(events, messages))

    def expected(self, events, messages):
        lines, log, dialogs, login_runs = [], [], [], 0
        for event in events:
            if isinstance(event, Login):
                log.append(HAND_OFF + event.unsent)
                if event.started:
                    lines.append(LOGIN_LINE)
                    login_runs += 1
                    continue
                event = report(f"Could not start the login script {LOGIN_SCRIPT}: {self.runner.no_script_reason}")
            if event == DIALOG:
                dialogs.append(DIALOG)
                continue
            if isinstance(event, Refused):
                event = Said("Error - " + NOT_A_BROWSER, ("Error! " + NOT_A_BROWSER,) + ("error",) * event.recipients)
            if event.record is not None:
                log.append(event.record)
            lines.extend(event.lines)
        return {"exit status": 0, "stdout": "".join(line + "\n" for line in lines), "errors.log": log,
                "login script runs": login_runs, "dialogs": dialogs}


class Validation(ProcessTest):
    """Reports that end a job before anything is sent."""

    def test_fewer_than_three_arguments_show_only_the_dialog(self):
        self.run_cases(DIALOG_CASES)

    def test_unknown_mode_has_a_line_but_no_record(self):
        self.run_cases(MODE_CASES)

    def test_counts(self):
        self.run_cases(COUNT_CASES)

    def test_command_line_shorter_than_its_layout(self):
        self.run_cases(LAYOUT_CASES)

    def test_file_paths(self):
        self.run_cases(PATH_CASES)

    def test_phone_numbers(self):
        self.run_cases(NUMBER_CASES)


class ErrorLog(ProcessTest):
    def test_second_run_appends_after_the_first(self):
        with Sandbox() as box:
            first = self.runner.run(["file", "0", N, self.runner.path_arg(box.placeholders()["a"])], box)
            second = self.runner.run(["file", "1", N, "a.pdf"], box)
        self.assertTrue(second.log.startswith(first.log), second.log)
        self.assertEqual([m for _, m in parse_log(second.log, self.runner.log_encoding)],
                         [FILE_COUNT.record, WRONG_PATH.record])


def hold_harness_lock(cls):
    fd = os.open(HARNESS_LOCK, os.O_RDONLY | os.O_CREAT, 0o666)
    cls.addClassCleanup(os.close, fd)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        raise unittest.SkipTest(f"a browser harness holds {HARNESS_LOCK}")


class WithoutBrowser(ProcessTest):
    """No process carries the marker: the login script takes over."""

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)

    def test_login_script_takes_over(self):
        self.run_cases(NO_BROWSER_CASES)


CHECK_NAMES = ("browser process", "debugging port", "browser owner", "ChromeDriver", "locators", "web client tab",
               "web client page", "locator expressions", "browser window", "errors.log", "login script",
               "job object", "job lock")


def check_lines(stdout):
    """{name: (met, state, verdict)} of a check's output, and the names in
    order; the verdict is "ok", "busy" (a running job uses it) or "FAIL"."""
    found, order = {}, []
    for line in stdout.splitlines():
        verdict = line[:5].strip()
        name, _, state = line[5:].partition(": ")
        found[name] = (verdict == "ok", state, verdict)
        order.append(name)
    return found, tuple(order)


class CheckWithoutBrowser(ProcessTest):
    """`check` where nothing listens on the debugging port: the lines that
    need the browser fail, the others tell what is at hand, the status is 1,
    and nothing of a job happens."""

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)

    def test_lines_and_status(self):
        for word in ("check", "CHECK"):
            with self.subTest(word), Sandbox() as box:
                # Other browsers of the machine come and go: the listing's
                # line is judged only when none ran before and after.
                marker_before = self.runner.marker_elsewhere()
                result = self.runner.run((word,), box)
                lines, order = check_lines(result.stdout)
                self.assertEqual(order, CHECK_NAMES, result.stdout)
                self.assertEqual(result.returncode, 1)
                for name in ("debugging port", "browser owner", "web client tab", "web client page",
                             "locator expressions", "browser window"):
                    self.assertFalse(lines[name][0], result.stdout)
                for name in ("locators", "errors.log", "login script", "job object", "job lock"):
                    self.assertTrue(lines[name][0], result.stdout)
                self.assertTrue(lines["login script"][1].endswith(LOGIN_SCRIPT), result.stdout)
                self.assertIn(" Fix: ", lines["debugging port"][1])
                if not marker_before and not self.runner.marker_elsewhere():
                    self.assertFalse(lines["browser process"][0], result.stdout)
                self.assertEqual((result.log, result.login_runs, result.dialogs), (b"", 0, []))


class ScriptRun(ProcessTest):
    """Runs of a job that hands over to the login script."""

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)

    def setUp(self):
        if self.runner.marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")

    def hand_off(self, scripts, **options):
        with Sandbox() as box:
            return self.runner.run(("text", "1", "9876543210", "hi"), box, scripts=scripts, **options)


class LoginHandOff(ScriptRun):
    """The program looks for its login script beside itself, then in the
    working directory, then on PATH, and relays what the script prints."""

    def test_found_in_each_place_and_its_output_reaches_the_caller(self):
        for place in SCRIPT_PLACES:
            with self.subTest(place):
                result = self.hand_off({place: f"script {place}"})
                self.assertEqual((result.stdout, result.login_runs), (f"script {place}\n", 1))
                self.assertIn(f"script {place}{STDERR_SUFFIX}", "\n".join(result.dialogs))
                self.assertEqual([m for _, m in parse_log(result.log, self.runner.log_encoding)],
                                 [HAND_OFF + "the 1 recipient of this job"])

    def test_the_first_place_in_order_wins(self):
        for places in (SCRIPT_PLACES, SCRIPT_PLACES[1:]):
            with self.subTest(places[0]):
                result = self.hand_off({place: f"script {place}" for place in places})
                self.assertEqual((result.stdout, result.login_runs), (f"script {places[0]}\n", 1))


class LoginHandOffLinux(ScriptRun):
    runner = LinuxRunner()

    def test_a_process_the_script_leaves_does_not_hold_the_callers_output(self):
        with tempfile.TemporaryDirectory() as scratch:
            left = Path(scratch) / "left-behind"
            try:
                result = self.hand_off({"path": LOGIN_LINE}, leave_behind=left)
            finally:
                with contextlib.suppress(OSError, ValueError):
                    os.kill(int(left.read_text()), 9)
        self.assertEqual(result.stdout, LOGIN_LINE + "\n")
        # The process left behind sleeps for 30 s.
        self.assertLess(result.seconds, 10)


class LinuxLoginScript(unittest.TestCase):
    """login/linux/TovikWap.cmd against a real Chromium (headless, through a
    stand-in google-chrome on PATH that adds what root and this closed
    network need)."""

    SCRIPT = Path(__file__).resolve().parents[2] / "login" / "linux" / LOGIN_SCRIPT
    SWITCHES = ("--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                "--disable-background-timer-throttling")

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)
        if not Path("/usr/bin/chromium").exists():
            raise unittest.SkipTest("Chromium is not installed")

    def test_a_running_browser_of_the_profile_is_not_started_again(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = Path(scratch)
            starts = scratch / "starts"
            bin_dir = scratch / "bin"
            bin_dir.mkdir()
            wrapper = bin_dir / "google-chrome"
            wrapper.write_text(f"""#!/bin/sh
echo "$*" >> {starts}
exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --disable-background-networking \\
  --disable-component-update --disable-sync "$@"
""")
            wrapper.chmod(0o755)
            env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", XDG_DATA_HOME=str(scratch / "data"))
            lock = scratch / "data" / "tovikwap" / "chrome-profile" / "SingletonLock"
            run = lambda: subprocess.run(["sh", str(self.SCRIPT)], env=env, capture_output=True, text=True,  # noqa
                                         timeout=30)
            first = run()
            pid = None
            try:
                # Its absence is told with the script's output below.
                with contextlib.suppress(PollTimeout):
                    poll(lambda: os.path.islink(lock), 20, "the profile's lock")
                self.assertTrue(os.path.islink(lock), first.stderr)
                pid = int(os.readlink(lock).rsplit("-", 1)[1])
                second = run()
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn("already runs", second.stdout)
                started = starts.read_text().splitlines()
                self.assertEqual(len(started), 1, started)
                for switch in self.SWITCHES + ("--remote-debugging-port=13373",):
                    self.assertIn(switch, started[0].split())
            finally:
                if pid:
                    with contextlib.suppress(ProcessLookupError):
                        os.killpg(pid, 9)


def not_a_browser():
    """A program that holds the browser's debugging port and answers as no
    browser would."""
    return debugging_port(b"not a browser", "text/plain")


class NotABrowserOnThePort(ProcessTest):
    """A program that is no browser answers on the debugging port: each call
    of a valid job ends at once, in `check`'s words, and gives every recipient
    of it an "error"."""

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)
        if not cls.enterClassContext(not_a_browser()):
            raise unittest.SkipTest("127.0.0.1:13373 is taken, a browser may listen there")

    def test_each_call_is_refused(self):
        self.run_cases(SESSION_CASES)

    def test_refused_at_once_rather_than_after_chromedriver_tries(self):
        with Sandbox() as box:
            result = self.runner.run(("text", "3", N, "a", N2, "b", "1111111111", "c"), box)
        self.assertEqual(result.stdout, f"Error! {NOT_A_BROWSER}\nerror\nerror\nerror\n")
        self.assertLess(result.seconds, 20)


class JobsTakeTurns(unittest.TestCase):
    """Jobs at once on one machine (Linux): one at a time, in the order they
    started, the login script's run included; a caller that does not read
    holds up no job."""

    @classmethod
    def setUpClass(cls):
        hold_harness_lock(cls)
        if not Path(LinuxRunner().binary).exists():
            raise unittest.SkipTest("the Linux program is not built")

    def setUp(self):
        self.binary = LinuxRunner().binary
        self.scratch = Path(tempfile.mkdtemp(prefix="tovikwap-turns-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.scratch)], check=False))

    def start(self, args, tag, extra_env=None, **popen):
        work = self.scratch / tag
        work.mkdir()
        env = dict(os.environ, PATH=f"{self.scratch / 'bin'}:/usr/bin:/bin", TOVIKWAP_TEST_TAG=tag, **(extra_env or {}))
        env.pop("DISPLAY", None)
        return subprocess.Popen([self.binary, *args], cwd=work, env=env, **popen)

    def test_jobs_take_the_browser_in_the_order_they_started(self):
        if LinuxRunner().marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")
        # No browser: each job runs the login script, which notes when it
        # ran; the first one's run is long enough for the others to line up.
        (self.scratch / "bin").mkdir()
        runs = self.scratch / "runs"
        script = self.scratch / "bin" / LOGIN_SCRIPT
        script.write_text(f"""#!/bin/sh
echo "$TOVIKWAP_TEST_TAG start $(date +%s.%N)" >> {runs}
sleep 1.5
echo "$TOVIKWAP_TEST_TAG end $(date +%s.%N)" >> {runs}
""")
        script.chmod(0o755)
        jobs = [self.start(("text", "1", N, "hi"), "A", stdout=subprocess.PIPE)]
        poll(lambda: runs.exists(), 20, "the first job's login script")
        for tag in ("B", "C", "D"):
            jobs.append(self.start(("text", "1", N, "hi"), tag, stdout=subprocess.PIPE))
            time.sleep(0.3)
        for job in jobs:
            job.communicate(timeout=60)
        notes = [line.split() for line in runs.read_text().splitlines()]
        self.assertEqual([(tag, what) for tag, what, _ in notes],
                         [(tag, what) for tag in "ABCD" for what in ("start", "end")])
        for tag in "ABCD":
            log = (self.scratch / tag / "errors.log").read_bytes().decode()
            self.assertIn("The browser was not running", log)

    def put_login_script(self, body):
        """The jobs' login script, on their PATH: `body` run by the shell."""
        (self.scratch / "bin").mkdir(exist_ok=True)
        script = self.scratch / "bin" / LOGIN_SCRIPT
        script.write_text("#!/bin/sh\n" + body)
        script.chmod(0o755)

    def test_jobs_started_within_20_ms_are_served_in_the_order_they_started(self):
        if LinuxRunner().marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")
        # No browser, and a login script that notes when it ran: the order of
        # the notes is the order in which the jobs had their turn.
        self.put_login_script('echo "$TOVIKWAP_TEST_TAG" >> "$TOVIKWAP_TEST_RUNS"\n')
        out_of_order = []
        for trial in range(20):
            runs = self.scratch / f"runs-{trial}"
            jobs = []
            for tag in "ABC":
                jobs.append(self.start(("text", "1", N, "hi"), f"{trial}{tag}", stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, extra_env={"TOVIKWAP_TEST_RUNS": str(runs)}))
                time.sleep(0.008)
            for job in jobs:
                self.assertEqual(job.wait(timeout=60), 0)
            served = runs.read_text().split()
            if served != [f"{trial}{tag}" for tag in "ABC"]:
                out_of_order.append(served)
        self.assertEqual(out_of_order, [])

    def test_a_caller_that_does_not_read_holds_up_no_job(self):
        if not self.enterContext(not_a_browser()):
            self.skipTest("127.0.0.1:13373 is taken")
        # A pipe of 4 KB, the size of an anonymous pipe on Windows, that the
        # first job's caller does not read until the second job is done.
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
        count = 1000
        args = ["text", str(count)] + [x for i in range(count) for x in (f"9{i:09d}", "hi")]
        first = self.start(args, "first", stdout=write_end)
        os.close(write_end)
        time.sleep(0.5)
        started = time.monotonic()
        second = self.start(("text", "1", N, "hi"), "second", stdout=subprocess.PIPE)
        out, _ = second.communicate(timeout=30)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(out.decode().splitlines(), [f"Error! {NOT_A_BROWSER}", "error"])
        with os.fdopen(read_end, "rb") as reader:
            lines = reader.read().decode().splitlines()
        self.assertEqual(first.wait(timeout=30), 0)
        self.assertEqual(lines, [f"Error! {NOT_A_BROWSER}"] + ["error"] * count)

    def test_a_caller_that_reads_only_once_the_job_has_ended_loses_nothing(self):
        if LinuxRunner().marker_elsewhere():
            self.skipTest("another process carries port=13373 on its command line")
        # .NET's common pattern: wait for the process to end, then read its
        # output to the end, through a pipe of 4 KB. The login script prints
        # 400 lines, more than the pipe holds, before the job ends.
        self.put_login_script('i=0\nwhile [ $i -lt 400 ]; do echo "login script line $i of a few dozen bytes"; '
                              'i=$((i+1)); done\n')
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
        started = time.monotonic()
        job = self.start(("text", "1", N, "hi"), "job", stdout=write_end)
        os.close(write_end)
        self.assertEqual(job.wait(timeout=30), 0)
        ended = time.monotonic() - started
        with os.fdopen(read_end, "rb") as reader:
            lines = reader.read().decode().splitlines()
        self.assertEqual(lines, [f"login script line {i} of a few dozen bytes" for i in range(400)])
        self.assertLess(ended, 10)
        log = (self.scratch / "job" / "errors.log").read_bytes().decode()
        self.assertNotIn("did not reach it", log)


if __name__ == "__main__":
    unittest.main()
