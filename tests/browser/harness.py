#!/usr/bin/python3
"""The browser test bed: the web-client double, an Xvfb display, and a headful
Chromium on that display with remote debugging on 127.0.0.1:13373, which maps
https://web.whatsapp.com to the double.

Port 13373 is fixed, so one harness at a time runs on the machine: each holds
an exclusive lock on /tmp/tovikwap-browser.lock for its whole life, and waits
for it if another harness has it.

As a module:
    with Harness(build=1) as h:
        h.configure("919876543210", late={"footer_send_button": 3})
        subprocess.run([...], env=h.env)
        h.journal()

As a program:
    harness.py run [--build N] -- CMD ARGS...   (CMD gets DISPLAY and TOVIKWAP_DOUBLE_URL;
                                                 exits with CMD's status, 125 if the harness fails)
    harness.py start [--build N] --state DIR [--owner-pid PID]
    harness.py stop --state DIR
"""

import argparse
import atexit
import ctypes
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from polling import PollTimeout, poll  # noqa: E402
from webdriver import request_json  # noqa: E402

LOCK_PATH = "/tmp/tovikwap-browser.lock"
WORK_PREFIX = "tovikwap-harness-"
DEBUG_HOST, DEBUG_PORT = "127.0.0.1", 13373
DOUBLE = Path(__file__).resolve().parents[1] / "double" / "double.py"
LOCATOR_TABLE = Path(__file__).resolve().parents[2] / "src" / "sending" / "locators.json"
PYTHON = "/usr/bin/python3"
CHROMIUM = "/usr/bin/chromium"
SCREEN = "1280x900x24"
LOCK_WAIT = float(os.environ.get("TOVIKWAP_HARNESS_LOCK_WAIT", 1800))

# The exit status of "run" when the harness itself fails, apart from any
# status of the command.
HARNESS_FAILED = 125

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


class HarnessError(RuntimeError):
    pass


def program_locators(build):
    """The locators the program's build uses, read from the table it is built
    from: {name: (W3C location strategy, expression)}."""
    table = json.loads(LOCATOR_TABLE.read_text(encoding="utf-8"))
    return {name: tuple(locator) for name, locator in {**table["every_build"], **table["by_build"][str(build)]}.items()}


def end_with_parent():
    # For Popen's preexec_fn: a harness (or test) killed outright must not
    # leave its display, browser or command behind.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _tail(path, lines=15):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


