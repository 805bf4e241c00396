#!/usr/bin/python3
"""What scripts/lab shows while the client runs, and the lab's scripted scenario.

  lab_watch.py --out DIR --data RAM STORAGE --camera URL [--service-host 127.0.0.2]
               [--host-state FILE] --lab-job JOB --h264 JSON --jpeg JSON

Reads the service stand-in's stdout (fake_service.py: "READY <control port>", then one JSON
event a line) on stdin and
  - writes every event, credentials masked (lab_view.mask), to DIR/service-events.log;
  - prints one status line a second when something changed:
      [status  ] 12:00:01 channel up | recording on | delivered 35 segments, 0 snapshots,
                 0 event shots | pending 2 files | segment end to ack 0.41 s | faults 0 |
                 host: connection up, control 12:00:01, files 12:00:01
    channel: the control channel (up from the WebSocket upgrade to the disconnect);
    recording: a live file reached the service, or a data file was written in the RAM
    directory, within the last 3 s;
    delivered: file messages the service received (stored ones included);
    pending: data files in the client's RAM and storage trees (side files included);
    segment end to ack: for the last acknowledged segment whose end the lab saw, from its
    end to the service's acknowledgement, on the wall clock. The end is the segment file's
    modification time (the pipeline's last write), read when the recorder moves the file
    into the live movie directory <RAM>/vantrel/Movie under its capture-time name. The
    capture time itself is no end: it is the recorder's own clock, advanced by each
    segment's length, which may run up to 2 s ahead of the segments' file times before the
    recorder corrects it, so "capture time + 1 s" often lies after the acknowledgement;
    faults: "reportAbnormality" reports the service received;
    host: the connection state and the last control and file times of the client's last
    connection notice to the host (FILE, written by "lab_view.py host"), which the client
    sends after every acknowledgement and is therefore not shown line by line;
  - runs the scenario once the service's H.264 setting (job --lab-job) is answered "OK":
    a PTZ move, one camera event through the camera's own subscription (a motion Notify
    that the camera posts to the client's listener), a snapshot setting (--jpeg) and,
    after the first snapshot, the H.264 setting again (--h264). Each step prints
    "[scenario] ..." lines; an answer "NG" is shown with its code and message and the
    scenario goes on.
"""
import argparse
import ctypes
import json
import os
import select
import struct
import socket
import sys
import threading
import time
import urllib.request

from lab_view import mask

STEP_ANSWER_SECONDS = 30
SNAPSHOT_WAIT_SECONDS = 90  # a snapshot every 60 s starts at the next whole minute
SEGMENT_ENDS_KEPT = 4096  # the ends of the last hour's segments, for stored ones sent late
IN_MOVED_TO = 0x00000080
IN_IGNORED = 0x00008000
INOTIFY_EVENT = struct.Struct("iIII")  # wd, mask, cookie, name length (then the name)
HOST_CONNECTION = {"\u5207\u65ad": "down", "\u63a5\u7d9a\u51e6\u7406\u4e2d": "connecting", "\u63a5\u7d9a": "up"}
MOTION_NOTIFY = {"topic": "tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile1", "source": [],
                 "data": [["active", "1"]]}


