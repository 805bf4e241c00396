#!/usr/bin/python3
"""What scripts/lab shows of the client and its peers.

  lab_view.py syslog PIDFILE   binds /dev/log (the caller removed any old socket) and
                               prints the lines of the one process whose id is in PIDFILE
                               as "[client ] <message>"; datagrams of other programs are
                               dropped. The sender is known from the kernel (SO_PASSCRED),
                               not from the text of the datagram.
  lab_view.py mask LABEL       copies JSON event lines from stdin to stdout, prefixed with
                               "[LABEL] ", with credentials masked: Authorization and Cookie
                               values, and values of keys that name a password, a secret, a
                               token, a key or a registration code ("Bearer wske***").
                               "READY" lines are dropped, binary frames are cut to 48 bytes.
  lab_view.py host LOGDIR STATE
                               reads fake_host.py's "TAKEN <seq>" lines and the status
                               files it took (LOGDIR/<seq>.txt): prints each request as
                               "[host   ] REQUEST=.. GW_STATUS=.. ..." except the connection
                               notice (DYNAMIC_STATE_NOTIFY), which the client sends after
                               every acknowledgement; its items (ConnA, ConnR, LastTimeA,
                               LastTimeR) go to the file STATE instead, replaced whole,
                               for the status line of lab_watch.py.
"""
import json
import os
import re
import socket
import struct
import sys

SECRET_NAME = re.compile(r"(authorization|cookie|password|passwd|secret|token|api_key|refresh_key|"
                         r"registration_code|regcode)", re.IGNORECASE)
SHOWN_HEX = 96
HOST_SHOWN = ("REQUEST", "GW_STATUS", "LatestGWConnFailCodeAndReason", "ConnA")
HOST_STATE = ("ConnA", "ConnR", "LastTimeA", "LastTimeR")
CONNECTION_NOTICE = "DYNAMIC_STATE_NOTIFY"


def mask_value(value):
    """The first 4 characters of a credential and "***" (nothing of a short one); an
    Authorization value keeps its scheme."""
    if not isinstance(value, str):
        return "***"
    scheme = ""
    if " " in value:
        scheme, value = value.split(" ", 1)
        scheme += " "
    shown = value[:4] if len(value) > 4 else ""
    return scheme + shown + "***"


def mask(node):
    if isinstance(node, dict):
        out = {}
        for key, value in node.items():
            if isinstance(key, str) and SECRET_NAME.search(key) and not isinstance(value, (dict, list)):
                out[key] = mask_value(value)
            elif key == "hex" and isinstance(value, str) and len(value) > SHOWN_HEX:
                out[key] = value[:SHOWN_HEX] + "..."
            else:
                out[key] = mask(value)
        return out
    if isinstance(node, list):
        return [mask(item) for item in node]
    return node


def run_mask(label):
    prefix = "[%s] " % label
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line or line.startswith("READY"):
            continue
        try:
            text = json.dumps(mask(json.loads(line)), separators=(",", ":"), ensure_ascii=False)
        except ValueError:
            text = "(a line that is not JSON was not shown)"
        print(prefix + text, flush=True)


def status_items(text):
    """The "key=value" lines of a status file, in their order."""
    return [tuple(line.split("=", 1)) for line in text.splitlines() if "=" in line]


def host_line(items):
    """The line shown for a status file the host took, or None for the connection notice."""
    if dict(items).get("REQUEST") == CONNECTION_NOTICE:
        return None
    return "[host   ] " + " ".join("%s=%s" % (key, value) for key, value in items if key in HOST_SHOWN)


def write_whole(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)


def run_host(log_dir, state_path):
    for line in sys.stdin:
        words = line.split()
        if len(words) != 2 or words[0] != "TAKEN" or not words[1].isdigit():
            continue
        try:
            with open(os.path.join(log_dir, "%04d.txt" % int(words[1])), encoding="utf-8", errors="replace") as f:
                items = status_items(f.read())
        except OSError:
            continue
        shown = host_line(items)
        if shown is None:
            write_whole(state_path, "".join("%s=%s\n" % (key, value) for key, value in items if key in HOST_STATE))
        else:
            print(shown, flush=True)


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def run_syslog(pid_file):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    sock.bind("/dev/log")
    cred_size = struct.calcsize("3i")
    client = None
    while True:
        data, ancillary, _flags, _addr = sock.recvmsg(65536, socket.CMSG_SPACE(cred_size))
        sender = None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS and len(payload) >= cred_size:
                sender = struct.unpack("3i", payload[:cred_size])[0]
        if client is None:
            # The client's id is written before it starts, so none of its lines comes earlier.
            client = read_pid(pid_file)
        if client is None or sender != client:
            continue
        text = data.decode("utf-8", "replace").rstrip("\n").split(": ", 1)[-1]
        for line in text.split("\n"):  # a line of the client may hold line feeds
            print("[client ] " + line, flush=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "syslog":
        run_syslog(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "mask":
        run_mask(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "host":
        run_host(sys.argv[2], sys.argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
