"""The process tests' runner for the Windows program under Wine.

It plays the Windows machine the business application starts the program on:
paths in Windows form (Wine maps / to Z:), the login script as TovikWap.cmd
in the working directory (or beside the program, or on PATH), the
listing tool of its Wine prefix replaced by a stand-in whose listing the test
picks, and a display (Xvfb) on which the error dialog appears and is read and
dismissed, as a user would.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "process"))
import stand_ins  # noqa: E402
from process_runner import LOGIN_LINE, LOGIN_SCRIPT, RUN_TIMEOUT, STDERR_SUFFIX, Result, browser_endpoint  # noqa: E402
from wine import Prefix, Xvfb  # noqa: E402

ANSI = "cp1252"  # the ANSI code page of Wine's English locale
DIALOG_TITLE = "Tovik Whatsapp"


class WindowsPath(str):
    """A path in Windows form that a case may ask for in another form:
    "{a:forward}" (forward slashes), "{a:rooted}" (no drive: rooted on the
    current drive), "{a:extended}" (\\\\?\\ prefix), "{a:drive-relative}"
    (a drive, but no separator after it)."""

    def __format__(self, form):
        drive, rest = self[:2], self[2:]
        forms = {
            "": str(self),
            "forward": self.replace("\\", "/"),
            "rooted": rest,
            "extended": "\\\\?\\" + self,
            "drive-relative": drive + rest.lstrip("\\"),
        }
        return forms[form]


def crlf_lines(data):
    """Console output as text with "\\n" line ends, where every line must
    have ended in CR LF: a bare LF or CR shows as <LF> or <CR>."""
    text = data.decode(ANSI)
    return text.replace("\r\n", "\0").replace("\n", "<LF>\n").replace("\r", "<CR>").replace("\0", "\n")


class WineRunner:
    """Runs build-win/tovikwap.exe under Wine. start() makes its prefix and
    display, stop() removes them."""

    no_script_reason = "not found in the program's folder, the working directory, the system folders or PATH"
    log_encoding = ANSI

    def __init__(self, listing_tool=True, executable=None):
        self.listing_tool = listing_tool
        self.executable = executable or stand_ins.EXECUTABLES[1]
        self.prefix = None
        self.display = None
        self._listing = None
        self._stack = contextlib.ExitStack()

    def start(self):
        try:
            self.display = self._stack.enter_context(Xvfb()).display
            self.prefix = self._stack.enter_context(Prefix.fresh())
            self.prefix.boot(self.display)
            if self.listing_tool:
                self.prefix.install_listing_tool(stand_ins.HELPERS / "wmic_stand_in.exe")
            else:
                self.prefix.remove_listing_tool()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        self._stack.close()

    def path_arg(self, path):
        return WindowsPath(self.prefix.windows_path(path))

    @contextlib.contextmanager
    def browser_marker(self):
        """The listing tool shows Chrome with the marker, and its port
        answers, while the block runs. Otherwise the tool prints nothing, and
        the program asks WMI, which under Wine shows the program's own command
        line only."""
        listing = self.prefix.path / "listing"
        stand_ins.write_listing(listing, [stand_ins.BROWSER_COMMAND_LINE])
        self._listing = self.prefix.windows_path(listing)
        try:
            with browser_endpoint():
                yield
        finally:
            self._listing = None

    def marker_elsewhere(self):
        # The program sees only what the stand-in listing tool shows.
        return False

    def drivers_in(self, work):
        found = set()
        for entry in Path("/proc").iterdir():
            with contextlib.suppress(OSError):
                if entry.name.isdigit() and (entry / "comm").read_text().startswith("chromedriver") \
                        and os.path.realpath(entry / "cwd") == str(work):
                    found.add(int(entry.name))
        return found

    def _write_login_scripts(self, box, scripts, errors):
        folders = {"program": box.root / "the program", "work": box.work, "path": box.root / "bin"}
        runs = self.prefix.windows_path(box.root) + "\\login-runs"
        for place, folder in folders.items():
            folder.mkdir(exist_ok=True)
            script = folder / LOGIN_SCRIPT
            if place not in scripts:
                script.unlink(missing_ok=True)
                continue
            # It notes that it ran a second after it printed: the note is there
            # when the program ends only if the program waited for the script.
            script.write_bytes((
                "@echo off\r\n"
                f"echo {scripts[place]}\r\n"
                + (f"echo {scripts[place]}{STDERR_SUFFIX} 1>&2\r\n" if errors else "")
                + "ping -n 2 127.0.0.1 >nul\r\n"
                f">>\"{runs}\" echo ran\r\n"
            ).encode(ANSI))
        return folders

    def run(self, args, box, login_script=True, scripts=None, hidden_station=False):
        """Runs the program with the stand-in login script in the working
        directory, or, with `scripts` ({place: line}), one in each place
        that prints its line, and again with STDERR_SUFFIX to standard error.
        With `hidden_station`, on a window station no user sees (a
        service's)."""
        errors = scripts is not None
        if scripts is None:
            scripts = {"work": LOGIN_LINE} if login_script else {}
        folders = self._write_login_scripts(box, scripts, errors)
        executable = self.executable
        if "program" in scripts:
            executable = folders["program"] / Path(self.executable).name
            shutil.copyfile(self.executable, executable)
        env = self.prefix.env(DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        # Wine adds WINEPATH to the PATH of its programs.
        env["WINEPATH"] = self.prefix.windows_path(folders["path"])
        env.pop(stand_ins.LISTING_VARIABLE, None)
        if self._listing:
            env[stand_ins.LISTING_VARIABLE] = self._listing
        command = self.prefix.command(executable, *args)
        if hidden_station:
            command = self.prefix.command(stand_ins.HELPERS / "desktop_helper.exe", "hidden-station",
                                          self.prefix.windows_path(executable), *args)
        proc = subprocess.Popen(command, cwd=box.work, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = [], []
        readers = [threading.Thread(target=lambda s=s, d=d: d.append(s.read()), daemon=True)
                   for s, d in ((proc.stdout, out), (proc.stderr, err))]
        for reader in readers:
            reader.start()
        dialogs = DialogWatcher(self.prefix, self.display)
        try:
            proc.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        finally:
            dialogs.stop()
        # Read at the moment the program ended, before its output is drained.
        runs_path = box.root / "login-runs"
        login_runs = len(runs_path.read_text().splitlines()) if runs_path.exists() else 0
        for reader in readers:
            reader.join(RUN_TIMEOUT)
            if reader.is_alive():
                raise AssertionError("the program ended, but something it started still holds its output open")
        proc.stdout.close()
        proc.stderr.close()
        log_path = box.work / "errors.log"
        return Result(
            returncode=proc.returncode,
            stdout=crlf_lines(out[0] if out else b""),
            dialogs=dialogs.seen + [f"standard error: {line}" for line in
                                    (err[0] if err else b"").decode(ANSI).splitlines()],
            log=log_path.read_bytes() if log_path.exists() else None,
            login_runs=login_runs,
        )


class DialogWatcher:
    """Watches the display for the program's error dialog while it runs: reads
    its text (through Wine, the box's static text) and presses Return in it."""

    def __init__(self, prefix, display):
        self.prefix = prefix
        self.env = dict(os.environ, DISPLAY=display)
        self.seen = []
        self._handled = set()
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def stop(self):
        self._stopping.set()
        self._thread.join()

    def _watch(self):
        while not self._stopping.wait(0.2):
            found = subprocess.run(["xdotool", "search", "--name", f"^{DIALOG_TITLE}$"], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            for window in found:
                if window in self._handled:
                    continue
                self._handled.add(window)
                text = subprocess.run(
                    self.prefix.command(stand_ins.HELPERS / "desktop_helper.exe", "box-text", DIALOG_TITLE),
                    env=self.prefix.env(self.env), capture_output=True, timeout=60).stdout.decode("utf-8")
                self.seen.append(f"{DIALOG_TITLE}: {text}")
                subprocess.run(["xdotool", "key", "--window", window, "Return"], env=self.env,
                               capture_output=True)
