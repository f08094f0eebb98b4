#!/usr/bin/python3
"""Wine prefixes for the tests of the Windows build, and a display for them.

A fresh prefix takes Wine 10-20 s to make and holds 700 MB, so one template
is made per folder (under a lock, on first use) and every prefix is a copy of
it made of hard links (a fraction of a second). Registry files are real
copies; nothing else of a prefix is written in place.

As a module:
    with Prefix.fresh(root) as prefix:      # removed, with its wineserver, at the end
        prefix.boot(display)
        prefix.install_listing_tool(exe)    # or prefix.remove_listing_tool()
        subprocess.run(prefix.command(exe, *args), env=prefix.env(), ...)

As CTest's emulator for a test executable:
    wine.py run --prefix DIR [--without-listing-tool] [--display] -- PROGRAM.exe ARGS...
"""

import argparse
import contextlib
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "browser"))
from harness import start_xvfb  # noqa: E402

WINE = shutil.which("wine") or "/usr/bin/wine"
WINESERVER = shutil.which("wineserver") or "/usr/bin/wineserver"
TEMPLATE = "template"
LISTING_TOOL = Path("drive_c/windows/system32/wbem/wmic.exe")


def default_root():
    return Path(os.environ.get("TOVIKWAP_WINE_ROOT") or Path(tempfile.gettempdir()) / f"tovikwap-wine-{os.getuid()}")


def _base_env(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")


@contextlib.contextmanager
def _locked(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def template(root):
    """The folder's template prefix, made now if it is not there yet."""
    root = Path(root)
    done = root / TEMPLATE
    with _locked(root / f"{TEMPLATE}.lock"):
        if done.is_dir():
            return done
        building = root / f"{TEMPLATE}.new"
        shutil.rmtree(building, ignore_errors=True)
        env = _base_env(building)
        env.pop("DISPLAY", None)
        # Wine must not look for its Mono and Gecko installers.
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        subprocess.run([WINE, "wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        # The registry reaches the disk when the server ends.
        subprocess.run([WINESERVER, "--wait"], env=env, check=True, timeout=120)
        building.rename(done)
        return done


class Prefix:
    def __init__(self, path):
        self.path = Path(path)
        self._removable = False

    @classmethod
    def fresh(cls, root=None):
        """A new prefix in a folder of its own below `root`, removed on exit."""
        root = Path(root or default_root())
        source = template(root)
        prefix = cls(tempfile.mkdtemp(prefix="prefix-", dir=root))
        prefix.path.rmdir()
        prefix._copy_from(source)
        prefix._removable = True
        return prefix

    @classmethod
    def kept(cls, path):
        """The prefix at `path`, made from the template beside it if it is not
        there; it stays for later runs."""
        prefix = cls(path)
        with _locked(prefix.path.with_name(prefix.path.name + ".lock")):
            if not prefix.path.is_dir():
                source = template(prefix.path.parent)
                staging = prefix.path.with_name(prefix.path.name + ".new")
                shutil.rmtree(staging, ignore_errors=True)
                cls(staging)._copy_from(source)
                staging.rename(prefix.path)
        return prefix

    def _copy_from(self, source):
        subprocess.run(["cp", "-al", str(source), str(self.path)], check=True)
        for reg in self.path.glob("*.reg"):
            copy = reg.with_suffix(".copy")
            shutil.copy2(reg, copy)
            copy.replace(reg)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.stop_server()
        if self._removable:
            shutil.rmtree(self.path, ignore_errors=True)

    # -- running ------------------------------------------------------------

    def env(self, base=None, **extra):
        env = _base_env(self.path)
        if base is not None:
            env = dict(base, WINEPREFIX=env["WINEPREFIX"], WINEDEBUG=env["WINEDEBUG"])
        env.update(extra)
        return env

    def command(self, program, *args):
        return [WINE, str(program), *map(str, args)]

    def boot(self, display=None):
        """Keeps the prefix's wineserver up between runs (each run then starts
        in well under a second) until stop_server(), or two idle minutes (a
        test killed outright leaves no server behind), and starts Wine's own
        services (and its desktop on `display`) now: started by a run, they
        would hold that run's standard output open for their whole life."""
        env = self.env()
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        subprocess.run([WINESERVER, "--persistent=120"], env=env, check=True)
        subprocess.run([WINE, "wineboot"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)

    def stop_server(self):
        if self.path.is_dir():
            subprocess.run([WINESERVER, "--kill"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    # -- the prefix's files ---------------------------------------------------

    def drives(self):
        """Drive letter to the Linux folder it maps, as Wine maps them."""
        mapping = {}
        for link in (self.path / "dosdevices").iterdir():
            name = link.name
            if len(name) == 2 and name[1] == ":" and link.is_symlink():
                mapping[name[0].upper()] = Path(os.path.realpath(link))
        return mapping

    def windows_path(self, path):
        """The Windows form of a Linux path, through the drive that maps the
        longest part of it (the root maps to Z:)."""
        path = Path(os.path.realpath(path))
        best = None
        for letter, target in self.drives().items():
            if path == target or target in path.parents:
                if best is None or len(target.parts) > len(best[1].parts):
                    best = (letter, target)
        if best is None:
            raise ValueError(f"no drive of {self.path} maps {path}")
        letter, target = best
        rest = path.relative_to(target)
        return f"{letter}:\\" + "\\".join(rest.parts)

    def install_listing_tool(self, executable):
        """Puts `executable` where the program's listing command looks for the
        WMI command-line tool."""
        target = self.path / LISTING_TOOL
        target.unlink(missing_ok=True)  # a hard link into the template
        shutil.copyfile(executable, target)
        target.chmod(0o755)

    def remove_listing_tool(self):
        (self.path / LISTING_TOOL).unlink(missing_ok=True)


# -- a display ----------------------------------------------------------------

class Xvfb:
    """A private X server; Xvfb picks a free display number itself."""

    def __init__(self):
        self.proc = None
        self.display = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.proc, self.display = start_xvfb(
            lambda argv, fds: subprocess.Popen(argv, pass_fds=fds, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                               start_new_session=True),
            "1280x900x24")
        if self.display is None:
            self.stop()
            raise RuntimeError("Xvfb did not start")

    def stop(self):
        if self.proc is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait()
            self.proc = None


# -- CTest's emulator -----------------------------------------------------------

def _run(args):
    prefix = Prefix.kept(args.prefix)
    if args.without_listing_tool:
        prefix.remove_listing_tool()
    env = prefix.env()
    with contextlib.ExitStack() as stack:
        if args.display:
            env["DISPLAY"] = stack.enter_context(Xvfb()).display
        else:
            env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return subprocess.run(prefix.command(*args.command), env=env).returncode


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    run = sub.add_parser("run", help="run a Windows program in a kept prefix")
    run.add_argument("--prefix", required=True, help="the prefix; made from the template beside it when missing")
    run.add_argument("--without-listing-tool", action="store_true",
                     help="remove the WMI command-line tool from the prefix first")
    run.add_argument("--display", action="store_true", help="on a private Xvfb (else without any display)")
    run.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("run needs a program after --")
    return _run(args)


if __name__ == "__main__":
    sys.exit(main())
