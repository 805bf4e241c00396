#!/usr/bin/python3
"""HTTP/1.1 test server for the client's HTTP layer (standard library only).

Listens on 127.0.0.1 (port 0 = a free one) and prints "READY <port>" as its first line.
The path selects what it does:

  /echo...            200, JSON {method, path, query, headers [[name, value]...],
                      body (latin-1), body_hex}
  /status/<N>         status N with the body "status N"
  /basic/...          Basic authentication (--user/--password), then echo
  /digest/...         Digest authentication (MD5, qop=auth), then echo; the 401 carries
                      an HTML body
  /delay/<N>...       waits N seconds (may be fractional), then echo
  /silent...          reads the request and never answers (until the client goes)
  /raw/<b64url>       writes the decoded bytes as they are and closes the connection
  /size/<N>           200 with a body of N bytes announced by Content-Length
  /stream/<N>         200 with a chunked body of N bytes (no length announced);
                      /stream/endless sends chunks until the client goes away
  /jpeg...            Digest authentication, then 200 with the picture of --jpeg-file
                      (image/jpeg); /jpeg-cut... announces 1000 bytes more than it sends
                      and closes the connection
  /count              JSON {connections, requests, streamed}: accepted connections (this
                      one included), requests other than /count, and body bytes written
                      by /stream/
  /image...           200 with the bytes of --image-file (application/octet-stream);
                      /image-slow/<S>... spreads them over S seconds; /image-cut... announces
                      them all, sends half and closes the connection
  /upload/<N>...      a storage sink for PUT: records the request (method, path, query,
                      headers) as <n>.json and its body as <n>.body in --record-dir, then
                      answers status N: 201 without a body, any other with an XML error
  /upload-hold/<N>... the same sink, but it reads the first 64 KiB of the body, creates
                      "held" in --record-dir and reads on only once "go" exists there
                      (at most 60 s); a body that ends short (the client went away) is
                      not recorded

Options: --tls-cert FILE --tls-key FILE serve HTTPS (a certificate of another CA makes a
server that clients must refuse); --user, --password set the account;
--jpeg-file FILE the picture of /jpeg; --image-file FILE the bytes of /image;
--record-dir DIR where /upload/ records what it received;
--verbose logs each request on stderr.
"""

import argparse
import base64
import hashlib
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_ready, server_tls_context

REALM = "vantrel-test"
UPLOAD_HOLD_BYTES = 65536
UPLOAD_HOLD_LIMIT_S = 60.0
UPLOAD_ERROR_BODY = (b'<?xml version="1.0" encoding="utf-8"?><Error><Code>AuthenticationFailed</Code>'
                     b'<Message>Server failed to authenticate the request.</Message></Error>')


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.streamed = 0


class PeerServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, args):
        super().__init__(address, handler)
        self.args = args
        self.counters = Counters()
        self.nonces = set()
        self.nonce_lock = threading.Lock()
        self.record_lock = threading.Lock()  # guards record_count
        self.record_count = 0
        self.image = b""
        if args.image_file:
            with open(args.image_file, "rb") as handle:
                self.image = handle.read()

    def verify_request(self, request, client_address):
        with self.counters.lock:
            self.counters.connections += 1
        return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VantrelTestPeer/1.0"

    def log_message(self, fmt, *args):  # stdout carries READY only
        if self.server.args.verbose:
            sys.stderr.write("fake_http: " + (fmt % args) + "\n")

    # ---- helpers -------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def send_bytes(self, status, body, content_type="text/plain", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or []):
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_echo(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        doc = {
            "method": self.command,
            "path": parsed.path,
            "query": parsed.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "body_hex": body.hex(),
        }
        payload = json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()
        self.send_bytes(200, payload, "application/json")

    def count_request(self):
        if not self.path.startswith("/count"):
            with self.server.counters.lock:
                self.server.counters.requests += 1

    # ---- authentication ------------------------------------------------------------
    def check_basic(self):
        expected = base64.b64encode(
            ("%s:%s" % (self.server.args.user, self.server.args.password)).encode()).decode()
        return self.headers.get("Authorization", "") == "Basic " + expected

    def check_digest(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return False
        fields = {}
        for item in parse_list(auth[7:]):
            if "=" in item:
                key, value = item.split("=", 1)
                fields[key.strip()] = value.strip().strip('"')
        with self.server.nonce_lock:
            if fields.get("nonce") not in self.server.nonces:
                return False
        args = self.server.args
        ha1 = hashlib.md5(("%s:%s:%s" % (args.user, REALM, args.password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (self.command, fields.get("uri", ""))).encode()).hexdigest()
        expected = hashlib.md5(":".join([
            ha1, fields.get("nonce", ""), fields.get("nc", ""), fields.get("cnonce", ""),
            fields.get("qop", ""), ha2]).encode()).hexdigest()
        return fields.get("username") == args.user and fields.get("response") == expected

    def digest_challenge(self):
        nonce = os.urandom(16).hex()
        with self.server.nonce_lock:
            self.server.nonces.add(nonce)
        header = 'Digest realm="%s", qop="auth", nonce="%s", opaque="%s", algorithm=MD5' % (
            REALM, nonce, os.urandom(8).hex())
        body = b"<html><head><title>401 Unauthorized</title></head><body>Unauthorized</body></html>"
        self.send_bytes(401, body, "text/html", [("WWW-Authenticate", header)])

    # ---- modes ---------------------------------------------------------------------
    def stay_silent(self):
        conn = self.connection
        while True:
            readable, _, _ = select.select([conn], [], [], 0.5)
            if readable:
                try:
                    if not conn.recv(1, socket.MSG_PEEK):
                        break
                except (OSError, ssl.SSLError):
                    break
        self.close_connection = True

    def send_raw(self, encoded):
        padded = encoded + "=" * (-len(encoded) % 4)
        data = base64.urlsafe_b64decode(padded.encode())
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def send_sized(self, count):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.end_headers()
        self.write_filler(count)

    def send_stream(self, count):
        """Chunked body of count bytes (None: without end)."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * 65536
        left = count
        try:
            while left is None or left > 0:
                part = chunk if left is None or left >= len(chunk) else chunk[:left]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                with self.server.counters.lock:
                    self.server.counters.streamed += len(part)
                if left is not None:
                    left -= len(part)
            self.wfile.write(b"0\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass  # the client ended the transfer
        self.close_connection = True

    def send_picture(self, cut):
        with open(self.server.args.jpeg_file, "rb") as handle:
            picture = handle.read()
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(picture) + (1000 if cut else 0)))
        self.end_headers()
        self.wfile.write(picture)
        self.wfile.flush()
        if cut:
            self.close_connection = True

    def send_image(self, path):
        image = self.server.image
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(image)))
        self.end_headers()
        view = memoryview(image)
        try:
            if path.startswith("/image-cut"):
                self.wfile.write(view[:len(image) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            pieces = 1
            pause = 0.0
            if path.startswith("/image-slow/"):
                pieces = 10
                pause = float(path.split("/")[2]) / pieces
            step = (len(image) + pieces - 1) // pieces
            for start in range(0, len(image), step):
                self.wfile.write(view[start:start + step])
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except (OSError, ssl.SSLError):
            self.close_connection = True  # the client ended the transfer

    def record_upload(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        with self.server.record_lock:
            self.server.record_count += 1
            seq = self.server.record_count
        base = os.path.join(self.server.args.record_dir, "%d" % seq)
        doc = {"method": self.command, "path": parsed.path, "query": parsed.query,
               "headers": [[k, v] for k, v in self.headers.items()]}
        with open(base + ".body.part", "wb") as f:
            f.write(body)
        os.rename(base + ".body.part", base + ".body")
        with open(base + ".json.part", "w") as f:
            f.write(json.dumps(doc, sort_keys=True, separators=(",", ":")))
        os.rename(base + ".json.part", base + ".json")
        status = int(parsed.path.split("/")[2])
        if status == 201:
            self.send_bytes(201, b"")
        else:
            self.send_bytes(status, UPLOAD_ERROR_BODY, "application/xml")

    def hold_upload(self):
        """Reads the start of the body, waits for the test's "go", then reads the rest."""
        length = int(self.headers.get("Content-Length", "0") or "0")
        record_dir = self.server.args.record_dir
        # A fixed receive buffer: the client cannot run far ahead of what is read here.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, UPLOAD_HOLD_BYTES)
        body = self.rfile.read(min(length, UPLOAD_HOLD_BYTES))
        with open(os.path.join(record_dir, "held"), "w"):
            pass
        deadline = time.monotonic() + UPLOAD_HOLD_LIMIT_S
        while not os.path.exists(os.path.join(record_dir, "go")) and time.monotonic() < deadline:
            time.sleep(0.02)
        try:
            body += self.rfile.read(length - len(body))
        except (OSError, ssl.SSLError):
            pass
        if len(body) < length:
            self.close_connection = True  # the client ended the transfer early
            return
        self.record_upload(body)

    def write_filler(self, count):
        chunk = b"x" * 65536
        try:
            while count > 0:
                part = chunk if count >= len(chunk) else chunk[:count]
                self.wfile.write(part)
                count -= len(part)
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def handle_any(self):
        self.count_request()
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/upload-hold/"):
            self.hold_upload()
            return
        body = self.read_body()
        if path.startswith("/count"):
            with self.server.counters.lock:
                doc = {"connections": self.server.counters.connections,
                       "requests": self.server.counters.requests,
                       "streamed": self.server.counters.streamed}
            self.send_bytes(200, json.dumps(doc, sort_keys=True, separators=(",", ":")).encode(),
                            "application/json")
        elif path.startswith("/status/"):
            status = int(path.split("/")[2])
            self.send_bytes(status, ("status %d" % status).encode())
        elif path.startswith("/basic"):
            if self.check_basic():
                self.send_echo(body)
            else:
                self.send_bytes(401, b"unauthorized", "text/plain",
                                [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif path.startswith("/digest"):
            if self.check_digest():
                self.send_echo(body)
            else:
                self.digest_challenge()
        elif path.startswith("/jpeg"):
            if not self.check_digest():
                self.digest_challenge()
            else:
                self.send_picture(path.startswith("/jpeg-cut"))
        elif path.startswith("/delay/"):
            time.sleep(float(path.split("/")[2]))
            self.send_echo(body)
        elif path.startswith("/silent"):
            self.stay_silent()
        elif path.startswith("/raw/"):
            self.send_raw(path[len("/raw/"):])
        elif path.startswith("/size/"):
            self.send_sized(int(path.split("/")[2]))
        elif path.startswith("/image"):
            self.send_image(path)
        elif path.startswith("/upload/"):
            self.record_upload(body)
        elif path.startswith("/stream/"):
            count = path.split("/")[2]
            self.send_stream(None if count == "endless" else int(count))
        else:
            self.send_echo(body)

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def parse_list(text):
    """Splits a comma-separated header value, keeping commas inside quotes."""
    items, current, quoted = [], "", False
    for char in text:
        if char == '"':
            quoted = not quoted
        if char == "," and not quoted:
            items.append(current)
            current = ""
        else:
            current += char
    if current:
        items.append(current)
    return items



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--user", default="camuser")
    parser.add_argument("--password", default="campass")
    parser.add_argument("--jpeg-file", help="the picture of /jpeg")
    parser.add_argument("--image-file", help="the bytes of /image")
    parser.add_argument("--record-dir", help="where /upload/ records the requests")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    args = parser.parse_args()

    server = PeerServer(("127.0.0.1", args.port), Handler, args)
    if args.tls_cert:
        context = server_tls_context(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce_ready(server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
