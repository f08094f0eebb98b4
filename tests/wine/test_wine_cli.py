"""The command-line table of tests/process/test_cli.py, run against the
Windows program under Wine (wine_runner.WineRunner), plus what only Windows
has: its path forms, and the browser check through WMI where the listing tool
is missing.

Run from the repository root:
    /usr/bin/python3 -m unittest -v tests/wine/test_wine_cli.py
The program comes from TOVIKWAP_WIN_BUILD_DIR (default build-win/), the
stand-ins from TOVIKWAP_WINE_HELPERS (default build-win-tests/tests/wine/).
"""

import contextlib
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "process"))
import test_cli as cli  # noqa: E402
from process_runner import RUN_TIMEOUT, Sandbox, parse_log  # noqa: E402
from test_cli import NUMBER, WRONG_PATH, Case, login  # noqa: E402
from wine_runner import ANSI, WineRunner  # noqa: E402
import stand_ins  # noqa: E402

WINE = WineRunner()
# A prefix without the WMI command-line tool, as on recent Windows 11.
WINE_WITHOUT_TOOL = WineRunner(listing_tool=False)


DESKTOPS = contextlib.ExitStack()


def setUpModule():
    WINE.start()
    try:
        WINE_WITHOUT_TOOL.start()
        # Wine closes a desktop a second after the last program on it ends,
        # and the next program that shows a window starts it again, which
        # Wine waits for only so long: on a loaded machine the dialog run then
        # ends without a box. Windows keeps its desktop; a window held open
        # for the whole module keeps Wine's as well.
        for runner in (WINE, WINE_WITHOUT_TOOL):
            DESKTOPS.enter_context(stand_ins.browser_window(runner.prefix, runner.display, "desktop keeper"))
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    DESKTOPS.close()
    WINE_WITHOUT_TOOL.stop()
    WINE.stop()


class Validation(cli.Validation):
    runner = WINE


class ErrorLog(cli.ErrorLog):
    runner = WINE


class WithoutBrowser(cli.WithoutBrowser):
    runner = WINE


class NotABrowserOnThePort(cli.NotABrowserOnThePort):
    runner = WINE


class CheckWithoutBrowser(cli.CheckWithoutBrowser):
    runner = WINE


class LoginHandOff(cli.LoginHandOff):
    runner = WINE


BAD = "98765"  # a file job checks its paths first, then stops at this number
WINDOWS_PATH_CASES = [
    Case("drive letter", ("file", "1", BAD, "{a}"), (NUMBER,)),
    Case("forward slashes", ("file", "1", BAD, "{a:forward}"), (NUMBER,)),
    Case("rooted on the working directory's drive", ("file", "1", BAD, "{a:rooted}"), (NUMBER,)),
    Case("extended-length prefix", ("file", "1", BAD, "{a:extended}"), (NUMBER,)),
    Case("drive root", ("file", "1", BAD, "Z:\\"), (WRONG_PATH,)),
    Case("a folder", ("file", "1", BAD, "{dir}"), (WRONG_PATH,)),
    Case("drive-relative", ("file", "1", BAD, "{a:drive-relative}"), (WRONG_PATH,)),
    Case("drive alone", ("file", "1", BAD, "Z:"), (WRONG_PATH,)),
    Case("missing file", ("file", "1", BAD, "{missing}"), (WRONG_PATH,)),
    Case("UNC path of an unknown server", ("file", "1", BAD, "\\\\nosuchserver\\share\\a.pdf"), (WRONG_PATH,)),
    Case("UNC server and share only", ("file", "1", BAD, "\\\\nosuchserver\\share"), (WRONG_PATH,)),
    Case("UNC without a share", ("file", "1", BAD, "\\\\nosuchserver"), (WRONG_PATH,)),
]


class WindowsPaths(cli.ProcessTest):
    runner = WINE

    def test_windows_path_forms(self):
        self.run_cases(WINDOWS_PATH_CASES)


WMI_CASES = [
    # WMI shows the job's own command line, which is no browser.
    Case("marker in the job's own arguments", ("text", "0", "9876543210", "port=13373"),
         (login("the recipients of this job"),)),
    Case("no marker anywhere", ("text", "0", "9876543210", "hi"), (login("the recipients of this job"),)),
]


class WmiFallback(cli.ProcessTest):
    """No listing tool: WMI, which under Wine shows only the asking process's
    command line, decides; the job's own command line is no browser."""

    runner = WINE_WITHOUT_TOOL

    def test_browser_check_leaves_the_programs_own_command_line_out(self):
        self.run_cases(WMI_CASES)


