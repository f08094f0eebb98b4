#!/usr/bin/python3
"""A local stand-in for the WhatsApp web client, for tests in a real browser.

Serves https://web.whatsapp.com/send?phone=...&text=... (the test browser maps
that host here) with the page structure of build 1 or build 2, plus a control
API and a journal of what the page delivered:

  POST /__control/reset              forget number settings and the journal
  POST /__control/build  {"build": 2}
  POST /__control/client {"logged_out": true, "language": "hi"}
  POST /__control/number {"phone": "...", "invalid": true, "never": [...],
                          "late": {"name": seconds}, "pending_seconds": 2,
                          "upload_seconds": 2, "open_seconds": 0.3,
                          "notice_seconds": 0.5, "ignores_send": true}
  GET  /__journal                    deliveries in the order the pages made them
  GET  /__outstanding                {"outstanding": n}: items sent on a page and
                                     neither delivered nor cut yet

A logged-in page shows the chat list (#side); a logged-out client shows
only the login QR code (a canvas inside an element with data-ref). The
language changes the pending marker's label, never its clock icon. A number
that "ignores_send" gets a chat whose send button and preview send icon
take clicks and do nothing, as a page that did not act on them.

Each /__control/number call replaces that number's settings. "never" and
"late" take the program's locator names; an element held back "late" shows
that many seconds after it would have (for pending_marker and
upload_cancel_icon, the message is delivered that much later too). The
file_input selector matches both file inputs, so holding it back holds back
the media input as well.

Journal entries:
  {"phone", "kind": "text", "text"}
  {"phone", "kind": "files", "files": [{"name", "size", "sha256"}], "caption"}
Text and caption are trimmed as the client trims them, line breaks as "\\n".
A message or upload is delivered only when its pending or upload time runs
out while its page is still open; a page left earlier records it at once
with "delivered": false. Enter without Shift in the compose box sends what
the box holds, as in the real client. Deliveries from pages loaded before a
reset are dropped.
"""

import argparse
import bisect
import html
import json
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

STATIC_DIR = Path(__file__).resolve().parent / "static"
STATIC_TYPES = {".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8"}

LOCATOR_TABLE = Path(__file__).resolve().parents[2] / "src" / "sending" / "locators.json"


def _locator_names():
    table = json.loads(LOCATOR_TABLE.read_text(encoding="utf-8"))
    return set(table["every_build"]).union(*table["by_build"].values())


# The page's elements that a test can hold back, by the program's locator
# names: all but the invalid-number notice, which the "invalid" setting
# shows, the chat list and the QR code, which the client's login state
# decides, and the pending icon, which is the pending marker itself.
ELEMENT_NAMES = frozenset(_locator_names() - {"invalid_number_notice", "chat_list", "login_qr_code", "pending_icon"})
DEFAULTS = {
    "invalid": False,
    "never": [],
    "late": {},
    "pending_seconds": 1.5,
    "upload_seconds": 1.5,
    "open_seconds": 0.3,
    "notice_seconds": 0.5,
    "ignores_send": False,
}
CLIENT_DEFAULTS = {"logged_out": False, "language": "en"}
LANGUAGES = ("en", "hi")

# Everything the page shows comes from the script file: XPath text() also
# matches the text of an inline script.
PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>WhatsApp</title>
<meta name="double-config" content="{config}">
<link rel="stylesheet" href="/static/client.css">
<script src="/static/client.js" defer></script>
</head>
<body><div id="app"></div></body>
</html>
"""


class BadRequest(Exception):
    pass


def number_settings(body):
    """Checks a /__control/number body; returns (phone, settings)."""
    phone = body.get("phone")
    if not isinstance(phone, str) or not phone:
        raise BadRequest("phone must be a non-empty string")
    unknown = set(body) - set(DEFAULTS) - {"phone"}
    if unknown:
        raise BadRequest(f"unknown settings: {sorted(unknown)}")
    settings = json.loads(json.dumps(DEFAULTS))
    settings.update({k: v for k, v in body.items() if k != "phone"})
    named = set(settings["never"]) | set(settings["late"])
    if not named <= ELEMENT_NAMES:
        raise BadRequest(f"unknown element names: {sorted(named - ELEMENT_NAMES)}")
    for key in ("pending_seconds", "upload_seconds", "open_seconds", "notice_seconds"):
        if not isinstance(settings[key], (int, float)) or settings[key] < 0:
            raise BadRequest(f"{key} must be a number of seconds")
    if not all(isinstance(v, (int, float)) and v >= 0 for v in settings["late"].values()):
        raise BadRequest("late values must be numbers of seconds")
    return phone, settings


def journal_entry(posted):
    """The journal's form of a delivery the page posted."""
    phone = str(posted.get("phone", ""))
    if posted.get("kind") == "text":
        entry = {"phone": phone, "kind": "text", "text": str(posted.get("text", ""))}
    elif posted.get("kind") == "files":
        files = []
        for f in posted.get("files", []):
            item = {"name": str(f.get("name", "")), "size": int(f.get("size", 0))}
            if f.get("sha256"):
                item["sha256"] = str(f["sha256"])
            files.append(item)
        entry = {"phone": phone, "kind": "files", "files": files, "caption": str(posted.get("caption", ""))}
    else:
        raise BadRequest("kind must be text or files")
    if posted.get("cut"):
        entry["delivered"] = False
    return entry