def _port_open(host, port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


class Harness:
    def __init__(self, build=1, log_dir=None, lock_wait=LOCK_WAIT):
        if build not in (1, 2):
            raise ValueError("build must be 1 or 2")
        self.build = build
        self.lock_wait = lock_wait
        self.display = None
        self.double_port = None
        self.debugger_address = f"{DEBUG_HOST}:{DEBUG_PORT}"
        self._given_log_dir = Path(log_dir) if log_dir else None
        self.log_dir = None
        self.work_dir = None
        self._lock_fd = None
        self._procs = []
        self._chromium = None
        self._saved_signals = {}

    # -- life ---------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        # Also stopped on an interrupt that no test code catches.
        atexit.register(self.stop)
        self._trap_signals()
        try:
            self._take_lock()
            # Only a harness killed outright leaves its folder; with the lock
            # held, no other harness is using one.
            for stale in Path(tempfile.gettempdir()).glob(f"{WORK_PREFIX}*"):
                shutil.rmtree(stale, ignore_errors=True)
            # Scratch space for tests too; removed at stop.
            self.work_dir = Path(tempfile.mkdtemp(prefix=WORK_PREFIX))
            self.log_dir = self._given_log_dir or self.work_dir
            self.log_dir.mkdir(parents=True, exist_ok=True)
            self._start_double()
            self._start_xvfb()
            self._start_chromium()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for proc in reversed(self._procs):
            self._end_group(proc)
        self._procs.clear()
        if self.work_dir:
            shutil.rmtree(self.work_dir, ignore_errors=True)
            self.work_dir = None
        if self._lock_fd is not None:
            os.close(self._lock_fd)
            self._lock_fd = None
        self._restore_signals()
        atexit.unregister(self.stop)

    def _trap_signals(self):
        # A plain termination stops everything first, then ends the process
        # as the signal would have.
        def stop_and_die(signum, frame):
            self.stop()
            signal.signal(signum, signal.SIG_DFL)
            os.kill(os.getpid(), signum)
        for signum in (signal.SIGTERM, signal.SIGHUP):
            try:
                if signal.getsignal(signum) == signal.SIG_DFL:
                    self._saved_signals[signum] = signal.signal(signum, stop_and_die)
            except ValueError:  # not the main thread
                pass

    def _restore_signals(self):
        for signum, handler in self._saved_signals.items():
            signal.signal(signum, handler)
        self._saved_signals.clear()

    def _take_lock(self):
        fd = os.open(LOCK_PATH, os.O_RDWR | os.O_CREAT, 0o666)

        def locked():
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

        if not locked():
            print(f"harness: waiting for {LOCK_PATH}, held by another harness", file=sys.stderr)
            try:
                poll(locked, self.lock_wait, LOCK_PATH, interval=0.5)
            except PollTimeout:
                os.close(fd)
                raise HarnessError(f"another harness has held {LOCK_PATH} for over {self.lock_wait:.0f} s") from None
        os.ftruncate(fd, 0)
        os.write(fd, f"{os.getpid()}\n".encode())
        self._lock_fd = fd

    def _spawn(self, name, argv, env=None, **kwargs):
        log = open(self.log_dir / f"{name}.log", "ab")
        try:
            proc = subprocess.Popen(
                argv, stdin=subprocess.DEVNULL, stdout=kwargs.pop("stdout", log), stderr=log,
                env=env, start_new_session=True, preexec_fn=end_with_parent, **kwargs)
        finally:
            log.close()
        self._procs.append(proc)
        return proc

    def _fail(self, name, message):
        raise HarnessError(f"{message}\n--- {name}.log ---\n{_tail(self.log_dir / f'{name}.log')}")

    @staticmethod
    def _end_group(proc):
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        # Whatever of the group outlived its leader goes too.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()

    # -- parts --------------------------------------------------------------

    def _start_double(self):
        proc = self._spawn("double", [PYTHON, str(DOUBLE), "--build", str(self.build), "--port", "0"],
                           stdout=subprocess.PIPE)
        ready, _, _ = select.select([proc.stdout], [], [], 20)
        line = proc.stdout.readline().decode() if ready else ""
        proc.stdout.close()
        if not line.startswith("PORT "):
            self._fail("double", f"the double did not start (said {line!r})")
        self.double_port = int(line.split()[1])

    def _start_xvfb(self):
        proc, self.display = start_xvfb(lambda argv, fds: self._spawn("xvfb", argv, pass_fds=fds), SCREEN)
        if self.display is None:
            proc.poll()
            self._fail("xvfb", "Xvfb did not start")

    def _start_chromium(self):
        # A browser left by someone who runs without the lock would take our
        # commands; give a stopping one a moment to let go of the port.
        try:
            poll(lambda: not _port_open(DEBUG_HOST, DEBUG_PORT), 10, f"port {DEBUG_PORT} to be free", interval=0.5)
        except PollTimeout:
            raise HarnessError(f"port {DEBUG_PORT} is taken by a process outside the harness lock") from None
        profile = self.work_dir / "profile"
        argv = [
            CHROMIUM, "--no-sandbox", f"--remote-debugging-port={DEBUG_PORT}", f"--user-data-dir={profile}",
            "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            f"--host-resolver-rules=MAP web.whatsapp.com:443 127.0.0.1:{self.double_port}",
            "--ignore-certificate-errors", "--password-store=basic", "--no-default-browser-check",
            "--disable-features=Translate,MediaRouter", "--noerrdialogs",
            # The page's timers must run on time in a window nobody looks at.
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows",
            "--window-position=0,0", "--window-size=1280,900",
            "https://web.whatsapp.com/",
        ]
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        proc = self._spawn("chromium", argv, env=env)
        self._chromium = proc

        def start_page_shown():
            if proc.poll() is not None:
                self._fail("chromium", f"Chromium exited with status {proc.returncode}")
            try:
                pages = request_json("GET", f"http://{DEBUG_HOST}:{DEBUG_PORT}/json/list", timeout=2)
            except (OSError, ValueError):
                return False
            # The start page from the double gives the window its title.
            return any(p.get("type") == "page" and p.get("title") == "WhatsApp" for p in pages)

        try:
            poll(start_page_shown, 45, "the double's start page", interval=0.3)
        except PollTimeout:
            self._fail("chromium", "Chromium did not show the double's start page")

    # -- for tests ----------------------------------------------------------

    def kill_browser(self):
        """Kills Chromium and all its processes at once, as a crash or a
        forced end would."""
        proc = self._chromium
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        self._procs.remove(proc)

    def start_browser(self):
        """Starts Chromium again on the same profile and port, with the web
        client, as the login script does; returns once it shows it."""
        self._start_chromium()

    def renderers(self):
        """The process ids of Chromium's renderers."""
        pids = []
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and b"--type=renderer" in (entry / "cmdline").read_bytes():
                    pids.append(int(entry.name))
            except OSError:
                pass
        return pids

    @property
    def double_url(self):
        return f"https://127.0.0.1:{self.double_port}"

    @property
    def env(self):
        """The environment for a command that runs against this harness."""
        env = dict(os.environ, DISPLAY=self.display, TOVIKWAP_DOUBLE_URL=self.double_url)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _call(self, method, path, body=None):
        try:
            # The double's certificate is a throwaway one.
            return request_json(method, self.double_url + path, body, timeout=10,
                                context=ssl._create_unverified_context())
        except urllib.error.HTTPError as e:
            raise ValueError(f"{method} {path}: {e.read().decode(errors='replace')}") from None

    def reset(self):
        """Forgets number settings and the journal; back to the start build."""
        self._call("POST", "/__control/reset", {})

    def set_build(self, build):
        """Serves the other build's page structure from the next page load on."""
        self._call("POST", "/__control/build", {"build": build})

    def set_client(self, **settings):
        """The web client as a whole until the next reset: logged_out=True
        shows the login QR code instead of the chat list; language="hi" labels
        the pending marker in Hindi (its icon stays)."""
        self._call("POST", "/__control/client", settings)

    def configure(self, phone, **settings):
        """Sets how the page behaves for one number (replacing earlier settings):
        invalid, never=[names], late={name: seconds}, pending_seconds,
        upload_seconds, open_seconds, notice_seconds, ignores_send, history,
        rerenders, act_seconds, clear_seconds, replaces_box (see
        tests/double/double.py)."""
        self._call("POST", "/__control/number", {"phone": phone, **settings})

    def journal(self):
        return self._call("GET", "/__journal")

    def cut(self):
        """Journal entries whose page was left before they were delivered."""
        return [entry for entry in self.journal() if entry.get("delivered") is False]

    def outstanding(self):
        """How many items pages sent that are neither delivered nor cut yet."""
        return self._call("GET", "/__outstanding")["outstanding"]

    def settled_journal(self, timeout=15):
        """The journal once every item a page sent is delivered or cut."""
        poll(lambda: not self.outstanding(), timeout, "every sent item to be delivered or cut")
        return self.journal()

    def wait_for_journal(self, count, timeout=15):
        """The journal once it holds at least `count` deliveries, or as it is
        after `timeout` seconds, for the test to show."""
        def enough():
            entries = self.journal()
            return (entries,) if len(entries) >= count else None

        try:
            return poll(enough, timeout, f"{count} deliveries", interval=0.2)[0]
        except PollTimeout:
            return self.journal()


# -- command line -------------------------------------------------------------

def start_xvfb(spawn, screen):
    """Starts Xvfb through spawn(argv, pass_fds) and returns the process and
    its display, or None for a display that never came. Xvfb picks a free
    display itself and writes its number to a pipe once it accepts clients."""
    read_end, write_end = os.pipe()
    try:
        proc = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                     (write_end,))
        os.close(write_end)
        write_end = None
        # Read up to the line's end: Xvfb writes the number and the line
        # feed separately, and dies if the pipe closes in between.
        data = b""
        deadline = time.monotonic() + 20
        while b"\n" not in data and select.select([read_end], [], [], max(0, deadline - time.monotonic()))[0]:
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    number = data.decode().strip()
    return proc, (f":{number}" if number.isdigit() else None)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _run(args):
    if not args.command:
        sys.exit("harness: run needs a command after --")
    with Harness(args.build) as h:
        print(f"harness: DISPLAY={h.display} TOVIKWAP_DOUBLE_URL={h.double_url}", file=sys.stderr)
        # The command must not outlive the browser it drives.
        proc = subprocess.Popen(args.command, env=h.env, preexec_fn=end_with_parent)
        while True:
            try:
                status = proc.wait()
                break
            except KeyboardInterrupt:
                pass  # the command got the same interrupt; let it finish
    return status if status >= 0 else 128 - status


