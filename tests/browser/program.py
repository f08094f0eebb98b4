"""The real program as the browser tests run it: one job in a working
directory of its own, against the harness's browser, with what it printed,
what it recorded in errors.log, and the ChromeDriver processes it left.

    job = Job(harness, ["text", "1", "9876543210", "hi"], work_dir).finish()
    job.lines, job.records(), job.seconds, job.leftover_drivers
"""

import os
import re
import subprocess
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("TOVIKWAP_BUILD_DIR", ROOT / "build"))
BINARIES = {1: BUILD_DIR / "tovikwap", 2: BUILD_DIR / "tovikwap-b2"}
RECORD = re.compile(rb"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M :: (.*)")


def chromedrivers(tag):
    """ChromeDriver processes serving a job tagged with `tag` in its
    environment (not the short --version probe)."""
    pids = set()
    for entry in Path("/proc").iterdir():
        try:
            if (entry.name.isdigit() and (entry / "comm").read_text().strip() == "chromedriver"
                    and tag.encode() in (entry / "environ").read_bytes().split(b"\0")
                    and b"--version" not in (entry / "cmdline").read_bytes()):
                pids.add(int(entry.name))
        except OSError:
            pass
    return pids


class Job:
    """The program started in `work` (build 1 or 2, or the executable at
    `program`, with `env` added to the harness's environment); finish()
    waits for it."""

    def __init__(self, harness, args, work, build=1, program=None, prefix=(), env=None):
        self.work = Path(work)
        self.tag = f"TOVIKWAP_BROWSER_RUN={uuid.uuid4()}"
        env = dict(harness.env, **(env or {}))
        name, value = self.tag.split("=")
        env[name] = value
        self.started = time.monotonic()
        self.proc = subprocess.Popen([*prefix, str(program or BINARIES[build]), *args], cwd=work, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, timeout=600):
        out, err = self.proc.communicate(timeout=timeout)
        self.seconds = time.monotonic() - self.started
        self.status = self.proc.returncode
        self.lines = out.decode().splitlines()
        self.stderr = err.decode()
        self.leftover_drivers = chromedrivers(self.tag)
        log = self.work / "errors.log"
        self.log = log.read_bytes() if log.exists() else b""
        return self

    def outcomes(self):
        return [line for line in self.lines if line in ("success", "error")]

    def records(self):
        """The messages of errors.log, each record's lines joined by "\\n"."""
        records = []
        for line in self.log.split(b"\r\n")[:-1]:
            match = RECORD.fullmatch(line)
            if match:
                records.append(match.group(1).decode())
            else:
                records[-1] += "\n" + line.decode()
        return records
