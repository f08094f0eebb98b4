#!/usr/bin/python3
"""The comparisons for bench/run: the program's sending steps as a plain
WebDriver client (tests/support/webdriver.py, standard library only) talking
to /usr/bin/chromedriver, in two paces.

    plain_webdriver.py [--build 1|2] [--floor] MODE COUNT ...   (the program's command line)

Without --floor, in the style of common client libraries: the same locators,
waits (read from src/sending/waits.h) and session options as the program, one
ChromeDriver per job and a session per job step as the program has them (one
per recipient in mix and mix_combined). Every wait polls every 500 ms, as
common clients' waits do; after a send click it waits until the pending
marker or the upload icon is gone. No window focus and no input checks: the
bench passes valid jobs. Prints one outcome line per recipient.

With --floor, the least WebDriver program that does the mode's page
operations in the program's order: the same ChromeDriver start, sessions,
navigations, finds, clicks, typed lines, Shift+Enter presses and file inputs,
with none of the program's waits (a find is made again at once until its
element shows). Prints "floor SECONDS", from ChromeDriver's start to its end.
"""

import json
import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from polling import PollTimeout, poll  # noqa: E402
from webdriver import ChromeDriver, WebDriverError  # noqa: E402

DEBUGGER_ADDRESS = "127.0.0.1:13373"
WEB_CLIENT = "https://web.whatsapp.com"
COUNTRY_CODE = "91"
POLL = 0.5

# The program's locator table, read from the file the program is built from.
LOCATOR_TABLE = json.loads((ROOT / "src" / "sending" / "locators.json").read_text(encoding="utf-8"))


def program_waits():
    """The program's waits of a recipient's turn, {name: seconds}, from the
    header it is built with."""
    text = (ROOT / "src" / "sending" / "waits.h").read_text(encoding="utf-8")
    waits = {name: int(seconds) for name, seconds in
             re.findall(r"^inline constexpr std::chrono::seconds (k\w+)\{(\d+)\};$", text, re.MULTILINE)}
    if not waits:
        raise ValueError("src/sending/waits.h names no waits")
    return waits


WAITS = program_waits()


def locator(name, build=None):
    group = LOCATOR_TABLE["every_build"] if build is None else LOCATOR_TABLE["by_build"][str(build)]
    return tuple(group[name])


INVALID_NOTICE = locator("invalid_number_notice")
FOOTER_SEND = locator("footer_send_button")
PENDING = locator("pending_marker")
CLIP = locator("attach_clip")
FILE_INPUT = locator("file_input")
IMAGE_INPUT = locator("image_file_input")
PREVIEW_SEND = locator("preview_send_icon")
UPLOAD_CANCEL = locator("upload_cancel_icon")
MESSAGE_BOX = {build: locator("message_box", build) for build in (1, 2)}
CAPTION_BOX = {build: locator("caption_box", build) for build in (1, 2)}


class Plain:
    """The program's waits, polled every POLL seconds; a recipient's failure
    is printed and the job goes on."""

    forgiving = True

    @staticmethod
    def element(session, locator, wait, clickable=False):
        """The element once present (and clickable if asked) within the named wait."""
        def ready():
            element = session.find(locator)
            try:
                if element and (not clickable or (session.displayed(element) and session.enabled(element))):
                    return element
            except WebDriverError as e:
                if e.error != "stale element reference":
                    raise
            return None
        return poll(ready, WAITS[wait], locator[1], interval=POLL)

    @classmethod
    def invalid(cls, session):
        try:
            cls.element(session, INVALID_NOTICE, "kInvalidNumberProbe")
            return True
        except PollTimeout:
            return False

    @staticmethod
    def pause(wait):
        time.sleep(WAITS[wait])

    @staticmethod
    def until_gone(session, locator, wait):
        """Until the locator finds nothing, for at most the named wait."""
        try:
            poll(lambda: session.find(locator) is None, WAITS[wait], locator[1], interval=POLL)
        except PollTimeout:
            pass


class Floor:
    """None of the program's waits: each element is looked for again at once
    until it shows; any failure ends the run."""

    forgiving = False

    @staticmethod
    def element(session, locator, wait, clickable=False):
        return poll(lambda: session.find(locator), WAITS["kPageElement"], locator[1], interval=0)

    @staticmethod
    def invalid(session):
        return False

    @staticmethod
    def pause(wait):
        pass

    @staticmethod
    def until_gone(session, locator, wait):
        pass


def send_address(number, text=None):
    return f"{WEB_CLIENT}/send?phone={number}" + (f"&text={text}" if text is not None else "")


