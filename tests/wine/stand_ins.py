"""What the Windows program looks for on a Windows machine, set up for a run
under Wine, where Wine cannot show it the Linux browser:

- a listing of command lines from the WMI command-line tool (wmic_stand_in.exe
  in the prefix prints the bytes of the file TOVIKWAP_TEST_LISTING names);
- a window titled "WhatsApp - Google Chrome" among Wine's windows
  (desktop_helper.exe window ...);
- a ChromeDriver in the prefix user's driver cache that Wine can start
  (chromedriver_stand_in.exe and driver_bridge.py in front of the Linux
  ChromeDriver).
"""

import contextlib
import getpass
import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from polling import PollTimeout, poll  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
# The build folder of the Windows test executables and the stand-ins.
HELPERS = Path(os.environ.get("TOVIKWAP_WINE_HELPERS", ROOT / "build-win-tests" / "tests" / "wine"))
# The build folder of the Windows program.
WIN_BUILD = Path(os.environ.get("TOVIKWAP_WIN_BUILD_DIR", ROOT / "build-win"))
EXECUTABLES = {1: WIN_BUILD / "tovikwap.exe", 2: WIN_BUILD / "tovikwap-b2.exe"}
CHROMEDRIVER = "/usr/bin/chromedriver"

LISTING_VARIABLE = "TOVIKWAP_TEST_LISTING"
BROWSER_COMMAND_LINE = ('"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe" '
                        '--remote-debugging-port=13373 --user-data-dir="C:\\Users\\me\\TovikWap\\ChromeProfile"')
BROWSER_WINDOW_TITLE = "WhatsApp - Google Chrome"


def listing_bytes(command_lines):
    """A process listing as the WMI command-line tool writes it into a pipe:
    UTF-16LE with a byte-order mark, an extra CR before every CR LF's LF."""
    text = "\ufeff" + "".join(line + "\r\n" for line in ["CommandLine", *command_lines])
    return text.encode("utf-16-le").replace(b"\n\x00", b"\r\n\x00")


def write_listing(path, command_lines):
    Path(path).write_bytes(listing_bytes(command_lines))


@contextlib.contextmanager
def browser_window(prefix, display, title=BROWSER_WINDOW_TITLE):
    """A Wine window with the browser's title, shown until the block ends."""
    env = prefix.env(DISPLAY=display)
    proc = subprocess.Popen(prefix.command(HELPERS / "desktop_helper.exe", "window", title), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        if proc.stdout.readline().strip() != b"shown":
            raise RuntimeError(f"the window {title!r} could not be shown")
        yield
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


def driver_version():
    out = subprocess.run([CHROMEDRIVER, "--version"], capture_output=True, text=True, check=True).stdout
    return out.split()[1]


def requests_file(journal):
    """Where the bridge notes each request it passed on (see driver_bridge.py)."""
    return Path(journal).with_name("requests")


def prepare_driver_cache(prefix, journal):
    """Puts the ChromeDriver stand-in, with the bridge to the Linux
    ChromeDriver beside it, into the driver cache of the prefix's user
    (%LOCALAPPDATA%\\TovikWap) as the Windows driver of the browser's version,
    listed in the cache's index with its digest, as a finished download would
    leave it; the bridge's journal goes to `journal`. Returns the executable's
    path."""
    version = driver_version()
    cache = prefix.path / "drive_c" / "users" / getpass.getuser() / "AppData" / "Local" / "TovikWap" / "drivers" / "win64"
    folder = cache / version
    folder.mkdir(parents=True, exist_ok=True)
    executable = folder / "chromedriver.exe"
    shutil.copyfile(HELPERS / "chromedriver_stand_in.exe", executable)
    bridge = folder / "driver_bridge.py"
    shutil.copyfile(HERE / "driver_bridge.py", bridge)
    bridge.chmod(0o755)
    (folder / "version").write_text(
        subprocess.run([CHROMEDRIVER, "--version"], capture_output=True, text=True, check=True).stdout)
    drives = {letter: str(target) for letter, target in prefix.drives().items()}
    Path(journal).parent.mkdir(parents=True, exist_ok=True)
    (folder / "bridge.json").write_text(json.dumps({"chromedriver": CHROMEDRIVER, "drives": drives,
                                                    "journal": str(journal),
                                                    "requests": str(requests_file(journal))}))
    content = executable.read_bytes()
    (cache / "index.json").write_text(json.dumps({"drivers": [{
        "version": version, "browser_builds": [], "sha256": hashlib.sha256(content).hexdigest(),
        "size": len(content), "stamp": ""}]}))
    return executable


def _alive_with(pid, tag):
    proc = Path("/proc") / str(pid)
    try:
        if (proc / "stat").read_text().rsplit(")", 1)[1].split()[0] == "Z":
            return False
        return (proc / "comm").read_text().startswith(("chromedriver", "driver_bridge")) and \
            tag.encode() in (proc / "environ").read_bytes().split(b"\0")
    except (OSError, IndexError):
        return False


def drivers_left(tag, grace=5.0):
    """ChromeDriver processes (and bridges) whose environment carries `tag`
    that still run `grace` seconds on. Under Wine the program cannot wait for
    a Linux ChromeDriver to end: it asks it to shut down, and the driver goes
    a moment later."""
    def running():
        return {int(p.name) for p in Path("/proc").iterdir() if p.name.isdigit() and _alive_with(p.name, tag)}

    try:
        poll(lambda: not running(), grace, "the job's ChromeDriver to end")
        return set()
    except PollTimeout:
        return running()


def end(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 9)
