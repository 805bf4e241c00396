// DURedEzo_Limits.h
// Every limit on memory or time that the client sets itself, in one list, each with the
// reason for its value. The modules take their values from here; what a test may shorten
// comes in through a constructor argument or a test-only setter with these as defaults.
// Intervals that the service or the host fixes are here too, marked "fixed".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace DURedEzo_RazirOvEVud {
namespace Limits {

using std::chrono::milliseconds;

// ---- runtime foundation ----

// Stack of each resident worker thread (fixed: 4 MiB; the XML and JSON parsers recurse).
constexpr size_t RESIDENT_THREAD_STACK_BYTES = 4194304;
// Largest HTTP reply kept: what fits a FixedString (32-bit length) with its terminator.
constexpr size_t HTTP_REPLY_MAX_BYTES = 0xFFFFFF00U;
// Bound of a transfer whose caller gives no time-out: longer than any camera or service
// answer seen, short enough that a dead peer does not hold a worker for ever.
constexpr uint32_t HTTP_DEFAULT_TIMEOUT_SEC = 120;
// One upload as a whole (fixed: 120 s), checked on every pass of its transfer loop.
constexpr int64_t HTTP_UPLOAD_LIMIT_MS = 120000;
// Longest single wait of a transfer loop for socket activity, so that a stop is seen.
constexpr int HTTP_POLL_WAIT_MS = 1000;
// How long a caller waits beyond its camera request's deadline for the worker's answer
// (the worker finishes the request it runs before it answers).
constexpr int64_t HTTP_SYNC_WAIT_GRACE_MS = 5000;
// Longest wait for another process's lock on a file (the host holds the status file
// only while it copies it).
constexpr int FILE_LOCK_WAIT_LIMIT_MS = 30000;
// First and longest pause between two attempts at a file lock: short, the locks are brief.
constexpr int FILE_LOCK_RETRY_FIRST_MS = 1;
constexpr int FILE_LOCK_RETRY_MAX_MS = 10;
// Names tried for the temporary file of an atomic write before it gives up.
constexpr int FILE_TEMP_NAME_ATTEMPTS = 16;
// Deepest directory level that a tree deletion or listing follows (the data trees have 4).
constexpr int DIR_TREE_MAX_DEPTH = 128;

// ---- service connection ----

// Largest WebSocket message read: a direct method or an acknowledgement is far smaller.
constexpr size_t WS_MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
// Deepest nesting of JSON arrays and objects parsed (json-c recurses per level).
constexpr int JSON_MAX_NESTING = 128;
// One ping per interval (fixed by the service).
constexpr milliseconds WS_PING_INTERVAL{30000};
// Nothing received for three ping intervals: the connection is dead.
constexpr milliseconds WS_SILENCE_LIMIT{90000};
// One write or ping at most; a stalled peer must not hold the writer.
constexpr milliseconds WS_WRITE_TIMEOUT{20000};
// How long write() waits for a connection before it queues the report (fixed: 2 s).
constexpr milliseconds WS_CONNECT_WAIT{2000};
// A queued report older than this is dropped at the next resend (fixed: 10 minutes).
constexpr milliseconds WS_QUEUE_MAX_AGE{600000};
// Pause between two connection attempts (the reconnect loop turns once a second).
constexpr milliseconds WS_RECONNECT_PAUSE{1000};
// Wait after a failed renewal of the address and key before the next (fixed: 10 s).
constexpr milliseconds WS_RENEWAL_RETRY{10000};
// Pause after the upgrade before the post-connect steps, so that the service is ready.
constexpr milliseconds WS_POST_CONNECT_SETTLE{100};
// Silence after the camera information that makes the client ask for its settings.
constexpr milliseconds WS_SETTING_REQUEST_SILENCE{30000};
// TCP connect and TLS handshake, each.
constexpr milliseconds WS_TCP_STEP_TIMEOUT{10000};
// WebSocket upgrade and closing handshake, each.
constexpr milliseconds WS_HANDSHAKE_TIMEOUT{30000};

// ---- ONVIF ----

// Deepest XML element nesting accepted from the network: replies nest about 10 levels,
// and libzeep's parser recurses per level.
constexpr size_t XML_MAX_DEPTH = 256;
// One SOAP exchange with the camera (fixed: 30 s).
constexpr int32_t SOAP_REQUEST_TIMEOUT_SEC = 30;

// ---- application core ----

// The status writer looks for the host's deletion of the previous file this often (fixed).
constexpr int64_t STATUS_POLL_INTERVAL_MS = 100;
// Wait before a retry of a refresh, a renewal or a camera-information post (fixed: 10 s).
constexpr int64_t APP_RETRY_WAIT_MS = 10000;
// One supervision pass (fixed: 10 s), and main's look at the start-up flag (fixed: 500 ms).
constexpr int64_t SUPERVISION_PASS_MS = 10000;
constexpr int64_t STARTUP_POLL_MS = 500;
// Longest wait of the supervision for one PTZ assignment on the event thread.
constexpr int64_t SUPERVISION_PTZ_WAIT_MS = 120000;
// Seconds without a device setting after the camera information before it is sent again.
constexpr int32_t DEVICE_SETTING_WAIT_SEC = 50;
// A starting service connection: one look at its state per interval, and the longest
// wait for an outcome (a TLS connect, upgrade and first report fit well inside).
constexpr int64_t CONNECT_POLL_MS = 200;
constexpr int64_t CONNECT_WAIT_LIMIT_MS = 60000;
// Heartbeat age at which the service connection counts as dead: two pings missed (fixed:
// older than 60,999 ms).
constexpr int64_t DEAD_HEARTBEAT_MS = 61000;
// Wait for the old connection's thread when the liveness check restarts it.
constexpr int64_t RESTART_STOP_WAIT_MS = 5000;
// The fatal-signal handler: frames of the backtrace, its own stack, and the time it gives
// its syslog lines before the process ends.
constexpr int BACKTRACE_MAX_FRAMES = 64;
constexpr size_t SIGNAL_STACK_BYTES = 256 * 1024;
constexpr int64_t SIGNAL_SYSLOG_BUDGET_MS = 1000;

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
