#!/usr/bin/python3
"""The lab's own figures: the segment-end-to-acknowledgement time (scripts/lab_watch.py)
and the host's connection notices folded into the status line (scripts/lab_view.py host).
Run by CTest (lab_scripts.*) from this folder."""
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)

import lab_watch  # noqa: E402

WAIT_SECONDS = 30  # a bound for a loaded machine, not a time goal


def wait_until(predicate):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def ack_event(capture_ms):
    """The service's acknowledgement of a segment (kind 01 01) as fake_service.py logs it."""
    return {"ev": "ack", "hex": "00010101" + "%016x" % capture_ms}


class SegmentEndToAck(unittest.TestCase):
    """The figure runs from the segment file's end, not from its capture time: the
    recorder's capture clock may run ahead of the files, and "capture + 1 s" then lies
    after the acknowledgement."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.ram = self.temp.name
        self.movie = os.path.join(self.ram, "vantrel", "Movie")
        self.state = lab_watch.State()
        self.stop = threading.Event()
        self.watching = threading.Event()
        self.watcher = threading.Thread(target=lab_watch.watch_segment_ends,
                                        args=(self.state, self.movie, self.stop, self.watching))
        self.watcher.start()

    def tearDown(self):
        self.stop.set()
        self.watcher.join(WAIT_SECONDS)
        self.temp.cleanup()

    def move_segment(self, capture_ms, end):
        """The recorder's move: a segment written (its last write at `end`) in the work
        directory, renamed into the live movie directory under its capture-time name."""
        work = os.path.join(self.ram, "result")
        os.makedirs(work, exist_ok=True)
        source = os.path.join(work, "segment.ts")
        with open(source, "wb") as f:
            f.write(b"\x47" * 188)
        os.utime(source, ns=(int(end * 1e9), int(end * 1e9)))
        name = lab_watch.segment_file_name(capture_ms)
        os.rename(source, os.path.join(self.movie, name))
        return name

    def test_clock_ahead_of_the_files_gives_the_true_positive_figure(self):
        # The movie directory comes after the watcher has started, as on a first setting.
        os.makedirs(self.movie)
        self.assertTrue(self.watching.wait(WAIT_SECONDS), "the movie directory is not watched")
        end = time.time() - 5.0
        capture_ms = int((end + 1.5) * 1000)  # the capture clock 1.5 s ahead of the file
        name = self.move_segment(capture_ms, end)
        self.assertTrue(wait_until(lambda: name in self.state.segment_ends), "the move was not noticed")
        lab_watch.take_event(self.state, ack_event(capture_ms), now=end + 0.4)
        self.assertAlmostEqual(self.state.ack_delay, 0.4, places=3)

    def test_acknowledgement_read_before_the_move_was_noted(self):
        end = time.time() - 5.0
        capture_ms = int(end * 1000) - 700
        name = lab_watch.segment_file_name(capture_ms)
        lab_watch.take_event(self.state, ack_event(capture_ms), now=end + 0.25)
        self.assertIsNone(self.state.ack_delay)
        lab_watch.note_segment_end(self.state, name, end)
        self.assertAlmostEqual(self.state.ack_delay, 0.25, places=3)

    def test_an_acknowledgement_of_an_unseen_segment_keeps_the_last_figure(self):
        lab_watch.note_segment_end(self.state, lab_watch.segment_file_name(1000000), 999.0)
        lab_watch.take_event(self.state, ack_event(1000000), now=999.5)
        lab_watch.take_event(self.state, ack_event(2000000), now=2010.0)  # its end never seen
        self.assertAlmostEqual(self.state.ack_delay, 0.5, places=3)


class HostNotices(unittest.TestCase):
    """The connection notice after every acknowledgement is no "[host]" line; its state is
    in the status line. Every other request is shown."""

    def test_notices_fold_into_the_status_line_and_other_requests_are_shown(self):
        with tempfile.TemporaryDirectory() as folder:
            log_dir = os.path.join(folder, "hostlog")
            os.makedirs(log_dir)
            files = {
                1: "REQUEST=GW_STS\nGW_STATUS=CONNECTED\nLatestGWConnFailCodeAndReason=\nConnA=\n",
                2: "REQUEST=DYNAMIC_STATE_NOTIFY\nGW_STATUS=CONNECTED\nConnA=\u63a5\u7d9a\nLastTimeA=2026/12/14 "
                   "12:00:05\nConnR=\u63a5\u7d9a\nLastTimeR=2026/12/14 12:00:06\n",
                3: "REQUEST=DYNAMIC_STATE_NOTIFY\nGW_STATUS=CONNECTED\nConnA=\u63a5\u7d9a\nLastTimeA=2026/12/14 "
                   "12:00:07\nConnR=\u63a5\u7d9a\nLastTimeR=2026/12/14 12:00:08\n",
                4: "REQUEST=UNREGISTER\nGW_STATUS=DISCONNECTED\nLatestGWConnFailCodeAndReason=unregistered\n",
            }
            for seq, text in files.items():
                with open(os.path.join(log_dir, "%04d.txt" % seq), "w", encoding="utf-8") as f:
                    f.write(text)
            state_path = os.path.join(folder, "host-state.txt")
            shown = subprocess.run([sys.executable, os.path.join(SCRIPTS, "lab_view.py"), "host", log_dir, state_path],
                                   input="".join("TAKEN %d\n" % seq for seq in files), capture_output=True,
                                   text=True, timeout=WAIT_SECONDS, check=True).stdout.splitlines()
            self.assertEqual(shown, [
                "[host   ] REQUEST=GW_STS GW_STATUS=CONNECTED LatestGWConnFailCodeAndReason= ConnA=",
                "[host   ] REQUEST=UNREGISTER GW_STATUS=DISCONNECTED LatestGWConnFailCodeAndReason=unregistered",
            ])
            line = lab_watch.status_line(lab_watch.State(), folder, folder, state_path)
            self.assertTrue(line.endswith(" | host: connection up, control 12:00:07, files 12:00:08"), line)

    def test_status_line_before_the_first_notice(self):
        with tempfile.TemporaryDirectory() as folder:
            line = lab_watch.status_line(lab_watch.State(), folder, folder, os.path.join(folder, "none.txt"))
            self.assertTrue(line.endswith(" | host: -"), line)


if __name__ == "__main__":
    unittest.main()