class State:
    def __init__(self, build):
        self.lock = threading.Lock()
        self.start_build = build
        self.build = build
        self.client = dict(CLIENT_DEFAULTS)
        self.numbers = {}
        self.journal = []
        # The page's (time, sequence) of each journal entry, which keeps the
        # journal in the page's order when posts arrive out of it.
        self.journal_keys = []
        # Pages loaded before a reset may still deliver; their deliveries
        # carry the old generation and are dropped.
        self.generation = 0
        # Ids of the items pages sent and of those delivered or cut since;
        # either report may arrive first.
        self.sent = set()
        self.finished = set()

    def reset(self):
        with self.lock:
            self.generation += 1
            self.build = self.start_build
            self.client = dict(CLIENT_DEFAULTS)
            self.numbers.clear()
            self.journal.clear()
            self.journal_keys.clear()
            self.sent.clear()
            self.finished.clear()

    def page_config(self, phone):
        with self.lock:
            config = dict(self.numbers.get(phone, DEFAULTS))
            config["build"] = self.build
            config["generation"] = self.generation
            config.update(self.client)
        return config


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "double"
    # Idle keep-alive connections must not hold a thread for ever.
    timeout = 120

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("double: " + (fmt % args) + "\n")

    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, value, status=200):
        self.reply(status, json.dumps(value), "application/json")

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            value = json.loads(raw or b"{}")
        except ValueError as e:
            raise BadRequest(f"body is not JSON: {e}") from None
        if not isinstance(value, dict):
            raise BadRequest("body must be a JSON object")
        return value

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path in ("/", "/send"):
            phone = urllib.parse.parse_qs(url.query).get("phone", [""])[0]
            config = self.state.page_config(phone)
            page = PAGE.format(config=html.escape(json.dumps(config), quote=True))
            self.reply(200, page, "text/html; charset=utf-8")
        elif url.path.startswith("/static/"):
            name = url.path[len("/static/"):]
            path = STATIC_DIR / name
            if "/" in name or path.suffix not in STATIC_TYPES or not path.is_file():
                self.reply(404, "not found")
            else:
                self.reply(200, path.read_bytes(), STATIC_TYPES[path.suffix])
        elif url.path == "/__journal":
            with self.state.lock:
                self.reply_json(list(self.state.journal))
        elif url.path == "/__outstanding":
            with self.state.lock:
                self.reply_json({"outstanding": len(self.state.sent - self.state.finished)})
        else:
            self.reply(404, "not found")

    do_HEAD = do_GET

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            body = self.read_json()
            if path == "/__control/reset":
                self.state.reset()
            elif path == "/__control/build":
                if body.get("build") not in (1, 2):
                    raise BadRequest("build must be 1 or 2")
                with self.state.lock:
                    self.state.build = body["build"]
            elif path == "/__control/client":
                unknown = set(body) - set(CLIENT_DEFAULTS)
                if unknown:
                    raise BadRequest(f"unknown settings: {sorted(unknown)}")
                if "logged_out" in body and not isinstance(body["logged_out"], bool):
                    raise BadRequest("logged_out must be true or false")
                if "language" in body and body["language"] not in LANGUAGES:
                    raise BadRequest(f"language must be one of {LANGUAGES}")
                with self.state.lock:
                    self.state.client.update(body)
            elif path == "/__control/number":
                phone, settings = number_settings(body)
                with self.state.lock:
                    self.state.numbers[phone] = settings
            elif path == "/__page/deliver":
                entry = journal_entry(body)
                with self.state.lock:
                    if body.get("generation") == self.state.generation:
                        key = (float(body.get("at", 0)), int(body.get("seq", 0)))
                        at = bisect.bisect_right(self.state.journal_keys, key)
                        self.state.journal_keys.insert(at, key)
                        self.state.journal.insert(at, entry)
                        self.state.finished.add(str(body.get("id")))
            elif path == "/__page/sent":
                with self.state.lock:
                    if body.get("generation") == self.state.generation:
                        self.state.sent.add(str(body.get("id")))
            else:
                self.reply(404, "not found")
                return
        except BadRequest as e:
            self.reply_json({"error": str(e)}, 400)
            return
        self.reply_json({"ok": True})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, state, context, verbose):
        super().__init__(address, Handler)
        self.state = state
        self.context = context
        self.verbose = verbose

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so that a
        # connection that never says hello cannot stall the accept loop.
        request.settimeout(Handler.timeout)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            Handler(tls, client_address, self)
        finally:
            tls.close()


def make_certificate(directory):
    cert, key = Path(directory) / "cert.pem", Path(directory) / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "7", "-subj", "/CN=web.whatsapp.com",
         "-addext", "subjectAltName=DNS:web.whatsapp.com,IP:127.0.0.1",
         "-keyout", str(key), "-out", str(cert)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=int, choices=(1, 2), default=1)
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    args = parser.parse_args()

    cert_dir = tempfile.mkdtemp(prefix="tovikwap-double-")
    try:
        context = make_certificate(cert_dir)
        server = Server(("127.0.0.1", args.port), State(args.build), context, args.verbose)
        signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
        print(f"PORT {server.server_address[1]}", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        server.server_close()
    finally:
        shutil.rmtree(cert_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
