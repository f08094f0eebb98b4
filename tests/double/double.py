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
                          "notice_seconds": 0.5, "ignores_send": true,
                          "history": [{"text": "...", "out": true,
                                       "pending": true}],
                          "rerenders": 1, "act_seconds": 6,
                          "clear_seconds": 6, "replaces_box": true}
  GET  /__journal                    deliveries in the order the pages made them
  GET  /__outstanding                {"outstanding": n}: items sent on a page and
                                     neither delivered nor cut yet

A logged-in page shows the chat list (#side); a logged-out client shows
only the login QR code (a canvas inside an element with data-ref). The
language changes the status icons' labels, never the icons.

The open chat (#main) shows its conversation (#conversation) as the client
does: one row per message, <div role="row" data-id="true_<phone>@c.us_<id>">
holding <div class="message-out"> (incoming: "false_..." and "message-in").
Each attached file is a message of its own: a document shows its icon and
name (<div class="message-file">, the name in span.file-name and its title),
an image or video (by MIME type or extension) only a picture
(<div class="message-image">), no name. Text, or a caption on the first
file's message, sits in span.selectable-text, lines split by <br>; the
time (HH:MM) in div.meta span.time. An outgoing message's status is in its
own div.meta span.status: the clock (span[data-icon="msg-time"], labelled
" Pending " in English) while pending, plus
span[data-icon="audio-cancel-noborder"] in its file's part while it
uploads, and the check (span[data-icon="msg-check"]) once delivered. A
message shows when the page acts on the send, pending; its icon turns to the
check at delivery.

Before anything the page sends, a chat shows its history: the number's
"history" setting (text messages, incoming unless "out"; an outgoing one with
"pending" keeps its clock for ever, as one sent while offline), then every
delivery journalled for that number since the last reset, with the check.
Each history message has the same data-id on every load; a delivered
message keeps the id it had on the page that sent it.

Each /__control/number call replaces that number's settings:
  invalid         the notice that the number is invalid, no chat
  never, late     elements held back, by the program's locator names
                  (message_box and compose_box both name the compose box);
                  one held back "late" shows that many seconds after it
                  would have (for pending_marker, text messages are
                  delivered that much later too; for upload_cancel_icon,
                  files). The file_input selector matches both file inputs,
                  so holding it back holds back the media input as well.
                  "never" pending_marker leaves a pending message with no
                  clock.
  pending_seconds, upload_seconds
                  how long a text message stays pending, files uploading
  open_seconds    the chat opens that long after the page
  notice_seconds  the invalid-number notice shows that long after the page
  ignores_send    the send button, the preview's send icon and Enter take
                  the send and do nothing, as a page that did not act
  act_seconds     the page acts on a send (shows its messages, empties the
                  box or closes the preview) that long after it is asked,
                  as a loaded PC; it sends what the box or preview holds then
  clear_seconds   the page shows the messages at once but empties the box
                  or closes the preview that long later; a send asked for
                  meanwhile sends what is still shown again
  rerenders       (off unless set) that long after each click on the footer send button or
                  the preview's send icon, acted on or not, the page
                  replaces the compose box, the send button and, while the
                  preview is open, its send icon and caption box by new
                  elements showing the same content: the old ones go stale
  replaces_box    the compose and caption boxes are replaced by new ones
                  with the same content (and the focus) 200 ms after typing
                  in them stops
  history         as above: [{"text", "out": false, "pending": false}]

Journal entries:
  {"phone", "kind": "text", "text"}
  {"phone", "kind": "files", "files": [{"name", "size", "sha256"}], "caption"}
Text and caption are trimmed as the client trims them, line breaks as "\\n".
A message or upload is delivered only when its pending or upload time runs
out while its page is still open; a page left earlier records it at once
with "delivered": false, and its messages stay out of the history. Enter
without Shift in the compose box sends what the box holds, as in the real
client. Deliveries from pages loaded before a reset are dropped.
"""

import argparse
import bisect
import html
import json
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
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
# decides, the pending icon, which is the pending marker itself, and the
# parts of the conversation's messages, which show what was sent.
ELEMENT_NAMES = frozenset(_locator_names() - {
    "invalid_number_notice", "chat_list", "login_qr_code", "pending_icon",
    "outgoing_message", "message_id", "message_text", "message_sent"})
DEFAULTS = {
    "invalid": False,
    "never": [],
    "late": {},
    "pending_seconds": 1.5,
    "upload_seconds": 1.5,
    "open_seconds": 0.3,
    "notice_seconds": 0.5,
    "ignores_send": False,
    "act_seconds": 0,
    "clear_seconds": 0,
    "rerenders": None,
    "replaces_box": False,
    "history": [],
}
SECONDS = ("pending_seconds", "upload_seconds", "open_seconds", "notice_seconds", "act_seconds", "clear_seconds")
SWITCHES = ("invalid", "ignores_send", "replaces_box")
HISTORY_KEYS = {"text", "out", "pending"}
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


def is_seconds(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value >= 0


def message_id():
    """A message id of the form the client gives its own messages."""
    return "3EB0" + secrets.token_hex(8).upper()


def history_messages(history):
    """The configured history as the page shows it: each message with an id
    and a time of its own, kept for every load."""
    if not isinstance(history, list):
        raise BadRequest("history must be a list of messages")
    messages = []
    for item in history:
        if not isinstance(item, dict) or set(item) - HISTORY_KEYS:
            raise BadRequest(f"a history message takes {sorted(HISTORY_KEYS)}")
        text, out, pending = item.get("text"), item.get("out", False), item.get("pending", False)
        if not isinstance(text, str) or not text.strip():
            raise BadRequest("a history message needs a text")
        if not isinstance(out, bool) or not isinstance(pending, bool):
            raise BadRequest("out and pending must be true or false")
        if pending and not out:
            raise BadRequest("only an outgoing message can be pending")
        messages.append({"id": message_id(), "out": out, "pending": pending, "at": time.time() * 1000,
                         "text": text, "file": None})
    return messages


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
    if not isinstance(settings["never"], list) or not isinstance(settings["late"], dict):
        raise BadRequest("never takes a list of names, late an object of names and seconds")
    named = set(map(str, settings["never"])) | set(settings["late"])
    if not named <= ELEMENT_NAMES:
        raise BadRequest(f"unknown element names: {sorted(named - ELEMENT_NAMES)}")
    for key in SECONDS:
        if not is_seconds(settings[key]):
            raise BadRequest(f"{key} must be a number of seconds")
    if settings["rerenders"] is not None and not is_seconds(settings["rerenders"]):
        raise BadRequest("rerenders must be a number of seconds")
    for key in SWITCHES:
        if not isinstance(settings[key], bool):
            raise BadRequest(f"{key} must be true or false")
    if not all(is_seconds(v) for v in settings["late"].values()):
        raise BadRequest("late values must be numbers of seconds")
    settings["history"] = history_messages(settings["history"])
    return phone, settings


def delivered_messages(posted):
    """The messages a page showed for a delivery it posted, as the history
    of later loads shows them."""
    messages = []
    for m in posted.get("messages", []):
        file = m.get("file")
        messages.append({"id": str(m.get("id", "")), "out": True, "pending": False, "at": float(m.get("at", 0)),
                         "text": str(m.get("text", "")),
                         "file": {"name": str(file.get("name", "")), "media": bool(file.get("media"))}
                         if isinstance(file, dict) else None})
    return messages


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
        # The messages each journal entry showed, for the history of later loads.
        self.journal_messages = []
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
            self.journal_messages.clear()
            self.sent.clear()
            self.finished.clear()

    def page_config(self, phone):
        with self.lock:
            config = dict(self.numbers.get(phone, DEFAULTS))
            config["history"] = config["history"] + [
                message for entry, messages in zip(self.journal, self.journal_messages)
                if entry["phone"] == phone and "delivered" not in entry for message in messages]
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
                messages = delivered_messages(body)
                with self.state.lock:
                    if body.get("generation") == self.state.generation:
                        key = (float(body.get("at", 0)), int(body.get("seq", 0)))
                        at = bisect.bisect_right(self.state.journal_keys, key)
                        self.state.journal_keys.insert(at, key)
                        self.state.journal.insert(at, entry)
                        self.state.journal_messages.insert(at, messages)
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
