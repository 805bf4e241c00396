#!/usr/bin/python3
"""Stand-in for the gateway box's side of the status file.

Watches the status-file path. Every file that appears there is copied into the log folder
as <seq>.txt (0001.txt, 0002.txt, ...) and announced on stdout as "TAKEN <seq>". In mode
"delete" the file is then deleted after --delay-ms; in mode "hold" it stays until the
control command "release" switches to mode "delete".

It also acts on the requests it takes, as a gateway box would:
  RESTART_APP, RESTART_CAM  with --restart-file: creates that file (the host's sign that it
                            cannot restart) --restart-after seconds later, or never
                            ("never", the default: a host that restarts the client)
  GET_LOG                   writes the bytes of --log-source to LogFilePath, then creates
                            LogFileReadyTrig, --log-after seconds later; "never" writes
                            nothing; --log-ready-only creates the ready file but no log
  UPDATE                    nothing more: the taken copy records AppImageFilePath and
                            AppVersion

Control (peer_support.serve_control) on 127.0.0.1, port in the first stdout line
"READY <port>": "release" -> "OK", "hold" -> "OK", "count" -> number of files taken,
"restart-after <seconds|never>", "log-after <seconds|never>" -> "OK".
"""
import argparse
import os
import sys
import threading
import time

from peer_support import UnknownCommand, announce_ready, serve_control

POLL_SECONDS = 0.005


def parse_delay(text):
    """Seconds as a float, or None for "never"."""
    return None if text == "never" else float(text)


def write_whole(path, data):
    """The file appears whole (temporary file, rename), as a host writes it."""
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)


class Host:
    def __init__(self, watch, log_dir, mode, delay_ms, args):
        self.watch = watch
        self.log_dir = log_dir
        self.mode = mode
        self.delay = delay_ms / 1000.0
        self.lock = threading.Lock()  # guards mode, taken and the two delays
        self.taken = 0
        self.current_copied = False  # the file at the path now has been copied
        self.restart_file = args.restart_file
        self.restart_after = parse_delay(args.restart_after)
        self.log_source = args.log_source
        self.log_after = parse_delay(args.log_after)
        self.log_ready_only = args.log_ready_only

    def set_delay(self, name, text):
        with self.lock:
            setattr(self, name, parse_delay(text))

    def act_on(self, data):
        items = {}
        for line in data.decode("utf-8", "replace").splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                items[key] = value
        request = items.get("REQUEST")
        with self.lock:
            restart_after, log_after = self.restart_after, self.log_after
        if request in ("RESTART_APP", "RESTART_CAM") and self.restart_file and restart_after is not None:
            threading.Timer(restart_after, write_whole, (self.restart_file, b"")).start()
        elif request == "GET_LOG" and log_after is not None:
            threading.Timer(log_after, self.write_log,
                            (items.get("LogFilePath", ""), items.get("LogFileReadyTrig", ""))).start()

    def write_log(self, log_path, ready_path):
        if not self.log_ready_only:
            data = b""
            if self.log_source:
                with open(self.log_source, "rb") as f:
                    data = f.read()
            write_whole(log_path, data)
        write_whole(ready_path, b"")

    def set_mode(self, mode):
        with self.lock:
            self.mode = mode

    def count(self):
        with self.lock:
            return self.taken

    def take(self):
        try:
            with open(self.watch, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return False
        with self.lock:
            self.taken += 1
            seq = self.taken
        path = os.path.join(self.log_dir, "%04d.txt" % seq)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)
        self.act_on(data)
        print("TAKEN %d" % seq, flush=True)
        return True

    def run(self):
        while True:
            if os.path.exists(self.watch):
                if not self.current_copied:
                    self.current_copied = self.take()
                    if self.current_copied and self.delay > 0:
                        time.sleep(self.delay)
                with self.lock:
                    mode = self.mode
                if mode == "delete" and self.current_copied:
                    try:
                        os.remove(self.watch)
                    except FileNotFoundError:
                        pass
                    self.current_copied = False
            else:
                self.current_copied = False
            time.sleep(POLL_SECONDS)


def control_handler(host):
    def handle(command):
        if command in ("release", "hold"):
            host.set_mode("delete" if command == "release" else "hold")
            return None
        if command == "count":
            return host.count()
        name, _, value = command.partition(" ")
        if name in ("restart-after", "log-after") and value:
            host.set_delay(name.replace("-", "_"), value)
            return None
        raise UnknownCommand()
    return handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watch", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--mode", choices=("delete", "hold"), default="delete")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--restart-file", help="created when a restart fails")
    parser.add_argument("--restart-after", default="never", help="seconds, or never")
    parser.add_argument("--log-source", help="the bytes of the log that GET_LOG writes")
    parser.add_argument("--log-after", default="0", help="seconds, or never")
    parser.add_argument("--log-ready-only", action="store_true", help="the ready file without the log")
    args = parser.parse_args()
    os.makedirs(args.log_dir, exist_ok=True)
    host = Host(args.watch, args.log_dir, args.mode, args.delay_ms, args)
    announce_ready(serve_control("127.0.0.1", control_handler(host)))
    host.run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
