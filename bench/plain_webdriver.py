#!/usr/bin/python3
"""The comparison for bench/run: the program's sending steps written as a plain
W3C WebDriver client in the style of common client libraries (standard library
only), talking to /usr/bin/chromedriver.

    plain_webdriver.py [--build 1|2] [--floor] MODE COUNT ...   (the program's command line)

Same locators, same waits and same session options as the program, one
ChromeDriver per job and a session per job step as the program has them (one
per recipient in mix and mix_combined). Every wait polls every 500 ms, as
common clients' waits do. No window focus and no input checks: the bench
passes valid jobs. Prints one outcome line per recipient.

With --floor it does instead the least any WebDriver program pays per
recipient on this browser: one ChromeDriver and one session for the job, then
per recipient the navigation, one find (looked for again at once until it
shows) and one click, with none of the page's waits; it prints
"floor SECONDS", the time from ChromeDriver's start to the last click.
"""

import json
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

CHROMEDRIVER = "/usr/bin/chromedriver"
DEBUGGER_ADDRESS = "127.0.0.1:13373"
WEB_CLIENT = "https://web.whatsapp.com"
COUNTRY_CODE = "91"
POLL = 0.5
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# The program's locator table, read from the file the program is built from.
LOCATOR_TABLE = json.loads(
    (Path(__file__).resolve().parents[1] / "src" / "sending" / "locators.json").read_text(encoding="utf-8"))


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


class NotYet(Exception):
    """No such element, or it went away between the look and the check."""


class Driver:
    """ChromeDriver started for one job, with a session attached to the running browser."""

    def __init__(self, poll=POLL):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.url = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen([CHROMEDRIVER, f"--port={port}"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not self._ready():
            time.sleep(poll)
        self.attach()

    def attach(self):
        """A new session on the running browser, as the program opens per job step."""
        options = {"args": ["--no-sandbox", "--disable-setuid-sandbox"], "debuggerAddress": DEBUGGER_ADDRESS}
        capabilities = {"browserName": "chrome", "pageLoadStrategy": "eager", "goog:chromeOptions": options}
        answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.session = f"/session/{answer['sessionId']}"

    def _ready(self):
        try:
            return self._request("GET", "/status")["ready"]
        except OSError:
            return False

    def _request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e)["value"]
            if value.get("error") in ("no such element", "stale element reference"):
                raise NotYet(value.get("message")) from None
            raise RuntimeError(value.get("message")) from None

    def command(self, method, path, body=None):
        return self._request(method, self.session + path, body)

    def close(self):
        # The browser and its session stay; only our ChromeDriver goes.
        try:
            self._request("GET", "/shutdown")
        except (OSError, RuntimeError):
            pass
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def navigate(self, url):
        self.command("POST", "/url", {"url": url})

    def find(self, locator):
        return self.command("POST", "/element", {"using": locator[0], "value": locator[1]})[ELEMENT_KEY]

    def click(self, element):
        self.command("POST", f"/element/{element}/click", {})

    def send_keys(self, element, text):
        self.command("POST", f"/element/{element}/value", {"text": text})

    def shift_enter(self):
        keys = [{"type": "keyDown", "value": "\ue008"}, {"type": "keyDown", "value": "\ue007"},
                {"type": "keyUp", "value": "\ue008"}, {"type": "keyUp", "value": "\ue007"}]
        self.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})

    def clickable(self, element):
        return (self.command("GET", f"/element/{element}/displayed")
                and self.command("GET", f"/element/{element}/enabled"))

    def wait(self, locator, seconds, clickable=False):
        """The element once present (and clickable if asked), checked every POLL seconds."""
        end = time.monotonic() + seconds
        while True:
            try:
                element = self.find(locator)
                if not clickable or self.clickable(element):
                    return element
            except NotYet:
                pass
            time.sleep(POLL)
            if time.monotonic() > end:
                raise TimeoutError(f"{locator[1]} not found within {seconds} s")


def send_address(number, text=None):
    return f"{WEB_CLIENT}/send?phone={number}" + (f"&text={text}" if text is not None else "")


def invalid(driver):
    try:
        driver.wait(INVALID_NOTICE, 4)
        return True
    except TimeoutError:
        return False


def wait_while_shown(driver, locator, seconds, clickable=False):
    try:
        while True:
            driver.wait(locator, seconds, clickable)
    except TimeoutError:
        pass


def attach(driver, file_input, paths):
    driver.click(driver.wait(CLIP, 60))
    driver.send_keys(driver.wait(file_input, 60), "\n".join(paths))


