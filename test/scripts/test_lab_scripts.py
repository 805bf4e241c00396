#!/usr/bin/python3
"""The lab's own figures: the segment-end-to-acknowledgement time (scripts/lab_watch.py)
and the host's connection notices folded into the status line (scripts/lab_view.py host);
and the lab check's judgement of the acknowledgements the client took (lab_acks.py).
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

import lab_acks  # noqa: E402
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


class ClientTakenAcknowledgements(unittest.TestCase):
    """A segment counts once the client has taken its acknowledgement, by its own record
    (its send of the file returned 0, and the file has gone from its trees), never by the
    service's event that it acknowledges: a client that ignored the acknowledgements, or
    hung in its first send, must not pass the lab check."""

    SENDER_TID = "0000BEEF"
    BASE_MS = 1797000000000  # capture times of the segments, a second apart

    def setUp(self):
        self.temp = None
        self.fresh()

    def fresh(self):
        """A new run's files: the service's events and saved files, the client's syslog and
        its trees, all empty."""
        if self.temp is not None:
            self.temp.cleanup()
        self.temp = tempfile.TemporaryDirectory()
        folder = self.temp.name
        self.events = os.path.join(folder, "service-events.log")
        self.received = os.path.join(folder, "received")
        self.syslog = os.path.join(folder, "client-syslog.log")
        self.ram = os.path.join(folder, "ram")
        self.storage = os.path.join(folder, "storage")
        for path in (self.received, os.path.join(self.ram, "vantrel", "Movie"),
                     os.path.join(self.storage, "vantrel", "Movie")):
            os.makedirs(path)
        for path in (self.events, self.syslog):
            open(path, "w").close()

    def tearDown(self):
        self.temp.cleanup()

    def append(self, path, lines):
        with open(path, "a", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))

    def segment(self, index, client, tree, saved=b"\x47" * 188):
        """One segment the service received, saved and wrote its acknowledgement event for.
        client: the client's lines of its send ("taken": returned 0, "timed out": returned
        1, "hung": no return, "none": no send at all); tree: where its file is ("gone",
        "ram" or "storage")."""
        capture = self.BASE_MS + 1000 * index
        name = lab_watch.segment_file_name(capture)
        self.append(self.events, [
            '{"ev":"file","kind":"0101","capture":%d,"size":%d,"sha256":"00"}' % (capture, len(saved)),
            '{"ev":"ack","hex":"00010101%016x","methods_before":0}' % capture,
        ])
        with open(os.path.join(self.received, "seg_%d.ts" % capture), "wb") as f:
            f.write(saved)
        line = "[client ] [TID:%s][DEBUG] DURedEzo_CloudCommDriverSend.cpp:sendFile(L.301):  " % self.SENDER_TID
        sent = os.path.join(self.ram, "vantrel", "Movie", name)
        if client != "none":
            self.append(self.syslog, [line + "[Enter] FileServerCommDriver::sendFile(%s)" % sent])
        returned = {"taken": "0", "timed out": "1"}.get(client)
        if returned is not None:
            self.append(self.syslog, [line + "[Exit ] FileServerCommDriver::sendFile() (return: %s)" % returned])
        if tree != "gone":
            with open(os.path.join(getattr(self, tree), "vantrel", "Movie", name), "wb") as f:
                f.write(saved)
        return capture, name

    def command(self, *options):
        return ([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lab_acks.py")]
                + list(options) + [self.events, self.received, self.syslog, self.ram, self.storage])

    def test_a_segment_counts_by_the_clients_own_record_only(self):
        cases = [
            ("taken", "gone", b"\x47" * 188, True, "its send returned 0 and the file has gone"),
            ("hung", "ram", b"\x47" * 188, False, "the client hung in its send: the file stays"),
            ("timed out", "storage", b"\x47" * 188, False,
             "the client ignored the acknowledgement: its send timed out, the file went to storage"),
            ("taken", "ram", b"\x47" * 188, False, "its send returned 0, but the file is still there"),
            ("none", "gone", b"\x47" * 188, False, "the file has gone without a send of the client's"),
            ("taken", "gone", b"<html>", False, "the service saved no transport stream"),
        ]
        for index, (client, tree, saved, counted, why) in enumerate(cases):
            with self.subTest(why=why):
                self.fresh()
                self.segment(index, client, tree, saved)
                judge = lab_acks.AckJudge(self.events, self.received, self.syslog, [self.ram, self.storage])
                self.assertEqual(len(judge.taken()), 1 if counted else 0)

    def test_the_check_waits_for_the_second_segment_taken(self):
        first = self.segment(0, "taken", "gone")
        second = self.segment(1, "hung", "ram")
        alone = subprocess.run(self.command("--count", "2"), capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(alone.returncode, 1, alone.stderr)
        self.assertEqual(alone.stdout.split(), [str(first[0]), first[1]])
        waiting = subprocess.Popen(self.command("--count", "2", "--wait", str(WAIT_SECONDS)), stdout=subprocess.PIPE,
                                   text=True)
        try:
            # The send of the second segment returns, and its file goes, while the check waits.
            line = "[client ] [TID:%s][DEBUG] DURedEzo_CloudCommDriverSend.cpp:sendFile(L.318):  " % self.SENDER_TID
            self.append(self.syslog, [line + "[Exit ] FileServerCommDriver::sendFile() (return: 0)"])
            os.remove(os.path.join(self.ram, "vantrel", "Movie", second[1]))
            out, _ = waiting.communicate(timeout=WAIT_SECONDS + 10)
        finally:
            if waiting.poll() is None:
                waiting.kill()
                waiting.wait()
        self.assertEqual(waiting.returncode, 0)
        self.assertEqual(out.split(), [str(first[0]), first[1], str(second[0]), second[1]])


if __name__ == "__main__":
    unittest.main()