def _start(args):
    state = Path(args.state).resolve()
    state.mkdir(parents=True, exist_ok=True)
    pid_file, env_file = state / "pid", state / "env"
    if pid_file.exists() and _alive(int(pid_file.read_text() or 0)):
        sys.exit(f"harness: already running from {state}")
    env_file.unlink(missing_ok=True)
    owner = os.getppid() if args.owner_pid is None else args.owner_pid
    log = open(state / "harness.log", "ab")
    proc = subprocess.Popen(
        [PYTHON, str(Path(__file__).resolve()), "serve", "--build", str(args.build), "--state", str(state),
         "--owner-pid", str(owner)],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    log.close()

    def started():
        if proc.poll() is not None:
            sys.stderr.write(_tail(state / "harness.log", 30) + "\n")
            sys.exit("harness: did not start")
        return env_file.exists()

    # It may wait for another harness's lock first.
    try:
        poll(started, LOCK_WAIT + 120, "the harness to start", interval=0.2)
    except PollTimeout:
        sys.exit(f"harness: not started within {LOCK_WAIT + 120:.0f} s; see {state / 'harness.log'}")
    sys.stdout.write(env_file.read_text())
    return 0


def _serve(args):
    state = Path(args.state)
    (state / "pid").write_text(f"{os.getpid()}\n")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    try:
        with Harness(args.build, log_dir=state / "logs") as h:
            (state / "env.tmp").write_text(
                f"export DISPLAY={h.display}\nexport TOVIKWAP_DOUBLE_URL={h.double_url}\n")
            (state / "env.tmp").rename(state / "env")
            # Ends with its owner, so a script that dies before "stop" frees the lock.
            while args.owner_pid == 0 or _alive(args.owner_pid):
                time.sleep(1)
    finally:
        for name in ("env", "pid"):
            (state / name).unlink(missing_ok=True)
    return 0


def _stop(args):
    pid_file = Path(args.state) / "pid"
    try:
        pid = int(pid_file.read_text())
    except (OSError, ValueError):
        print(f"harness: nothing running from {args.state}", file=sys.stderr)
        return 0
    if _alive(pid):
        os.kill(pid, signal.SIGTERM)
    try:
        poll(lambda: not _alive(pid), 30, f"process {pid} to stop", interval=0.2)
    except PollTimeout:
        sys.exit(f"harness: process {pid} did not stop")
    pid_file.unlink(missing_ok=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    run = sub.add_parser("run", help="start everything, run a command, stop everything")
    run.add_argument("--build", type=int, choices=(1, 2), default=1)
    run.add_argument("command", nargs=argparse.REMAINDER)
    start = sub.add_parser("start", help="start everything in the background")
    start.add_argument("--build", type=int, choices=(1, 2), default=1)
    start.add_argument("--state", required=True)
    start.add_argument("--owner-pid", type=int, default=None,
                       help="stop when this process ends (default: the caller; 0: never)")
    serve = sub.add_parser("serve", help=argparse.SUPPRESS)
    serve.add_argument("--build", type=int, choices=(1, 2), default=1)
    serve.add_argument("--state", required=True)
    serve.add_argument("--owner-pid", type=int, default=0)
    stop = sub.add_parser("stop", help="stop what start started")
    stop.add_argument("--state", required=True)
    args = parser.parse_args(argv)
    if args.action == "run" and args.command[:1] == ["--"]:
        args.command = args.command[1:]
    try:
        return {"run": _run, "start": _start, "serve": _serve, "stop": _stop}[args.action](args)
    except HarnessError as e:
        print(f"harness: {e}", file=sys.stderr)
        return HARNESS_FAILED


if __name__ == "__main__":
    sys.exit(main())
