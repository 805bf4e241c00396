#!/usr/bin/python3
"""Stand-in for the gateway box's side of the status file.

Watches the status-file path. Every file that appears there is copied into the log folder
as <seq>.txt (0001.txt, 0002.txt, ...) and announced on stdout as "TAKEN <seq>". In mode
"delete" the file is then deleted after --delay-ms; in mode "hold" it stays until the
control command "release" switches to mode "delete".

Control (peer_support.serve_control) on 127.0.0.1, port in the first stdout line
"READY <port>": "release" -> "OK", "hold" -> "OK", "count" -> number of files taken.
"""
import argparse
import os
import sys
import threading
import time

from peer_support import UnknownCommand, announce_ready, serve_control

POLL_SECONDS = 0.005


class Host:
    def __init__(self, watch, log_dir, mode, delay_ms):
        self.watch = watch
        self.log_dir = log_dir
        self.mode = mode
        self.delay = delay_ms / 1000.0
        self.lock = threading.Lock()  # guards mode and taken
        self.taken = 0
        self.current_copied = False  # the file at the path now has been copied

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
        raise UnknownCommand()
    return handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--watch", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--mode", choices=("delete", "hold"), default="delete")
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.log_dir, exist_ok=True)
    host = Host(args.watch, args.log_dir, args.mode, args.delay_ms)
    announce_ready(serve_control("127.0.0.1", control_handler(host)))
    host.run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
