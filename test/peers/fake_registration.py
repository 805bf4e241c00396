#!/usr/bin/python3
"""Stand-in for the service's camera registration API over HTTPS.

Listens with TLS on --host:--port (a loopback address of its own, port 443 by default) and
answers POST /api/v1/camera/codecheck and POST /api/v1/camera/refresh_key. A plain-text
control port on the same address takes one command per line and answers "OK", the value
asked for, or "ERR ..." (peer_support.serve_control); the first stdout line is
"READY <control port>". Every request is recorded as
one JSON line, in the file given by --log (and on stdout):

  {"ev":"request","path":"/api/v1/camera/codecheck","body":"...","t":<monotonic seconds>}

Replies are scripted per path ("codecheck" or "refresh_key"): the modes queued with
"script PATH MODE,MODE,..." are used one per request, then the path's default ("200").
Modes:
  200        success: the registration values (see the options)
  nosid      success without "server_id"
  norefresh  success without "refresh_key"
  garbage    status 200 with a body that is not JSON
  400 401 500 503   that status with its reason phrase and a small JSON body
  hang       no answer until the client gives up (the connection stays open)

Control commands: "script PATH MODES", "default PATH MODE", "count PATH" (number of
requests so far), "set NAME VALUE" (endpoint, ws_api_key, camera_id, refresh_key,
server_id).
"""

import argparse
import http.server
import json
import socketserver
import sys
import threading
import time

from peer_support import (UnknownCommand, announce_ready, event_line, require_loopback, serve_control,
                          server_tls_context)

lock = threading.Lock()  # guards state
state = {
    "scripts": {"codecheck": [], "refresh_key": []},
    "defaults": {"codecheck": "200", "refresh_key": "200"},
    "counts": {"codecheck": 0, "refresh_key": 0},
    "values": {},
    "log": None,
}

REASONS = {400: "Bad Request", 401: "Unauthorized", 500: "Internal Server Error", 503: "Service Unavailable"}


def record(event):
    line = event_line(event, ascii_only=False)
    with lock:
        if state["log"]:
            with open(state["log"], "a", encoding="utf-8") as f:
                f.write(line + "\n")
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def next_mode(kind):
    with lock:
        state["counts"][kind] += 1
        queue = state["scripts"][kind]
        return queue.pop(0) if queue else state["defaults"][kind]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        path = self.path
        record({"ev": "request", "path": path, "body": body,
                "content_type": self.headers.get("Content-Type", ""), "t": time.monotonic()})
        if path.endswith("/api/v1/camera/codecheck"):
            kind = "codecheck"
        elif path.endswith("/api/v1/camera/refresh_key"):
            kind = "refresh_key"
        else:
            self.reply(404, "Not Found", b"{}")
            return
        mode = next_mode(kind)
        with lock:
            values = dict(state["values"])
        if mode == "hang":
            time.sleep(120)
            return
        if mode == "garbage":
            self.reply(200, "OK", b"<html>not json")
            return
        if mode in ("200", "nosid", "norefresh"):
            reply = {"endpoint": values["endpoint"], "ws_api_key": values["ws_api_key"]}
            if kind == "codecheck":
                reply = {"camera_id": values["camera_id"], "endpoint": values["endpoint"],
                         "ws_api_key": values["ws_api_key"], "refresh_key": values["refresh_key"]}
                if mode == "norefresh":
                    del reply["refresh_key"]
            if mode != "nosid":
                reply["server_id"] = values["server_id"]
            self.reply(200, "OK", json.dumps(reply).encode())
            return
        code = int(mode)
        self.reply(code, REASONS.get(code, "Error"), json.dumps({"message": REASONS.get(code, "")}).encode())

    def reply(self, code, reason, body):
        self.send_response(code, reason)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def run_command(line):
    parts = line.split(" ", 2)
    with lock:
        if parts[0] == "script":
            state["scripts"][parts[1]] = [m for m in parts[2].split(",") if m]
        elif parts[0] == "default":
            state["defaults"][parts[1]] = parts[2]
        elif parts[0] == "count":
            return str(state["counts"][parts[1]])
        elif parts[0] == "set":
            state["values"][parts[1]] = parts[2]
        else:
            raise UnknownCommand()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.3")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log")
    parser.add_argument("--endpoint", default="127.0.0.2/ws")
    parser.add_argument("--ws-api-key", default="wskey-0123456789")
    parser.add_argument("--camera-id", default="cam-0001")
    parser.add_argument("--refresh-key", default="rfk-0123456789")
    parser.add_argument("--server-id", default="srv-01")
    args = parser.parse_args()
    require_loopback(args.host)
    state["log"] = args.log
    state["values"] = {"endpoint": args.endpoint, "ws_api_key": args.ws_api_key, "camera_id": args.camera_id,
                       "refresh_key": args.refresh_key, "server_id": args.server_id}

    server = TlsServer((args.host, args.port), Handler)
    server.socket = server_tls_context(args.cert, args.key).wrap_socket(server.socket, server_side=True)
    announce_ready(serve_control(args.host, run_command))
    server.serve_forever()


if __name__ == "__main__":
    main()
