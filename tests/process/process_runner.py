"""How one platform runs the real program for the process tests.

A runner starts the binary in a sandbox's working directory, with a stand-in
login script it can find, and hands back what the run left: standard output,
the dialogs it showed, errors.log and how often the login script ran. The
tests' command lines are the same on every platform; only the runner knows
how paths are written, what the login script looks like and how processes
are seen.

A runner has path_arg(path), run(args, box, login_script, scripts) -> Result,
browser_marker(), marker_elsewhere(), drivers_in(work), and the attributes
no_script_reason (why the login script cannot start when there is none) and
log_encoding (of errors.log).
"""

import contextlib
import http.server
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path

PORT_MARKER = b"port=13373"
LOGIN_SCRIPT = "TovikWap.cmd"
LOGIN_LINE = "stand-in login script ran"
# Where a run may put its login script: beside the program (in a folder whose
# name has a space), in the working directory, in a folder on PATH.
SCRIPT_PLACES = ("program", "work", "path")
# What a script put with run(scripts=...) writes to standard error after its line.
STDERR_SUFFIX = " (standard error)"

# A run that has to reach ChromeDriver ends within seconds here; one that
# hangs must not hold up the suite for ChromeDriver's minute.
RUN_TIMEOUT = 30


@dataclass
class Result:
    returncode: int
    stdout: str  # line ends as "\n"
    dialogs: list  # "title: message" per dialog shown
    log: bytes  # None when the run left no errors.log
    login_runs: int
    seconds: float = 0.0  # from the start until the program's output ended


class Sandbox:
    """A fresh folder per run: the working directory, the files the command
    lines name, and room for the runner's own things."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="tovikwap-cli-")).resolve()
        self.work = self.root / "work"
        self.files = self.root / "files"
        self.work.mkdir()
        (self.files / "folder").mkdir(parents=True)
        (self.files / "a.pdf").write_bytes(b"%PDF-1.4\n")
        (self.files / "b.jpg").write_bytes(b"\xff\xd8\xff\xe0")
        # Exists, but only relative to the working directory.
        (self.work / "a.pdf").write_bytes(b"%PDF-1.4\n")

    def placeholders(self):
        return {
            "a": self.files / "a.pdf",
            "b": self.files / "b.jpg",
            "dir": self.files / "folder",
            "missing": self.files / "missing.pdf",
        }

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class LinuxRunner:
    """The Linux build, run directly, without a display."""

    no_script_reason = "not found in the program's folder, the working directory or PATH"
    log_encoding = "utf-8"

    def __init__(self):
        # Absolute, since every run starts in its own working directory.
        self.binary = os.path.abspath(os.environ.get("TOVIKWAP_BIN", "/work/main/build/tovikwap"))

    def path_arg(self, path):
        return str(path)

    def run(self, args, box, login_script=True, scripts=None, leave_behind=None):
        """Runs the program with the stand-in login script on PATH, or, with
        `scripts` ({place: line}), one in each place that prints its line to
        standard output and again, with STDERR_SUFFIX, to standard error. With
        `leave_behind` (a file), each script leaves a process running that
        holds the script's output, its PID in that file."""
        folders = {"program": box.root / "the program", "work": box.work, "path": box.root / "bin"}
        for folder in folders.values():
            folder.mkdir(exist_ok=True)
        binary = self.binary
        if scripts and "program" in scripts:
            binary = str(folders["program"] / os.path.basename(self.binary))
            shutil.copy2(self.binary, binary)
        if scripts is None:
            scripts = {"path": LOGIN_LINE} if login_script else {}
            errors = False
        else:
            errors = True
        for place, folder in folders.items():
            script = folder / LOGIN_SCRIPT
            if place not in scripts:
                script.unlink(missing_ok=True)
                continue
            record = shlex.quote(str(box.root / "login-runs"))
            line = shlex.quote(scripts[place])
            # It prints, then lets go of the program's output before it notes
            # that it ran: the note is there at the end of the run only when
            # the program waited for the script.
            script.write_text(
                "#!/bin/sh\n"
                f"echo {line}\n"
                + (f"echo {shlex.quote(scripts[place] + STDERR_SUFFIX)} >&2\n" if errors else "")
                + (f"sleep 30 & echo $! > {shlex.quote(str(leave_behind))}\n" if leave_behind else "")
                + "exec >/dev/null 2>&1\n"
                "sleep 0.2\n"
                f"echo ran >> {record}\n"
            )
            script.chmod(0o755)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["PATH"] = f"{folders['path']}:/usr/bin:/bin"
        started = time.monotonic()
        proc = subprocess.run([binary, *args], cwd=box.work, env=env, capture_output=True,
                              timeout=RUN_TIMEOUT)
        seconds = time.monotonic() - started
        log_path = box.work / "errors.log"
        runs_path = box.root / "login-runs"
        return Result(
            returncode=proc.returncode,
            stdout=proc.stdout.decode("utf-8", "replace"),
            # Without a display the dialog is a line on standard error.
            dialogs=proc.stderr.decode("utf-8", "replace").splitlines(),
            log=log_path.read_bytes() if log_path.exists() else None,
            login_runs=len(runs_path.read_text().splitlines()) if runs_path.exists() else 0,
            seconds=seconds,
        )

    @contextlib.contextmanager
    def browser_marker(self):
        """A browser for as long as the block runs: a process whose command
        line carries the debugging-port marker, and its port's answer."""
        proc = subprocess.Popen(["/usr/bin/python3", "-c", "import time; time.sleep(60)",
                                 "--remote-debugging-port=13373"])
        try:
            with browser_endpoint():
                yield
        finally:
            proc.kill()
            proc.wait()

    def marker_elsewhere(self):
        """Whether some process on the machine already carries the marker."""
        return any(PORT_MARKER in data for data in _proc_files("cmdline"))

    def drivers_in(self, work):
        """PIDs of ChromeDriver processes that work in the folder, as the ones
        a run in it starts do."""
        found = set()
        for pid, comm in _proc_files("comm", with_pid=True):
            if comm.strip() != b"chromedriver":
                continue
            with contextlib.suppress(OSError):
                if os.readlink(f"/proc/{pid}/cwd") == str(work):
                    found.add(pid)
        return found


