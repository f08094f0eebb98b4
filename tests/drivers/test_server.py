"""Serves a folder over HTTPS (and optionally plain HTTP) for the driver
manager's tests, standing in for the ChromeDriver publisher.

A query of "slow" answers after a pause; a query of "cut" announces the whole
file but sends only half of it; a query "to=ADDRESS" redirects there (302,
Location: ADDRESS as given). Below /status/NNN/ every path answers HTTP NNN,
as a refusing publisher or proxy does. Every request is appended to the log
file. The server writes its ports to the ready file as
JSON once it listens, and ends by itself after --lifetime seconds.
"""

import argparse
import http.server
import json
import os
import ssl
import threading
import time


def make_handler(root, log_path, log_lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(log_path, "a") as log:
                log.write("GET " + self.path + "\n")
            path, _, query = self.path.partition("?")
            cut = query == "cut"
            status = path.split("/")[2] if path.startswith("/status/") else None
            if query.startswith("to=") or status:
                self.send_response(302 if not status else int(status))
                if not status:
                    self.send_header("Location", query[3:])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if query == "slow":
                time.sleep(1.0)
            file_path = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not file_path.startswith(root) or not os.path.isfile(file_path):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(file_path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            if cut:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[: len(body) // 2] if cut else body)
            if cut:
                self.wfile.flush()
                self.close_connection = True

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    handler = make_handler(root, args.log, threading.Lock())

    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)

    for server in (secure, plain):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = {"https": secure.server_address[1], "http": plain.server_address[1]}
    with open(args.ready + ".tmp", "w") as ready:
        json.dump(ports, ready)
    os.replace(args.ready + ".tmp", args.ready)

    time.sleep(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