class LongPaths(cli.ProcessTest):
    """A file whose full path is longer than 259 characters is found in every
    form the check takes: the command line is read on (here to the bad
    number after it). Chrome on Windows cannot open it; that refuses its own
    recipient at its turn (test_wine_send.LongPaths)."""

    runner = WINE

    def test_path_beyond_259_characters(self):
        with Sandbox() as box:
            folder = box.files
            while len(self.runner.path_arg(folder)) < 300:
                folder = folder / ("long-folder-name-" + "x" * 30)
            folder.mkdir(parents=True)
            (folder / "a.pdf").write_bytes(b"%PDF-1.4\n")
            path = self.runner.path_arg(folder / "a.pdf")
            self.assertGreater(len(path), 260)
            detour = path.replace("\\a.pdf", "\\..\\" + folder.name + "\\a.pdf")
            for form in (path, path.replace("\\", "/"), detour):
                with self.subTest(form=form[-40:]):
                    self.check_outcome(self.runner.run(["file", "1", BAD, form], box), NUMBER)
            with self.subTest("missing"):
                self.check_outcome(self.runner.run(["file", "1", BAD, path + "x"], box), WRONG_PATH)

    def check_outcome(self, result, said):
        self.assertEqual((result.returncode, result.stdout), (0, "".join(line + "\n" for line in said.lines)))


class NoInteractiveDesktop(cli.ProcessTest):
    """A job started where no user sees it (a window station without
    WSF_VISIBLE, as a service's or a task's that runs whether the user is
    logged on or not) ends before it sends, with one record of cause and fix,
    and runs no login script."""

    runner = WINE

    def test_a_job_on_a_hidden_window_station_ends_before_sending(self):
        with Sandbox() as box:
            result = self.runner.run(("text", "2", "9876543210", "hi", "0123456789", "yo"), box, hidden_station=True)
        why = ("This job runs where no user sees it (this process runs in a window station no user sees, as a "
               "service's, session 0's or a task's that runs whether the user is logged on or not); nothing was "
               "sent to the 2 recipients of this job. Fix: run jobs in the desktop session of the user whose Chrome "
               "it is: not as a service, and not as a scheduled task set to run whether the user is logged on or not")
        self.assertEqual((result.returncode, result.stdout, result.login_runs), (0, f"Error! {why}\n", 0))
        self.assertEqual([message for _, message in parse_log(result.log, self.runner.log_encoding)],
                         ["Error - " + why])


class CallerReadingAtTheEnd(cli.ProcessTest):
    """A caller that reads standard output only once the program has ended,
    through a pipe of 4 KB, gets all of it: here the 400 lines of a login
    script, which the program hands to its keeper before it ends."""

    runner = WINE

    def test_loses_nothing(self):
        with Sandbox() as box:
            (box.work / cli.LOGIN_SCRIPT).write_bytes(
                b"@echo off\r\nfor /L %%i in (1,1,400) do echo login script line %%i of a few dozen bytes\r\n")
            env = self.runner.prefix.env(DISPLAY=self.runner.display)
            read_end, write_end = os.pipe()
            fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
            proc = subprocess.Popen(self.runner.prefix.command(self.runner.executable, "text", "1", "9876543210",
                                                               "hi"),
                                    cwd=box.work, env=env, stdin=subprocess.DEVNULL, stdout=write_end,
                                    stderr=subprocess.DEVNULL)
            os.close(write_end)
            self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), 0)
            with os.fdopen(read_end, "rb") as reader:
                lines = reader.read().decode(ANSI).splitlines()
            log = (box.work / "errors.log").read_bytes().decode(ANSI)
        self.assertEqual(lines, [f"login script line {i} of a few dozen bytes" for i in range(1, 401)])
        self.assertNotIn("did not reach it", log)


def on_terminal(command, cwd, env, columns=400):
    """Runs the command with a terminal for its standard handles (Wine gives
    a Windows program a console there) and answers what the terminal showed,
    without its control sequences. The terminal is wide enough for a line not
    to wrap."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    shown = b""
    with subprocess.Popen(command, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave) as proc:
        os.close(slave)
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:  # nothing holds the terminal any more
                break
            if not chunk:
                break
            shown += chunk
        proc.kill()
    os.close(master)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).decode("utf-8")


class ErrorsLogEncoding(unittest.TestCase):
    """errors.log stays in the ANSI code page: a record it cannot hold whole
    is written with the code page's default character, never a look-alike,
    and told in full on standard error, which a console shows whole."""

    def test_record_outside_the_code_page(self):
        message = "Error - Wrong file C:\\\u092b\u093e\u0907\u0932 \u221e.pdf"  # Devanagari, infinity
        with tempfile.TemporaryDirectory() as work:
            shown = on_terminal(WINE.prefix.command(stand_ins.HELPERS / "record_writer.exe", message), work,
                                WINE.prefix.env(LC_ALL="C.UTF-8"))
            log = (Path(work) / "errors.log").read_bytes()
        stamp = r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M :: "
        self.assertRegex(log.decode(ANSI), "^" + stamp + re.escape("Error - Wrong file C:\\???? ?.pdf\r\n") + "$")
        self.assertRegex(shown, "errors.log holds this record with replacement characters: " + stamp
                         + re.escape(message))


def pe_resources(data):
    """The resources of a PE image: {(type id, name id): bytes} for the ids of
    the first two levels, through the first language."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        name, virtual_size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return {}

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, raw + offset)
        for k in range(named + ids):
            key, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
            yield key, target & 0x7FFFFFFF, bool(target & 0x80000000)

    found = {}
    for type_id, names, _ in entries(0):
        for name_id, languages, _ in entries(names):
            _, leaf, _ = next(entries(languages))
            data_rva, size = struct.unpack_from("<II", data, raw + leaf)
            start = raw + data_rva - rva
            found[(type_id, name_id)] = data[start:start + size]
    return found


