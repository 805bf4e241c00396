#!/usr/bin/python3
"""A client of the notification listener: posts one ONVIF notification (or misbehaves).

It prints exactly one line when it is done:

  RESULT <outcome> <reply bytes as hex or -> <seconds elapsed>

outcome: "reply" (bytes came and the listener closed), "closed" (closed without a
reply), "reset" (the connection was reset), "open" (still open after --wait seconds).

Modes:
  halfclose  send the request, end the sending side, read to the end
  keepopen   send the request and keep the sending side open while reading
  big        send a request of --size bytes (Content-Length set), keep open
  silent     connect and send nothing; wait for the listener to close
  slow       open --connections connections and send each one's request one byte every
             --interval seconds; prints "CONNECTED <n>" once every connection has sent its
             first byte, then the RESULT line: "closed" when the listener closed every
             connection (seconds: when the last one was closed), else "open"; with
             --sources N the connections come from N loopback addresses 127.77.x.y, in
             turn (connection i from address i mod N)

--size N makes the whole request exactly N bytes (request line, headers and body);
--no-length leaves out the Content-Length header; --port is the listener's port.
"""

import argparse
import select
import socket
import sys
import time

HEAD = "POST /onvif/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
OPEN = '<?xml version="1.0" encoding="UTF-8"?><wsnt:Notify>'
CLOSE = "</wsnt:Notify>"


def build_request(size, with_length):
    """A request of exactly `size` bytes, padded inside the Notify element."""
    for digits in range(1, 12):
        header = HEAD + ("Content-Length: %s\r\n" % ("9" * digits) if with_length else "") + "\r\n"
        pad = size - len(header) - len(OPEN) - len(CLOSE)
        if pad < 0:
            sys.exit("size too small")
        body = OPEN + "x" * pad + CLOSE
        if not with_length:
            return (HEAD + "\r\n" + body).encode()
        if len(str(len(body))) == digits:
            return (HEAD + "Content-Length: %d\r\n\r\n" % len(body) + body).encode()
    sys.exit("no size fits")


def read_all(sock, deadline):
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return data, "open"
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data, "open"
        except ConnectionResetError:
            return data, "reset"
        if not chunk:
            return data, "reply" if data else "closed"
        data += chunk


def source_address(index):
    """The loopback address number `index` of --sources (127.77.0.1, 127.77.0.2, ...)."""
    return "127.77.%d.%d" % (index // 250, index % 250 + 1)


def run_slow(args):
    """Many connections, each sending its request one byte at a time."""
    request = build_request(args.size, True)
    socks = []
    for index in range(args.connections):
        source = (source_address(index % args.sources), 0) if args.sources > 0 else None
        socks.append(socket.create_connection(("127.0.0.1", args.port), timeout=5, source_address=source))
    sent = [0] * len(socks)
    start = time.monotonic()
    deadline = start + args.wait
    open_socks = set(range(len(socks)))
    last_closed = 0.0
    announced = False
    while open_socks and time.monotonic() < deadline:
        for index in sorted(open_socks):
            sock = socks[index]
            try:
                if sent[index] < len(request):
                    sock.sendall(request[sent[index]:sent[index] + 1])
                    sent[index] += 1
            except OSError:
                pass  # closed by the listener; the read below sees it
        if not announced:
            print("CONNECTED %d" % len(socks), flush=True)
            announced = True
        pause_end = time.monotonic() + args.interval
        while open_socks and time.monotonic() < min(pause_end, deadline):
            readable, _, _ = select.select([socks[i] for i in open_socks], [], [],
                                           max(0.0, min(pause_end, deadline) - time.monotonic()))
            for sock in readable:
                index = socks.index(sock)
                try:
                    data = sock.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    open_socks.discard(index)
                    last_closed = time.monotonic() - start
    for sock in socks:
        sock.close()
    outcome = "open" if open_socks else "closed"
    print("RESULT %s - %.3f" % (outcome, last_closed if outcome == "closed" else time.monotonic() - start), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=["halfclose", "keepopen", "big", "silent", "slow"], required=True)
    parser.add_argument("--size", type=int, default=400)
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--wait", type=float, default=5.0)
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--sources", type=int, default=0)
    args = parser.parse_args()
    if args.mode == "slow":
        run_slow(args)
        return

    start = time.monotonic()
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=5)
    deadline = start + args.wait
    outcome = None
    try:
        if args.mode != "silent":
            sock.sendall(build_request(args.size, not args.no_length))
            if args.mode == "halfclose":
                sock.shutdown(socket.SHUT_WR)
    except (BrokenPipeError, ConnectionResetError):
        outcome = "reset"
    data = b""
    if outcome is None:
        data, outcome = read_all(sock, deadline)
    sock.close()
    print("RESULT %s %s %.3f" % (outcome, data.hex() if data else "-", time.monotonic() - start), flush=True)


if __name__ == "__main__":
    main()