def type_lines(driver, box, text):
    for line in text.split("%0a"):
        if line:
            driver.send_keys(box, line)
        driver.shift_enter()


def deliver(driver, address, steps, on_invalid=None):
    """One recipient: open the chat, and unless the number is invalid run the
    steps; prints the outcome line."""
    sent = False
    try:
        driver.navigate(address)
        if not invalid(driver):
            steps()
            sent = True
        elif on_invalid:
            on_invalid()
    except Exception as e:
        print(e)
    print("success" if sent else "error", flush=True)


def send_text(pairs):
    with Driver() as driver:
        for number, text in pairs:
            def steps():
                button = driver.wait(FOOTER_SEND, 60)
                time.sleep(1)
                driver.click(button)
                wait_while_shown(driver, PENDING, 5, clickable=True)
            deliver(driver, send_address(number, text), steps,
                    on_invalid=lambda: print(f"Error - Phone number {number[2:]} is invalid"))


def send_files(groups):
    """file (one group) and file_multiple."""
    with Driver() as driver:
        for number, paths in groups:
            def steps():
                attach(driver, FILE_INPUT, paths)
                driver.click(driver.wait(PREVIEW_SEND, 60))
                wait_while_shown(driver, UPLOAD_CANCEL, 5)
            deliver(driver, send_address(number), steps)


def send_mix(driver, build, number, message, path):
    def steps():
        attach(driver, FILE_INPUT, [path])
        driver.click(driver.wait(PREVIEW_SEND, 60))
        wait_while_shown(driver, UPLOAD_CANCEL, 3)
        type_lines(driver, driver.wait(MESSAGE_BOX[build], 10), message)
        driver.click(driver.wait(FOOTER_SEND, 25))
        wait_while_shown(driver, PENDING, 5, clickable=True)
    deliver(driver, send_address(number), steps)


def send_mix_combined(driver, build, number, caption, path):
    def steps():
        attach(driver, IMAGE_INPUT, [path])
        type_lines(driver, driver.wait(CAPTION_BOX[build], 10), caption)
        driver.click(driver.wait(PREVIEW_SEND, 60))
        wait_while_shown(driver, UPLOAD_CANCEL, 5)
    deliver(driver, send_address(number), steps)


def floor(addresses, target):
    """Navigation, one find and one click per recipient on one session."""
    start = time.monotonic()
    with Driver(poll=0.005) as driver:
        for address in addresses:
            driver.navigate(address)
            while True:
                try:
                    driver.click(driver.find(target))
                    break
                except NotYet:
                    pass
        print(f"floor {time.monotonic() - start:.3f}", flush=True)


def main(argv):
    build = 1
    if argv[:1] == ["--build"]:
        build, argv = int(argv[1]), argv[2:]
    only_floor = argv[:1] == ["--floor"]
    if only_floor:
        argv = argv[1:]
    mode, count, rest = argv[0].lower(), int(argv[1]), argv[2:]
    if only_floor:
        if mode == "text":
            addresses = [send_address(COUNTRY_CODE + rest[2 * i], rest[2 * i + 1]) for i in range(count)]
        elif mode == "file":
            addresses = [send_address(COUNTRY_CODE + rest[0])]
        elif mode == "file_multiple":
            numbers, at = [], 0
            for _ in range(count):
                if COUNTRY_CODE + rest[at] not in numbers:
                    numbers.append(COUNTRY_CODE + rest[at])
                at += 2 + int(rest[at + 1])
            addresses = [send_address(number) for number in numbers]
        else:
            addresses = [send_address(COUNTRY_CODE + rest[3 * i]) for i in range(count)]
        floor(addresses, FOOTER_SEND if mode == "text" else CLIP)
    elif mode == "text":
        send_text([(COUNTRY_CODE + rest[2 * i], rest[2 * i + 1]) for i in range(count)])
    elif mode == "file":
        send_files([(COUNTRY_CODE + rest[0], rest[1:1 + count])])
    elif mode == "file_multiple":
        # A number given again keeps its first place and takes the later files.
        groups, at = {}, 0
        for _ in range(count):
            number, m = COUNTRY_CODE + rest[at], int(rest[at + 1])
            groups[number] = rest[at + 2:at + 2 + m]
            at += 2 + m
        send_files(groups.items())
    elif mode in ("mix", "mix_combined"):
        send = send_mix if mode == "mix" else send_mix_combined
        with Driver() as driver:
            for i in range(count):
                number, message, path = rest[3 * i:3 * i + 3]
                if i > 0:
                    driver.attach()
                send(driver, build, COUNTRY_CODE + number, message, path)
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main(sys.argv[1:])
