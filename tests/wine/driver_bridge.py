#!/usr/bin/python3
"""Stands in for chromedriver.exe in the driver cache of a Wine test.

The Windows program types Windows paths (Z:\\tmp\\...) into the page's file
input, as it must for a Windows ChromeDriver and a Windows Chrome, which read
them through Wine's drive mapping. A Linux ChromeDriver refuses them ("path is
not absolute"), so this bridge starts the Linux ChromeDriver and passes every
request through, writing the paths of a file input's text the way the drive
mapping of the prefix resolves them. Everything else, /shutdown included,
reaches ChromeDriver unchanged; the bridge ends when ChromeDriver does.

Its settings are in bridge.json beside it: {"chromedriver": PATH,
"drives": {"Z": "/", ...}, "journal": PATH}. The journal gets one JSON line
per file-input text: {"typed": what the program typed, "mapped": the Linux
paths}.
"""

import http.client
import http.server
import json
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

SETTINGS = json.loads((Path(__file__).resolve().parent / "bridge.json").read_text())
ELEMENT_VALUE = re.compile(r"^/session/[^/]+/element/[^/]+/value$")
WINDOWS_PATH = re.compile(r"^([A-Za-z]):\\(.*)$", re.S)


def linux_path(windows_path):
    letter, rest = WINDOWS_PATH.match(windows_path).groups()
    root = SETTINGS["drives"][letter.upper()]
    return str(Path(root, *[part for part in rest.split("\\") if part]))


def mapped_body(path, body):
    """The body with a file-input text's Windows paths mapped; None when the
    request is not such a text."""
    if not ELEMENT_VALUE.match(path):
        return None
    try:
        request = json.loads(body)
    except ValueError:
        return None
    pieces = str(request.get("text", "")).split("\n")
    if not all(WINDOWS_PATH.match(piece) for piece in pieces):
        return None
    mapped = [linux_path(piece) for piece in pieces]
    with open(SETTINGS["journal"], "a") as journal:
        journal.write(json.dumps({"typed": request["text"], "mapped": mapped}) + "\n")
    request["text"] = "\n".join(mapped)
    return json.dumps(request).encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(argv):
    if "--version" in argv:
        return subprocess.run([SETTINGS["chromedriver"], "--version"]).returncode
    port = int(next(arg.split("=", 1)[1] for arg in argv if arg.startswith("--port=")))
    driver_port = free_port()
    driver = subprocess.Popen([SETTINGS["chromedriver"], f"--port={driver_port}"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _pass(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            body = mapped_body(self.path, body) or body
            connection = http.client.HTTPConnection("127.0.0.1", driver_port, timeout=600)
            try:
                connection.request(self.command, self.path, body=body if body or self.command == "POST" else None,
                                   headers={"Content-Type": "application/json"})
                answer = connection.getresponse()
                data = answer.read()
                status = answer.status
            except OSError as e:
                data, status = json.dumps({"value": {"error": "unknown error", "message": str(e)}}).encode(), 500
            finally:
                connection.close()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = do_DELETE = _pass

        def log_message(self, *args):
            pass

    # Listens only once ChromeDriver answers, so that "ready" means both.
    deadline = time.monotonic() + 30
    while driver.poll() is None and time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", driver_port), timeout=1):
                break
        except OSError:
            time.sleep(0.05)
    if driver.poll() is not None:
        return 1
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    status = driver.wait()
    # The answer to /shutdown may still be on its way out.
    time.sleep(0.2)
    server.shutdown()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
