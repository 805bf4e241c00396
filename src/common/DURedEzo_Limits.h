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

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
