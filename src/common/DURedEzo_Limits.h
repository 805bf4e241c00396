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