BROWSER_VERSION = b'{"Browser": "Chrome/143.0.7499.40", "Protocol-Version": "1.3"}'


@contextlib.contextmanager
def debugging_port(body, content_type):
    """127.0.0.1:13373 answers every GET with `body` while the block runs;
    yields whether it does (False when some program holds the port
    already)."""
    class Answer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 13373), Answer)
    except OSError:
        yield False
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield True
    finally:
        server.shutdown()
        server.server_close()


def browser_endpoint():
    """127.0.0.1:13373 answers /json/version as a browser's debugging port
    does while the block runs (a program that holds the port already keeps
    it)."""
    return debugging_port(BROWSER_VERSION, "application/json; charset=UTF-8")


def _proc_files(name, with_pid=False):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/{name}", "rb") as f:
                data = f.read()
        except OSError:
            continue
        yield (int(entry), data) if with_pid else data


def current_runner():
    return LinuxRunner()


_RECORD_START = re.compile(r"(\d{2})/(\d{2})/(\d{4}) (0[1-9]|1[0-2]):([0-5]\d):([0-5]\d) (AM|PM) :: ")


def parse_log(data, encoding):
    """errors.log as (local time, message) pairs. Every line must end in
    CR LF; a line without a timestamp continues the record before it."""
    if data is None:
        raise AssertionError("errors.log was not created")
    if not data:
        return []
    if not data.endswith(b"\r\n"):
        raise AssertionError(f"errors.log does not end in CR LF: {data!r}")
    records = []
    for raw in data[:-2].split(b"\r\n"):
        if b"\r" in raw or b"\n" in raw:
            raise AssertionError(f"errors.log has a line end other than CR LF: {data!r}")
        line = raw.decode(encoding)
        start = _RECORD_START.match(line)
        if start:
            day, month, year, hour, minute, second, half = start.groups()
            hour24 = int(hour) % 12 + (12 if half == "PM" else 0)
            when = datetime(int(year), int(month), int(day), hour24, int(minute), int(second))
            records.append((when, line[start.end():]))
        elif records:
            when, message = records[-1]
            records[-1] = (when, message + "\n" + line)
        else:
            raise AssertionError(f"errors.log does not begin with a timestamped record: {data!r}")
    return records
