// DURedEzo_Limits.h
// Every limit on memory or time that the client sets itself, in one list, each with the
// reason for its value. Intervals that the protocol or the host fixes stay with their
// code; what a test may shorten comes in through a constructor or a test-only setter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace DURedEzo_RazirOvEVud {
namespace Limits {

// (Entries are added by the module that enforces them, grouped by subsystem.)

// ---- Runtime foundation ----

// Largest reply (status line, headers and body) one HTTP request buffers: SOAP and VAPIX
// replies and registration answers are a few KiB, a camera snapshot at most a few MiB; a
// peer that sends more is cut off instead of filling memory. The update image streams to
// its file and is not held in memory.
constexpr std::size_t MAX_HTTP_REPLY_BYTES = 8 * 1024 * 1024;

// The alternate signal stack of every thread: room for the fatal-signal handler and the
// unwinder of backtrace(), with margin for the sanitizers' larger frames. Mapped lazily,
// so a thread only pays for what the handler touches.
constexpr std::size_t SIGNAL_STACK_BYTES = 128 * 1024;
// ---- camera drivers: the notification listener ----
// A camera notification is a few kilobytes of XML; anything past this is not one.
constexpr std::size_t LISTENER_MAX_REQUEST_BYTES = 1024 * 1024;
// A camera posts its notification at once; a connection silent this long is dead or hostile.
constexpr int64_t LISTENER_IDLE_TIMEOUT_MS = 10000;
// Sessions served at once; further connections wait in the listen backlog.
constexpr std::size_t LISTENER_MAX_SESSIONS = 64;
// Longest wait of a stop for the listener's thread: a stop must return within 1 s.
constexpr int64_t LISTENER_STOP_WAIT_MS = 800;
// A listener whose thread outlived its stop is freed by a helper thread, which logs
// every this often while the thread still runs.
constexpr int64_t LISTENER_ABANDONED_LOG_MS = 10000;
// Slice of the event callback's wait for a mutex while it watches for the listener's stop.
constexpr int64_t LISTENER_CALLBACK_LOCK_SLICE_MS = 5;

// ---- camera drivers: the VAPIX client ----
// Click centering runs on the event thread with the processing mutex held.
constexpr uint32_t VAPIX_CONNECT_TIMEOUT_MS = 5000; // the camera's own local service answers at once
constexpr uint32_t VAPIX_TOTAL_TIMEOUT_MS = 20000;  // a PTZ request returns within seconds
// ---- command and event handlers: the camera start ----
// Slice of the wait between two camera start attempts: a stopping process ends the wait
// (and the retrying camera start) within this time.
constexpr int64_t CAM_START_STOP_CHECK_MS = 100;
// Characters of a camera notification written to the log: a notification is a few KiB of
// XML; the listener accepts up to 1 MiB, which no syslog line should carry.
constexpr std::size_t LOGGED_NOTIFICATION_CHARS = 8192;

// ---- Service connection: the data file store and the file sender ----

// Floors of the stored-file limits when VANTREL_H264_MIN, VANTREL_SNAP_MIN and
// VANTREL_EVENT_MIN are unset: a RAM disk more than half full lowers every limit to its
// floor, and a floor above 0 keeps a backlog of the newest stored files (10 segment
// pairs, 10 snapshots, 2 event shots with their records) instead of deleting all.
constexpr uint64_t H264_MIN_FILES_DEFAULT = 20;
constexpr uint64_t SNAP_MIN_FILES_DEFAULT = 10;
constexpr uint64_t EVENT_MIN_FILES_DEFAULT = 4;
// Capacity of the file message buffer kept between sending turns: a few segments' worth;
// a larger message's buffer is released after its turn instead of staying for good.
constexpr size_t FILE_MESSAGE_BUFFER_KEEP_BYTES = 4 * 1024 * 1024;

// ---- Service connection: the control channel ----

// Received messages handled at once, one thread each. The dispatcher runs one direct
// method at a time and answers the others at once, acknowledgements take a moment: eight
// cover every burst of a well-behaved service. Beyond it the channel stops reading until a
// thread is free, so a flooding peer is slowed down instead of growing the thread count.
constexpr std::size_t MAX_MESSAGE_THREADS = 8;

// Reports kept for the next connection. A ten-minute outage yields a few dozen (fault
// reports every 30 s, the answers and reports of the methods in progress); the bound only
// matters for a peer that floods methods and does not read the answers.
constexpr std::size_t MAX_OUTPUT_QUEUE_REPORTS = 128;
// Bytes of those reports' bodies: reports are small JSON texts, a few KiB at most.
constexpr std::size_t MAX_OUTPUT_QUEUE_BYTES = 4 * 1024 * 1024;
// Longest wait of a stop for the message threads still in a method: the methods answer
// within a few seconds once the channel is closed; a stop must not hang on a stuck one.
constexpr int64_t MESSAGE_THREADS_STOP_WAIT_MS = 5000;
static_assert(MAX_MESSAGE_THREADS > 0 && MAX_OUTPUT_QUEUE_REPORTS > 0, "the channel must hold something");

// ---- Recording: the H.264 recorder ----
// Longest wait of a stop for the pipeline's NULL state: an element stuck in its teardown
// (a stalled camera connection) must not hold the recording manager's cycle or the event
// thread; the pipeline is then released by a helper thread when its state change returns.
constexpr int64_t H264_PIPELINE_STOP_WAIT_MS = 5000;
// Largest playlist read in one pass: hlssink keeps five entries, a few hundred bytes; a
// larger file is not the pipeline's and is not read into memory.
constexpr std::size_t H264_PLAYLIST_MAX_BYTES = 64 * 1024;
// The capture clock may run ahead of the segments' file times by a second or two (then one
// segment is skipped to let it catch up); a lead beyond this comes from a backward step of
// the wall clock, and the clock is set to the file time instead of skipping every other
// segment for twice the step.
constexpr int64_t H264_CLOCK_RESET_AHEAD_MS = 10000;
// A stop that waits this long for the playlist cycle's thread logs a level-2 line (and
// every this often again); the wait goes on, since the recorder must outlive its thread.
constexpr int64_t H264_CYCLE_STOP_LOG_MS = 5000;

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
