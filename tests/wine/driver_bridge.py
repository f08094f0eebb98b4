#!/usr/bin/python3
"""Passes the Windows program's requests to the Linux ChromeDriver in a Wine
test, behind chromedriver_stand_in.exe in the driver cache.

The Windows program types Windows paths (Z:\\tmp\\...) into the page's file
input, as it must for a Windows ChromeDriver and a Windows Chrome, which read
them through Wine's drive mapping. A Linux ChromeDriver refuses them ("path is
not absolute"), so this bridge starts the Linux ChromeDriver and passes every
request through, writing the paths of a file input's text the way the drive
mapping of the prefix resolves them. Everything else, /shutdown included,
reaches ChromeDriver unchanged; the bridge ends when ChromeDriver does.

Like ChromeDriver, it listens on the port of --port (0: one of its own
choosing); then it writes ChromeDriver's line "ChromeDriver was started
successfully on port N." into the file "started" beside it, and when it ends,
the file "ended".

Its settings are in bridge.json beside it: {"chromedriver": PATH,
"drives": {"Z": "/", ...}, "journal": PATH, "requests": PATH}. The journal
gets one JSON line per file-input text: {"typed": what the program typed,
"mapped": the Linux paths}. The requests file gets one JSON line per request:
{"connection": the number of the program's connection it came on, "method",
"path", "ms": how long ChromeDriver took to answer}.
"""

import http.client
import http.server
import json
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SETTINGS = json.loads((HERE / "bridge.json").read_text())
ELEMENT_VALUE = re.compile(r"^/session/[^/]+/element/[^/]+/value$")
WINDOWS_PATH = re.compile(r"^([A-Za-z]):\\(.*)$", re.S)
STARTED = re.compile(r"ChromeDriver was started successfully on port (\d+)\.")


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


def main(argv):
    try:
        return serve(argv)
    finally:
        (HERE / "ended").write_text("")


def serve(argv):
    port = int(next(arg.split("=", 1)[1] for arg in argv if arg.startswith("--port=")))
    driver = subprocess.Popen([SETTINGS["chromedriver"], "--port=0"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver_port = None
    for line in driver.stdout:
        started = STARTED.search(line)
        if started:
            driver_port = int(started.group(1))
            break
    if driver_port is None:
        return driver.wait()
    # Its later output must not fill the pipe.
    threading.Thread(target=lambda: driver.stdout.read(), daemon=True).start()

    connections = iter(range(1, 1 << 30))

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.connection_number = next(connections)

        def _note(self, started):
            if SETTINGS.get("requests"):
                with open(SETTINGS["requests"], "a") as notes:
                    notes.write(json.dumps({"connection": self.connection_number, "method": self.command,
                                            "path": self.path,
                                            "ms": round((time.monotonic() - started) * 1000, 1)}) + "\n")

        def _pass(self):
            started = time.monotonic()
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
            self._note(started)

        do_GET = do_POST = do_DELETE = _pass

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    (HERE / "started").write_text(f"ChromeDriver was started successfully on port {server.server_address[1]}.\n")
    status = driver.wait()
    # The answer to /shutdown may still be on its way out.
    time.sleep(0.2)
    server.shutdown()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