def dll_characteristics(data):
    """The DllCharacteristics field of a PE image's optional header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 24 + 70)[0]


RT_VERSION, RT_MANIFEST = 16, 24
# The version that CMake's project() gave the build of the executables.
PROJECT_VERSION = (stand_ins.WIN_BUILD / "version.txt").read_text().strip()
TERMINAL_SERVER_AWARE = 0x8000
FOREGROUND_LOCK_WORKAROUNDS = {"AttachThreadInput", "BringWindowToTop", "AllowSetForegroundWindow",
                               "LockSetForegroundWindow", "SwitchToThisWindow", "keybd_event", "SendInput"}


class Executable(unittest.TestCase):
    """What Windows reads from the executables before they run: the
    application manifest, the version information and the header's flags."""

    def test_terminal_server_aware(self):
        for exe in stand_ins.EXECUTABLES.values():
            with self.subTest(exe.name):
                data = exe.read_bytes()
                self.assertEqual(data[:2], b"MZ")
                self.assertTrue(dll_characteristics(data) & TERMINAL_SERVER_AWARE, exe.name)

    def test_manifest_and_version_information(self):
        for build, exe in stand_ins.EXECUTABLES.items():
            with self.subTest(exe.name):
                resources = pe_resources(exe.read_bytes())
                manifest = resources.get((RT_MANIFEST, 1), b"").decode("utf-8")
                self.assertIn('level="asInvoker"', manifest)
                self.assertRegex(manifest, r"<longPathAware[^>]*>true</longPathAware>")
                supported = set(re.findall(r'supportedOS Id="\{([0-9a-f-]+)\}"', manifest))
                self.assertEqual(supported, {"35138b9a-5d96-4fbd-8e2d-a2440225f93a",  # Windows 7
                                             "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  # 8
                                             "1f676c76-80e1-4239-95bb-83d0f6d0da78",  # 8.1
                                             "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})  # 10 and 11
                self.assertNotIn("<activeCodePage", manifest)  # output stays in the ANSI code page

                # project()'s version, in every place Windows shows one.
                expected = PROJECT_VERSION + ".0"
                self.assertRegex(manifest, rf'<assemblyIdentity [^>]*version="{re.escape(expected)}"')
                info = resources.get((RT_VERSION, 1), b"")
                fixed = info.find(struct.pack("<I", 0xFEEF04BD))
                self.assertGreater(fixed, 0)
                file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", info, fixed + 8)
                for ms, ls in ((file_ms, file_ls), (product_ms, product_ls)):
                    self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF],
                                     [int(part) for part in expected.split(".")])
                version = info.decode("utf-16-le", "replace")
                strings = dict(re.findall(r"(\w+)\x00+([^\x00]+)\x00", version))
                self.assertEqual(strings.get("ProductName"), "tovikwap")
                self.assertEqual(strings.get("OriginalFilename"), exe.name)
                self.assertTrue(strings.get("FileDescription"))
                self.assertEqual(strings.get("FileVersion"), expected)
                self.assertEqual(strings.get("ProductVersion"), expected)

    def test_version_word(self):
        for build, exe in stand_ins.EXECUTABLES.items():
            with self.subTest(exe.name), tempfile.TemporaryDirectory() as work:
                run = subprocess.run(WINE.prefix.command(exe, "--version"), cwd=work, env=WINE.prefix.env(),
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout.decode(ANSI), f"tovikwap {PROJECT_VERSION} (build {build})\r\n")

    @unittest.skipUnless(shutil.which("x86_64-w64-mingw32-objdump"), "needs x86_64-w64-mingw32-objdump")
    def test_focus_uses_no_foreground_lock_workaround(self):
        for exe in stand_ins.EXECUTABLES.values():
            imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True,
                                     text=True, check=True).stdout
            names = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", imports, re.MULTILINE))
            self.assertIn("SetForegroundWindow", names)
            self.assertEqual(names & FOREGROUND_LOCK_WORKAROUNDS, set(), exe.name)


if __name__ == "__main__":
    import unittest
    unittest.main()
