"""The command-line table of tests/process/test_cli.py, run against the
Windows program under Wine (wine_runner.WineRunner), plus what only Windows
has: its path forms, and the browser check through WMI where the listing tool
is missing.

Run from the repository root:
    /usr/bin/python3 -m unittest -v tests/wine/test_wine_cli.py
The program comes from TOVIKWAP_WIN_BUILD_DIR (default build-win/), the
stand-ins from TOVIKWAP_WINE_HELPERS (default build-win-tests/tests/wine/).
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "process"))
import test_cli as cli  # noqa: E402
from test_cli import LOGIN, NUMBER, TEXT_COUNT, WRONG_PATH, Case  # noqa: E402
from wine_runner import WineRunner  # noqa: E402

WINE = WineRunner()
# A prefix without the WMI command-line tool, as on recent Windows 11.
WINE_WITHOUT_TOOL = WineRunner(listing_tool=False)


def setUpModule():
    WINE.start()
    try:
        WINE_WITHOUT_TOOL.start()
    except BaseException:
        WINE.stop()
        raise


def tearDownModule():
    WINE_WITHOUT_TOOL.stop()
    WINE.stop()


class Validation(cli.Validation):
    runner = WINE


class ErrorLog(cli.ErrorLog):
    runner = WINE


class WithoutBrowser(cli.WithoutBrowser):
    runner = WINE


class SessionFailure(cli.SessionFailure):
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
    Case("marker in the job's own arguments", ("text", "0", "9876543210", "port=13373"), (TEXT_COUNT,)),
    Case("no marker anywhere", ("text", "0", "9876543210", "hi"), (LOGIN,)),
]


class WmiFallback(cli.ProcessTest):
    """No listing tool: WMI, which under Wine shows only the asking process's
    command line, decides."""

    runner = WINE_WITHOUT_TOOL

    def test_browser_check_reads_the_programs_own_command_line(self):
        self.run_cases(WMI_CASES)


if __name__ == "__main__":
    import unittest
    unittest.main()
