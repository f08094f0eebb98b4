"""Just enough of a W3C WebDriver client, on the standard library, and a
ChromeDriver of our own for it to talk to: what the browser tests and the
benchmark's WebDriver programs drive the harness's browser with.

    with ChromeDriver() as chromedriver:
        session = chromedriver.attach("127.0.0.1:13373")
        session.navigate(url)
        session.click(session.find(("css selector", "#main footer")))
"""

import json
import os
import re
import select
import subprocess
import threading
import time
import urllib.error
import urllib.request

CHROMEDRIVER = "/usr/bin/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SHIFT, ENTER = "\ue008", "\ue007"
STARTED = re.compile(rb"ChromeDriver was started successfully on port (\d+)\.")


class WebDriverError(Exception):
    """An error answer; `error` is its W3C error code."""

    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


def request_json(method, url, body=None, timeout=60, context=None):
    """The JSON answer to one HTTP request with a JSON body (none when `body`
    is None); urllib's HTTPError for an error status."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout, context=context) as response:
        return json.load(response)


def call(method, url, body=None, timeout=60):
    """The value of a WebDriver answer, or its WebDriverError. A POST always
    carries a body, as ChromeDriver wants."""
    if method == "POST" and body is None:
        body = {}
    try:
        return request_json(method, url, body, timeout)["value"]
    except urllib.error.HTTPError as e:
        value = json.load(e)["value"]
        raise WebDriverError(value["error"], value["message"]) from None


class Session:
    """A session attached to a running browser, as the program attaches."""

    def __init__(self, driver_url, debugger_address, timeout=60):
        self.timeout = timeout
        options = {"args": ["--no-sandbox", "--disable-setuid-sandbox"], "debuggerAddress": debugger_address}
        capabilities = {"browserName": "chrome", "pageLoadStrategy": "eager", "goog:chromeOptions": options}
        answer = call("POST", driver_url + "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout)
        self.url = f"{driver_url}/session/{answer['sessionId']}"

    def command(self, method, path, body=None):
        return call(method, self.url + path, body, self.timeout)

    def delete(self):
        """Ends the session; an attached browser stays."""
        call("DELETE", self.url, timeout=self.timeout)

    def navigate(self, url):
        self.command("POST", "/url", {"url": url})

    def find(self, locator):
        """The first element the (strategy, expression) pair locates, or None."""
        using, value = locator
        try:
            return self.command("POST", "/element", {"using": using, "value": value})[ELEMENT]
        except WebDriverError as e:
            if e.error == "no such element":
                return None
            raise

    def click(self, element):
        self.command("POST", f"/element/{element}/click")

    def send_keys(self, element, text):
        self.command("POST", f"/element/{element}/value", {"text": text})

    def shift_enter(self):
        # As the program presses it: on whatever has the focus.
        keys = [{"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": ENTER},
                {"type": "keyUp", "value": SHIFT}, {"type": "keyUp", "value": ENTER}]
        self.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})

    def text(self, element):
        return self.command("GET", f"/element/{element}/text")

    def attribute(self, element, name):
        return self.command("GET", f"/element/{element}/attribute/{name}")

    def displayed(self, element):
        return self.command("GET", f"/element/{element}/displayed")

    def enabled(self, element):
        return self.command("GET", f"/element/{element}/enabled")

    def script(self, source, *elements):
        return self.command("POST", "/execute/sync", {"script": source, "args": [{ELEMENT: e} for e in elements]})


class ChromeDriver:
    """/usr/bin/chromedriver on a free port it picks itself, ready once it
    names that port (as the program starts it). `preexec_fn` goes to Popen."""

    def __init__(self, preexec_fn=None, start_limit=20):
        self.url = None
        self.process = subprocess.Popen([CHROMEDRIVER, "--port=0"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=preexec_fn)
        try:
            self.url = f"http://127.0.0.1:{self._port(start_limit)}"
        except BaseException:
            self.close()
            raise
        # Its later output must not fill the pipe.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def _port(self, limit):
        deadline = time.monotonic() + limit
        said = b""
        while not (started := STARTED.search(said)):
            left = deadline - time.monotonic()
            chunk = os.read(self.process.stdout.fileno(), 4096) \
                if left > 0 and select.select([self.process.stdout], [], [], left)[0] else None
            if not chunk:
                raise RuntimeError(f"ChromeDriver named no port within {limit} s (it said {said[-200:]!r})")
            said += chunk
        return int(started.group(1))

    def attach(self, debugger_address, timeout=60):
        """A new session on the browser at `debugger_address`."""
        return Session(self.url, debugger_address, timeout)

    def close(self):
        # Asked first, as the program does; sessions of a browser it did not
        # start stay.
        if self.url:
            try:
                call("GET", self.url + "/shutdown", timeout=2)
            except (OSError, ValueError, KeyError, WebDriverError):
                pass
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
