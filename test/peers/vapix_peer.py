#!/usr/bin/python3
"""Stand-in of an Axis camera's local VAPIX service (standard library only).

Listens on --address (a loopback address; port 0 = a free one) and prints "READY <port>"
as its first line. Every request must carry Basic authentication for --user/--password;
a request without it, or with other credentials, gets 401 with a Basic challenge. An
authenticated request is answered with --status (an empty body), or never with --silent.
After each request it prints one line:

  REQUEST <method> <path with query> AUTH <ok|bad> USER <user name or ->

Options: --verbose logs on stderr.
"""

import argparse
import base64
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_ready, require_loopback

PRINT_LOCK = threading.Lock()


def emit(line):
    with PRINT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, args):
        super().__init__(address, handler)
        self.args = args


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VapixStandIn/1.0"

    def log_message(self, fmt, *args):
        if self.server.args.verbose:
            sys.stderr.write("vapix_peer: " + (fmt % args) + "\n")

    def credentials(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None
        try:
            decoded = base64.b64decode(header[6:], validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return None
        user, sep, password = decoded.partition(":")
        return (user, password) if sep else None

    def answer(self, status, extra=None):
        self.send_response(status)
        for name, value in (extra or []):
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length > 0:
            self.rfile.read(length)
        pair = self.credentials()
        args = self.server.args
        ok = pair is not None and pair == (args.user, args.password)
        user = pair[0] if pair else "-"
        emit("REQUEST %s %s AUTH %s USER %s" % (self.command, self.path, "ok" if ok else "bad", user))
        if not ok:
            self.answer(401, [("WWW-Authenticate", 'Basic realm="AXIS_TEST"')])
            return
        if args.silent:
            while True:  # never answers; the client gives up
                time.sleep(3600)
        self.answer(args.status)

    do_GET = handle_any
    do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.12")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="svc")
    parser.add_argument("--password", default="pa ss")
    parser.add_argument("--status", type=int, default=204)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    require_loopback(args.address)
    server = Server((args.address, args.port), Handler, args)
    announce_ready(server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
