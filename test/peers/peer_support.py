"""Shared pieces of the stand-in peers of test/peers/.

- announce_ready(port): the first stdout line of every peer, "READY <port>"; the tests
  (PeerProcess) wait for it and read the port from it.
- emit(event): one JSON event line on stdout (compact, flushed); event_line(event) is
  the same text.
- require_loopback(host): peers listen on 127.0.0.0/8 only.
- server_tls_context(cert, key, ...): the TLS context of a peer that serves TLS.
- child_dies_with_peer(): makes the preexec_fn of a program a peer starts itself: the program
  is killed when the peer ends in any way (the peer itself dies with the test that started it).
- serve_control(host, handle): the plain-text control port. A client sends one command a
  line (several per connection if it likes); each is answered by one line: "OK", the value
  asked for, or "ERR <reason>" (an unknown command, bad arguments, or an exception of the
  handler, which never ends the peer).
"""

import ctypes
import json
import os
import signal
import socket
import ssl
import sys
import threading

PR_SET_PDEATHSIG = 1


def announce_ready(port):
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()


def event_line(event, ascii_only=True):
    return json.dumps(event, separators=(",", ":"), ensure_ascii=ascii_only)


def emit(event, ascii_only=True):
    sys.stdout.write(event_line(event, ascii_only) + "\n")
    sys.stdout.flush()


def child_dies_with_peer():
    """A preexec_fn for subprocess.Popen: the child is killed when this peer ends in any way.
    The signal fires when the thread that starts the child ends, so start children from a
    thread that lives as long as the peer (the main thread)."""
    peer = os.getpid()

    def preexec():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != peer:
            os._exit(127)  # the peer ended before the signal was set

    return preexec


def require_loopback(host):
    if not host.startswith("127."):
        sys.exit("%s: loopback addresses (127.0.0.0/8) only" % sys.argv[0])


def server_tls_context(cert, key, minimum=None, maximum=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if minimum is not None:
        context.minimum_version = minimum
    if maximum is not None:
        context.maximum_version = maximum
    context.load_cert_chain(cert, key)
    return context


class UnknownCommand(Exception):
    """Raised by a handler for a command it does not know."""


def _answer(handle, line):
    try:
        reply = handle(line)
    except UnknownCommand:
        return "ERR unknown command"
    except Exception as error:  # a bad command must not end the peer
        return "ERR " + str(error).replace("\n", " ")
    return "OK" if reply is None else str(reply)


def _serve_client(conn, handle):
    with conn:
        reader = conn.makefile("rb")
        for raw in reader:
            line = raw.decode("utf-8", "replace").strip()
            conn.sendall((_answer(handle, line) + "\n").encode("utf-8"))


def serve_control(host, handle):
    """Serves the control port on host (a free port) in daemon threads; returns the port.
    handle(line) returns the reply (None for "OK") or raises UnknownCommand or any error."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, 0))
    sock.listen(16)

    def accept_loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=_serve_client, args=(conn, handle), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return sock.getsockname()[1]