class State:
    """What the service saw; guarded by lock (the reader and the scenario share it)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.connected = False
        self.files = {"segments": 0, "snapshots": 0, "event shots": 0}
        self.ack_delay = None
        self.segment_ends = {}  # segment file name -> its end (wall clock, seconds)
        self.early_acks = {}  # segment file name -> acknowledgement time, for an end not yet noted
        self.last_live_file = 0.0  # wall clock of the last live file received
        self.faults = 0
        self.results = {}  # job id -> list of results ("RECEIVED", "OK", "NG code message")
        self.control_port = None
        self.service_host = None


def report_body(event):
    """The JSON body of a report frame (00 01 02 01, 24-byte header), else None."""
    if event.get("ev") != "frame" or "hex" not in event:
        return None
    data = bytes.fromhex(event["hex"])
    if len(data) <= 24 or data[0:4] != b"\x00\x01\x02\x01":
        return None
    try:
        body = json.loads(data[24:].decode("utf-8"))
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def segment_file_name(capture_ms):
    """The recorder's name of the segment with this capture time: local time,
    "YYYYMMDD_hhmmss_mmm.ts"."""
    return time.strftime("%Y%m%d_%H%M%S", time.localtime(capture_ms // 1000)) + "_%03d.ts" % (capture_ms % 1000)


def keep_last(table, count):
    while len(table) > count:
        del table[next(iter(table))]


def note_segment_end(state, name, end):
    with state.lock:
        state.segment_ends[name] = end
        keep_last(state.segment_ends, SEGMENT_ENDS_KEPT)
        acked = state.early_acks.pop(name, None)
        if acked is not None:  # the acknowledgement was read before the move was noted
            state.ack_delay = acked - end


def watch_segment_ends(state, movie_dir, stop=None, watching=None):
    """Notes the end of every segment that the recorder moves into movie_dir: its file's
    modification time, read at once (the file stays until its acknowledgement). The
    directory may come later or be made again; it is watched whenever it exists (then the
    threading.Event watching is set, when given). Ends when stop (a threading.Event) is
    set."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0:
        return
    try:
        watch = -1
        while stop is None or not stop.is_set():
            if watch < 0:
                watch = libc.inotify_add_watch(fd, os.fsencode(movie_dir), IN_MOVED_TO)
                if watch < 0:
                    time.sleep(0.2)
                    continue
                if watching is not None:
                    watching.set()
            if not select.select([fd], [], [], 0.2)[0]:
                continue
            data = os.read(fd, 65536)
            offset = 0
            while offset + INOTIFY_EVENT.size <= len(data):
                _wd, mask, _cookie, length = INOTIFY_EVENT.unpack_from(data, offset)
                raw = data[offset + INOTIFY_EVENT.size:offset + INOTIFY_EVENT.size + length]
                offset += INOTIFY_EVENT.size + length
                if mask & IN_IGNORED:
                    watch = -1  # the directory went; watched again once it is back
                    if watching is not None:
                        watching.clear()
                    continue
                name = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
                if not mask & IN_MOVED_TO or not name.endswith(".ts"):
                    continue
                try:
                    end = os.stat(os.path.join(movie_dir, name)).st_mtime_ns / 1e9
                except OSError:
                    continue  # already acknowledged and deleted: this one shows no figure
                note_segment_end(state, name, end)
    finally:
        os.close(fd)


def take_event(state, event, now=None):
    now = time.time() if now is None else now
    kind_names = {0x0101: "segments", 0x0001: "snapshots", 0x0002: "event shots"}
    with state.lock:
        ev = event.get("ev")
        if ev == "upgrade":
            state.connected = True
        elif ev == "disconnect":
            state.connected = False
        elif ev == "file":
            kind = int(event["kind"], 16)
            name = kind_names.get(kind & 0x7FFF)
            if name:
                state.files[name] += 1
            if not kind & 0x8000:
                state.last_live_file = now
        elif ev == "ack" and len(event.get("hex", "")) >= 24:
            kind = int(event["hex"][4:8], 16) & 0x7FFF
            if kind == 0x0101:
                name = segment_file_name(int(event["hex"][8:24], 16))
                end = state.segment_ends.get(name)
                if end is not None:
                    state.ack_delay = now - end
                else:
                    state.early_acks[name] = now
                    keep_last(state.early_acks, 64)
        body = report_body(event)
        if body is None:
            return
        if body.get("method") == "reportAbnormality":
            state.faults += 1
        if body.get("method") == "reportResult":
            text = body.get("result", "")
            if text == "NG":
                text = "NG %s %s" % (body.get("code", ""), body.get("message", ""))
            state.results.setdefault(body.get("job_id"), []).append(text)


def count_files(roots):
    """Data files below the roots, and the newest modification time among them."""
    count, newest = 0, 0.0
    for root in roots:
        for folder, _dirs, names in os.walk(root):
            for name in names:
                try:
                    newest = max(newest, os.stat(os.path.join(folder, name)).st_mtime)
                except OSError:
                    continue
                count += 1
    return count, newest


def read_items(path):
    """The "key=value" lines of a file as a dict; empty when it cannot be read."""
    items = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    items[key] = value
    except OSError:
        pass
    return items


def host_summary(items):
    """The state of the client's last connection notice to the host: the connection state
    and the times of day of the last control-channel and file contacts."""
    if not items:
        return "host: -"
    state = items.get("ConnA", "")
    clock = lambda text: text.split(" ")[-1] if text else "-"
    return "host: connection %s, control %s, files %s" % (
        HOST_CONNECTION.get(state, state or "-"), clock(items.get("LastTimeA", "")), clock(items.get("LastTimeR", "")))


def status_line(state, ram, storage, host_state=None):
    pending, _ = count_files([os.path.join(ram, "vantrel"), os.path.join(storage, "vantrel")])
    _, newest = count_files([os.path.join(ram, "vantrel")])
    host = "" if host_state is None else " | " + host_summary(read_items(host_state))
    with state.lock:
        recording = time.time() - max(newest, state.last_live_file) < 3.0
        delay = "-" if state.ack_delay is None else "%.2f s" % state.ack_delay
        return "channel %s | recording %s | delivered %d segments, %d snapshots, %d event shots | pending %d files | " \
               "segment end to ack %s | faults %d%s" % (
                   "up" if state.connected else "down", "on" if recording else "off", state.files["segments"],
                   state.files["snapshots"], state.files["event shots"], pending, delay, state.faults, host)


