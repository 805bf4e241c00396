#!/usr/bin/python3
"""The recorded segments of a lab run whose acknowledgement the client has taken.

  lab_acks.py [--count N] [--wait SECONDS] [--while-pid PID] EVENTS RECEIVED SYSLOG TREE...

EVENTS is the service's event log (service-events.log), RECEIVED the folder of the files it
saved, SYSLOG the client's syslog lines as the lab keeps them (client-syslog.log), each TREE
a data tree of the client (its RAM and storage directories). A segment counts once
  - the service received it (its "file" event, live or stored) and saved it as an MPEG-TS
    file, seg_<capture>.ts, that begins with the sync byte;
  - the client has taken its acknowledgement, by its own record: its file sender's send of
    that file returned 0 (the line "[Enter] FileServerCommDriver::sendFile(<path>/<name>.ts)"
    and, on the same thread, the next "[Exit ] FileServerCommDriver::sendFile() (return: 0)";
    the send returns 0 only for an acknowledgement that matched; the lab logs at level 5,
    which shows these lines), and the file has gone from every TREE (the sender deletes an
    acknowledged file; one whose acknowledgement did not come stays, moved into storage).
The service's own "ack" events count for nothing: the service writes one before it sends
the acknowledgement, whatever the client then does with it.

It prints one line a segment counted ("<capture> <name>"), in the order the service received
them, and exits 0 once N segments (1 by default) count. With --wait it reads the files as
they grow, every 0.2 s, until N count or SECONDS have passed (exit 1), or at once when the
process PID has ended (--while-pid).
"""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from lab_watch import segment_file_name  # noqa: E402  the recorder's name of a capture time

POLL_SECONDS = 0.2
FILE_EVENT = re.compile(r'^\{"ev":"file","kind":"[08]101","capture":(\d+),')
SEND_ENTER = re.compile(r"\[TID:([0-9A-Fa-f]+)\].*\[Enter\] FileServerCommDriver::sendFile\((.*)\)\s*$")
SEND_EXIT = re.compile(r"\[TID:([0-9A-Fa-f]+)\].*\[Exit \] FileServerCommDriver::sendFile\(\) \(return: (-?\d+)\)")
TS_SYNC_BYTE = b"\x47"


class LineFollower:
    """The whole lines a file has gained since the last look (a last line being written
    waits for its end)."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        return [line.decode("utf-8", "replace") for line in lines]


class AckJudge:
    def __init__(self, events, received, syslog, trees):
        self.events = LineFollower(events)
        self.syslog = LineFollower(syslog)
        self.received = received
        self.trees = trees
        self.captures = []  # segments the service received, in order (no repeats)
        self.sending = {}  # thread -> the file name its sendFile is sending
        self.taken_names = set()  # files whose send returned 0

    def read(self):
        for line in self.events.new_lines():
            match = FILE_EVENT.match(line)
            if match and int(match.group(1)) not in self.captures:
                self.captures.append(int(match.group(1)))
        for line in self.syslog.new_lines():
            match = SEND_ENTER.search(line)
            if match:
                self.sending[match.group(1)] = os.path.basename(match.group(2))
                continue
            match = SEND_EXIT.search(line)
            if match:
                name = self.sending.pop(match.group(1), None)
                if name is not None and match.group(2) == "0":
                    self.taken_names.add(name)

    def saved_as_ts(self, capture):
        try:
            with open(os.path.join(self.received, "seg_%d.ts" % capture), "rb") as f:
                return f.read(1) == TS_SYNC_BYTE
        except OSError:
            return False

    def in_trees(self, name):
        for tree in self.trees:
            for _folder, _dirs, files in os.walk(tree):
                if name in files:
                    return True
        return False

    def taken(self):
        """(capture, name) of the segments counted, in the order the service received them."""
        self.read()
        counted = []
        for capture in self.captures:
            name = segment_file_name(capture)
            if name in self.taken_names and self.saved_as_ts(capture) and not self.in_trees(name):
                counted.append((capture, name))
        return counted


def process_ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return True
    return stat.rsplit(")", 1)[-1].split()[0] == "Z"  # ended, not yet waited for


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--wait", type=float, default=0.0)
    parser.add_argument("--while-pid", type=int)
    parser.add_argument("events")
    parser.add_argument("received")
    parser.add_argument("syslog")
    parser.add_argument("trees", nargs="+")
    args = parser.parse_args(argv)
    judge = AckJudge(args.events, args.received, args.syslog, args.trees)
    deadline = time.monotonic() + args.wait
    while True:
        counted = judge.taken()
        done = len(counted) >= args.count
        if done or time.monotonic() >= deadline or (args.while_pid and process_ended(args.while_pid)):
            break
        time.sleep(POLL_SECONDS)
    for capture, name in counted:
        print("%d %s" % (capture, name))
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