def attach(pace, session, file_input, paths):
    session.click(pace.element(session, CLIP, "kPageElement"))
    session.send_keys(pace.element(session, file_input, "kPageElement"), "\n".join(paths))


def type_lines(session, box, text):
    for line in text.split("%0a"):
        if line:
            session.send_keys(box, line)
        session.shift_enter()


def deliver(pace, session, address, steps, on_invalid=None):
    """One recipient: open the chat, and unless the number is invalid run the
    steps; prints the outcome line."""
    sent = False
    try:
        session.navigate(address)
        if not pace.invalid(session):
            steps()
            sent = True
        elif on_invalid:
            on_invalid()
    except Exception as e:
        if not pace.forgiving:
            raise
        print(e)
    print("success" if sent else "error", flush=True)


def send_text(pace, session, number, text):
    def steps():
        button = pace.element(session, FOOTER_SEND, "kPageElement")
        pace.pause("kPauseBeforeTextClick")
        session.click(button)
        pace.until_gone(session, PENDING, "kSendShows")
    deliver(pace, session, send_address(number, text), steps,
            on_invalid=lambda: print(f"Error - Phone number {number[2:]} is invalid"))


def send_files(pace, session, number, paths):
    """A recipient of file and file_multiple."""
    def steps():
        attach(pace, session, FILE_INPUT, paths)
        session.click(pace.element(session, PREVIEW_SEND, "kPageElement"))
        pace.until_gone(session, UPLOAD_CANCEL, "kSendShows")
    deliver(pace, session, send_address(number), steps)


def send_mix(pace, session, build, number, message, path):
    def steps():
        attach(pace, session, FILE_INPUT, [path])
        session.click(pace.element(session, PREVIEW_SEND, "kPageElement"))
        pace.until_gone(session, UPLOAD_CANCEL, "kSendShows")
        type_lines(session, pace.element(session, MESSAGE_BOX[build], "kTypingBox"), message)
        session.click(pace.element(session, FOOTER_SEND, "kSendButtonAfterTyping"))
        pace.until_gone(session, PENDING, "kSendShows")
    deliver(pace, session, send_address(number), steps)


def send_mix_combined(pace, session, build, number, caption, path):
    def steps():
        attach(pace, session, IMAGE_INPUT, [path])
        type_lines(session, pace.element(session, CAPTION_BOX[build], "kTypingBox"), caption)
        session.click(pace.element(session, PREVIEW_SEND, "kPageElement"))
        pace.until_gone(session, UPLOAD_CANCEL, "kSendShows")
    deliver(pace, session, send_address(number), steps)


def run_job(pace, build, mode, count, rest):
    """The job as the program splits it: one session for a text, file or
    file_multiple job, one per triple of mix and mix_combined."""
    with ChromeDriver() as chromedriver:
        if mode in ("mix", "mix_combined"):
            send = send_mix if mode == "mix" else send_mix_combined
            for i in range(count):
                number, message, path = rest[3 * i:3 * i + 3]
                send(pace, chromedriver.attach(DEBUGGER_ADDRESS), build, COUNTRY_CODE + number, message, path)
            return
        session = chromedriver.attach(DEBUGGER_ADDRESS)
        if mode == "text":
            for i in range(count):
                send_text(pace, session, COUNTRY_CODE + rest[2 * i], rest[2 * i + 1])
        elif mode == "file":
            send_files(pace, session, COUNTRY_CODE + rest[0], rest[1:1 + count])
        elif mode == "file_multiple":
            # A number given again keeps its first place and takes the later files.
            groups, at = {}, 0
            for _ in range(count):
                number, m = COUNTRY_CODE + rest[at], int(rest[at + 1])
                groups[number] = rest[at + 2:at + 2 + m]
                at += 2 + m
            for number, paths in groups.items():
                send_files(pace, session, number, paths)


def main(argv):
    build = 1
    if argv[:1] == ["--build"]:
        build, argv = int(argv[1]), argv[2:]
    only_floor = argv[:1] == ["--floor"]
    if only_floor:
        argv = argv[1:]
    mode, count, rest = argv[0].lower(), int(argv[1]), argv[2:]
    if mode not in ("text", "file", "file_multiple", "mix", "mix_combined"):
        sys.exit(f"unknown mode {mode}")
    if only_floor:
        start = time.monotonic()
        run_job(Floor, build, mode, count, rest)
        print(f"floor {time.monotonic() - start:.3f}", flush=True)
    else:
        run_job(Plain, build, mode, count, rest)


if __name__ == "__main__":
    main(sys.argv[1:])