def show_status(state, ram, storage, host_state):
    last = None
    while True:
        line = status_line(state, ram, storage, host_state)
        if line != last:
            print("[status  ] %s %s" % (time.strftime("%H:%M:%S"), line), flush=True)
            last = line
        time.sleep(1.0)


def say(text):
    print("[scenario] " + text, flush=True)


def send_method(state, body):
    data = json.dumps(body, separators=(",", ":")).encode()
    frame = b"\x00\x01\x02\x01" + len(data).to_bytes(4, "big") + data
    with socket.create_connection((state.service_host, state.control_port), timeout=10) as conn:
        conn.sendall(("send %s\n" % frame.hex()).encode())
        conn.recv(256)


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def final_result(state, job, seconds=STEP_ANSWER_SECONDS):
    """The job's last answer once it is not "RECEIVED" any more, or "no answer"."""
    def answered():
        with state.lock:
            return any(r != "RECEIVED" for r in state.results.get(job, []))
    if not wait_for(answered, seconds):
        return "no answer within %d s" % seconds
    with state.lock:
        return [r for r in state.results[job] if r != "RECEIVED"][-1]


def run_method(state, body, what):
    say("%s: the service sends \"%s\"" % (what, body["method"]))
    send_method(state, body)
    say("%s: %s" % (what, final_result(state, body["job_id"])))


def files_of(state, name):
    with state.lock:
        return state.files[name]


def run_scenario(state, args):
    try:
        run_steps(state, args)
    except (OSError, ValueError) as error:
        say("stopped: %s" % error)


def run_steps(state, args):
    if final_result(state, args.lab_job, 300) != "OK":
        say("the H.264 setting was not answered OK; the scenario does not run")
        return
    say("H.264 setting: OK; the segments go to " + os.path.join(args.out, "received"))
    time.sleep(10)
    run_method(state, {"method": "desiredPtz", "job_id": "lab-ptz-1", "home": False, "pan": 0.5, "tilt": -0.25,
                       "zoom": 0.3}, "PTZ move")
    shots = files_of(state, "event shots")
    request = urllib.request.Request(args.camera + "/_notify", data=json.dumps(MOTION_NOTIFY).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        status = json.loads(reply.read()).get("status")
    say("camera event: the camera posted a motion Notify to the client's listener (HTTP %s)" % status)
    if wait_for(lambda: files_of(state, "event shots") > shots, STEP_ANSWER_SECONDS):
        say("camera event: the event shot reached the service")
    else:
        say("camera event: no event shot within %d s" % STEP_ANSWER_SECONDS)
    snapshots = files_of(state, "snapshots")
    run_method(state, json.loads(args.jpeg), "snapshot setting")
    if wait_for(lambda: files_of(state, "snapshots") > snapshots, SNAPSHOT_WAIT_SECONDS):
        say("snapshot setting: a snapshot reached the service")
    else:
        say("snapshot setting: no snapshot within %d s" % SNAPSHOT_WAIT_SECONDS)
    run_method(state, json.loads(args.h264), "H.264 setting again")
    say("done; the lab stays up until Ctrl-C")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--data", nargs=2, required=True, metavar=("RAM", "STORAGE"))
    parser.add_argument("--camera", required=True)
    parser.add_argument("--service-host", default="127.0.0.2")
    parser.add_argument("--host-state")
    parser.add_argument("--lab-job", required=True)
    parser.add_argument("--h264", required=True)
    parser.add_argument("--jpeg", required=True)
    args = parser.parse_args()
    state = State()
    state.service_host = args.service_host
    threading.Thread(target=show_status, args=(state, args.data[0], args.data[1], args.host_state), daemon=True).start()
    threading.Thread(target=watch_segment_ends, args=(state, os.path.join(args.data[0], "vantrel", "Movie")),
                     daemon=True).start()
    with open(os.path.join(args.out, "service-events.log"), "a", buffering=1) as log:
        for line in sys.stdin:
            line = line.rstrip("\n")
            if line.startswith("READY "):
                state.control_port = int(line.split()[1])
                threading.Thread(target=run_scenario, args=(state, args), daemon=True).start()
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            take_event(state, event)
            log.write(json.dumps(mask(event), separators=(",", ":"), ensure_ascii=False) + "\n")


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
