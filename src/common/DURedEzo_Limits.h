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
// The alternate signal stack of every thread: room for the fatal-signal handler and the
// unwinder of backtrace(), with margin for the sanitizers' larger frames. Mapped lazily,
// so a thread only pays for what the handler touches.
constexpr std::size_t SIGNAL_STACK_BYTES = 128 * 1024;
// Largest reply (status line, headers and body) one HTTP request buffers: SOAP and VAPIX
// replies and registration answers are a few KiB, a camera snapshot at most a few MiB; a
// peer that sends more is cut off instead of filling memory. The update image streams to
// its file and is not held in memory.
constexpr std::size_t MAX_HTTP_REPLY_BYTES = 8 * 1024 * 1024;
// The largest reply a FixedString (32-bit length) can hold with its terminator: no
// per-request reply limit goes above it.
constexpr std::size_t HTTP_REPLY_CEILING_BYTES = 0xFFFFFF00U;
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
// FilePath::ReadWholeData grows the caller's vector by this much per read (the unread
// part is cut off again): few reads for a large file; a small one leaves the vector this
// much capacity.
constexpr size_t FILE_READ_STEP_BYTES = 64 * 1024;
// Names tried for the temporary file of an atomic write before it gives up.
constexpr int FILE_TEMP_NAME_ATTEMPTS = 16;
// Deepest directory level that a tree deletion or listing follows (the data trees have 4).
constexpr int DIR_TREE_MAX_DEPTH = 128;

// ---- service connection ----

// Largest WebSocket message the channel reads at all; a larger one ends the connection.
constexpr size_t WS_MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
// Largest received message that is handled (header and body): a direct method's JSON body
// is a few KiB, an acknowledgement 12 bytes. A larger message is read and dropped piece by
// piece, never gathered, with a level-3 line; the connection stays.
constexpr size_t MAX_RECEIVED_MESSAGE_BYTES = 1024 * 1024;
// One read of the channel takes at most this much of a message.
constexpr size_t WS_READ_PIECE_BYTES = 64 * 1024;
// Capacity the read buffer keeps after a message: a larger message's buffer is released,
// so one large method does not hold its memory for the rest of the connection.
constexpr size_t WS_READ_BUFFER_KEEP_BYTES = 64 * 1024;
static_assert(MAX_RECEIVED_MESSAGE_BYTES <= WS_MAX_MESSAGE_BYTES, "a handled message must be readable");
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
// Name lookups of the control channel running at once, one thread each. A lookup that
// hangs (an unreachable name server) is given up by its connection attempt, but its
// thread runs on until the system's resolver returns; beyond this count a connection
// attempt fails at once instead of starting one more thread.
constexpr std::size_t MAX_NAME_LOOKUP_THREADS = 2;
// WebSocket upgrade.
constexpr milliseconds WS_HANDSHAKE_TIMEOUT{30000};
// Closing handshake of a connection (our close frame out, the peer's back). A peer that has
// stopped reading never answers it; past this the connection is aborted and the reconnect
// loop goes on. A live peer answers within a round trip.
constexpr milliseconds WS_CLOSE_LIMIT{3000};
// The session's last drain at the driver's end: what the closed socket ended completes at
// once; a step that does not end within this is destroyed with the driver's loop.
constexpr milliseconds WS_SHUTDOWN_DRAIN{2000};
// Slice of a write's wait for its completion, so that a connection that ended meanwhile
// is noticed before the write time-out.
constexpr milliseconds WS_WRITE_WAIT_SLICE{100};

// ---- ONVIF ----

// Deepest XML element nesting accepted from the network: replies nest about 10 levels,
// and libzeep's parser recurses per level.
constexpr size_t XML_MAX_DEPTH = 256;
// One SOAP exchange with the camera (fixed: 30 s).
constexpr int32_t SOAP_REQUEST_TIMEOUT_SEC = 30;
// The SOAP message list of an operation keeps the newest exchanges only: at most this
// many {request, response} pairs and this many bytes of their texts (a single pair over
// the byte cap keeps the first bytes of its texts).
constexpr size_t SOAP_MESSAGES_MAX_PAIRS = 8;
constexpr size_t SOAP_MESSAGES_MAX_BYTES = 1024 * 1024;
// Camera-named addresses whose host was replaced and already logged; past this many the
// memory is emptied (and an address may be logged once more).
constexpr size_t CONFINED_ADDRESSES_REMEMBERED = 64;
// A camera's SOAP fault as shown in a log line or fault report: bytes of the whole
// description (code, subcodes, reason text).
constexpr size_t SOAP_FAULT_SHOWN_BYTES = 160;
// The ONVIF library's last error as written in the log line of a failed Init: it may hold
// a whole unparsable reply of up to the reply limit, so only its first bytes are shown.
constexpr size_t ONVIF_LAST_ERROR_LOGGED_BYTES = 2048;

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
// The application's stop lets go of the event thread last: it waits this long for a step
// of another thread that holds it for a moment (a renewal's look at a flag or its post of
// a refresh), so that the event thread ends on the stopping thread.
constexpr int64_t APP_EVENT_THREAD_HOLD_WAIT_MS = 5000;
// How often that wait looks again.
constexpr int64_t APP_EVENT_THREAD_HOLD_POLL_MS = 10;
// The fatal-signal handler: frames of the backtrace, its own stack, and the time it gives
// its syslog lines before the process ends.
constexpr int BACKTRACE_MAX_FRAMES = 64;
constexpr size_t FATAL_SIGNAL_STACK_BYTES = 256 * 1024;
constexpr int64_t SIGNAL_SYSLOG_BUDGET_MS = 1000;


// ---- camera drivers: the notification listener ----
// A camera notification is a few kilobytes of XML; anything past this is not one.
constexpr std::size_t LISTENER_MAX_REQUEST_BYTES = 1024 * 1024;
// A camera posts its notification at once; a connection silent this long is dead or hostile.
constexpr int64_t LISTENER_IDLE_TIMEOUT_MS = 10000;
// A request must be whole this long after its first byte, however its bytes trickle in: a
// camera sends its few KiB at once, and a peer that sends a byte now and then must not
// hold a session (and what it has sent) for ever.
constexpr int64_t LISTENER_REQUEST_DEADLINE_MS = 10000;
// A refused or timed-out session is logged at level 3 once per peer address in this
// interval (the others at level 6), so that a hostile peer cannot flood the log.
constexpr int64_t LISTENER_REFUSAL_LOG_INTERVAL_MS = 60000;
// Peer addresses remembered for that interval; beyond them one shared entry stands for
// every other address.
constexpr std::size_t LISTENER_REFUSAL_LOG_PEERS = 256;
// Sessions served at once; further connections wait in the listen backlog.
constexpr std::size_t LISTENER_MAX_SESSIONS = 64;
// Sessions that one address other than the camera's may hold at once; a further
// connection of that address is closed at once. A camera posts one notification at a time.
constexpr std::size_t LISTENER_SESSIONS_PER_PEER = 8;
// Sessions kept for the camera's address: the other addresses together hold at most
// LISTENER_MAX_SESSIONS minus these, so that slow or hostile peers never keep the camera's
// notifications waiting (its Notify times out after 5 s).
constexpr std::size_t LISTENER_CAMERA_RESERVED_SESSIONS = 8;
static_assert(LISTENER_CAMERA_RESERVED_SESSIONS < LISTENER_MAX_SESSIONS, "other addresses keep some sessions");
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
// Wait between two camera start attempts (fixed: 10 s).
constexpr int64_t CAM_RETRY_WAIT_MS = 10000;
// The camera information report looks for the service's reply to "reportDevice" every
// 500 ms, 20 times after the first look (fixed: 10 s in all).
constexpr int64_t REPORT_REPLY_POLL_MS = 500;
constexpr int32_t REPORT_REPLY_POLLS = 20;
// ---- command and event handlers: the device setting ----
// Wait of the camera-mode updater before it writes a device setting to the camera (fixed:
// 2 s); a stop ends the wait at once.
constexpr int32_t CAMERA_MODE_UPDATE_DELAY_USEC = 2000000;
// Longest wait of a stop for the camera-mode updater's thread: the updater gives up its
// wait for the processing mutex at a stop, so only a camera request in progress (bounded
// by its own time-out) can keep it longer; it is then left to end by itself.
constexpr int64_t CAMERA_MODE_UPDATE_STOP_WAIT_MS = 5000;
// Longest wait of the camera-mode updater for the event thread's processing mutex before
// it starts the recording (polled, given up at a stop request): the event thread holds it
// only for an event's run.
constexpr int64_t CAMERA_MODE_UPDATE_LOCK_WAIT_MS = 60000;

// ---- command and event handlers: camera events ----
// Pending camera events kept for the recording manager. It takes them every second, but
// it is stopped during every device setting (and after a refused one) while the camera
// goes on notifying; one accepted event a minute fills this in an hour. The oldest go first.
constexpr std::size_t MAX_PENDING_CAMERA_EVENTS = 64;
// A camera that is not Axis sends its notification text behind a 16-bit length.
constexpr std::size_t MAX_CAMERA_EVENT_TEXT_BYTES = 65535;
// One camera event accepted per pause (fixed: one minute), measured on the monotonic clock.
constexpr int64_t CAMERA_EVENT_PAUSE_MS = 60000;
// The event scenario file: the time between two looks at its path (a file is read once
// one look found it unchanged since the previous one, so within about a second) and the
// largest file read (a camera has a few dozen scenarios, a few KiB).
constexpr int64_t SCENARIO_FILE_LOOK_MS = 500;
constexpr std::size_t SCENARIO_FILE_MAX_BYTES = 1024 * 1024;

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
// The file sender's intervals (fixed): the wait for the service's acknowledgement of one
// file, the part of a one-second turn after which no new file is started, and the look at
// a channel that is not connected.
constexpr uint32_t FILE_ACK_TIMEOUT_SEC = 10;
constexpr int64_t FILE_SEND_TURN_BUDGET_MS = 900;
constexpr int64_t FILE_SEND_NOT_CONNECTED_POLL_MS = 1000;
// While files wait in storage, the sender starts its next turn by itself this long after
// the last one ended (a recorder's announcement still starts one at once). One turn sends
// at most the upload maximum (10 files, 5 segment pairs), one file message at a time; the
// gap keeps a draining backlog from taking the channel and a core for itself.
constexpr int64_t FILE_SEND_BACKLOG_TURN_GAP_MS = 100;

// ---- Service connection: the control channel ----

// Direct methods carried out at once, by resident message threads (started as first
// needed, ended by a stop). The dispatcher runs one method at a time and answers the others
// at once: eight cover every burst of a well-behaved service. A method that finds all of
// them taken is answered NG "processingError" at once and reading goes on, so that a
// flood neither grows the thread count nor holds file acknowledgements behind methods.
constexpr std::size_t MAX_MESSAGE_THREADS = 8;
// How long an idle message thread sleeps before it looks at its work again (it is woken
// at once by a method or a stop; the bound only keeps every wait finite).
constexpr milliseconds MESSAGE_THREAD_IDLE_WAIT{60000};
// Answers to refused methods not yet written. Each is a few hundred bytes; the refusal
// thread writes them as fast as the peer reads them. A peer that sends methods faster than
// it reads the answers finds reading stopped at this count until half of them have gone
// out (a wait for the socket, never for a method).
constexpr std::size_t MAX_REFUSED_ANSWERS_WAITING = 1024;
// Bytes those answers echo (each refused method's name, job id and cause method), from the
// refusal until the answer is written or queued: an answer echoes a job id of up to a
// megabyte, and a thousand such answers would hold a gigabyte. Reading stops at this many
// bytes too, until half of them have gone out.
constexpr std::size_t MAX_REFUSED_ANSWER_BYTES_WAITING = 2 * 1024 * 1024;
// Answers to refused methods handed to the I/O thread at once: one wake-up of the I/O
// thread and of the refusal thread for this many answers, not for each. On a loaded box a
// wake-up per answer held the answers, and with them reading, to a few hundred a second.
constexpr std::size_t REFUSAL_ANSWERS_PER_WRITE = 64;
// Bytes echoed by the answers of one such hand-over (one answer at least, whatever its
// size): a batch of large answers is built, held and written a megabyte at a time.
constexpr std::size_t REFUSAL_ANSWER_BYTES_PER_WRITE = 1024 * 1024;
static_assert(REFUSAL_ANSWER_BYTES_PER_WRITE <= MAX_REFUSED_ANSWER_BYTES_WAITING / 2,
              "a hand-over leaves room for reading to go on");
// Methods refused for want of room are logged once a minute with their count, as the
// notification listener's refusals are: a flood must not cost the log a line per method.
// So are malformed messages and replies whose cause method is unknown.
constexpr milliseconds MESSAGE_REFUSAL_LOG_INTERVAL{60000};

// Reports kept for the next connection. A ten-minute outage yields a few dozen (fault
// reports every 30 s, the answers and reports of the methods in progress); the bound only
// matters for a peer that floods methods and does not read the answers. A full queue drops
// refusals first (the NG "processingError" of the refusal thread and of the dispatcher,
// which echo a burst's job ids), so that those never push out a kept answer or report.
constexpr std::size_t MAX_OUTPUT_QUEUE_REPORTS = 128;
// Bytes of those reports' bodies: reports are small JSON texts, a few KiB at most, but an
// answer echoes its method's job id (up to a megabyte).
constexpr std::size_t MAX_OUTPUT_QUEUE_BYTES = 4 * 1024 * 1024;
// Bytes of a message (or of the masked text of a method) that one trace line of its dump
// shows; a longer one goes on in the next lines. A syslog line travels as one datagram,
// and the socket takes at most 212,992 bytes (Linux's default): a longer line is lost, and
// a megabyte of method would cost its hex text (three bytes a byte) several times over.
constexpr std::size_t LOG_DUMP_PIECE_BYTES = 32 * 1024;
// The owner's one wait for the control channel's end, counted from the stop: its thread
// and its helper threads (message threads still in a method, the post-connect steps) end
// within a few seconds once the channel is closed; a stop must not hang on a stuck one.
constexpr int64_t CHANNEL_END_WAIT_MS = 5000;
static_assert(MAX_MESSAGE_THREADS > 0 && MAX_OUTPUT_QUEUE_REPORTS > 0, "the channel must hold something");
// Bytes of the received methods that the message threads hold (queued and running): a
// method that would go beyond is refused as when every thread is taken. Each byte is held
// about three times while its method is read (the copy, the method text, the parsed
// tree). One method always gets a thread.
constexpr std::size_t MAX_MESSAGE_BYTES_IN_FLIGHT = 4 * 1024 * 1024;
static_assert(MAX_MESSAGE_BYTES_IN_FLIGHT >= MAX_RECEIVED_MESSAGE_BYTES, "a handled message must fit");
// A method body of this size or more counts against MAX_MESSAGE_BYTES_IN_FLIGHT; a smaller
// one never does (eight of them hold half a megabyte at most), so that a burst of large
// bodies never leaves a small method refused for their bytes.
constexpr std::size_t LARGE_METHOD_BODY_BYTES = 64 * 1024;
// A method whose body's tree would cost this much or more (EstimateJsonTreeBytes) is large:
// a JSON tree may cost some fifty times its text (900 KB of small objects make one of
// 53 MB; "{}" side by side, 800 bytes for every 3). Large methods are carried out one at a
// time, on a thread of their own (their waits take no message thread), their trees all
// made by that thread, whose heap pool is used again for the next one: glibc keeps what a
// thread frees in that thread's own pool, so trees made side by side on several threads
// took the client from 40 MB to 420 MB and left it there. The methods of a well-behaved
// service hold a few hundred values (well under 1 MiB of tree) and go on side by side.
constexpr std::size_t LARGE_METHOD_TREE_BYTES = 1024 * 1024;
// The most a large method's tree may cost: one whose count of values tells more is refused
// NG "parameterError" before anything is built. The 900 KB bodies of small objects fit;
// a megabyte of "{}" does not.
constexpr std::size_t LARGE_METHOD_TREE_BUDGET_BYTES = 64 * 1024 * 1024;
static_assert(LARGE_METHOD_TREE_BYTES < LARGE_METHOD_TREE_BUDGET_BYTES, "a large tree must fit its budget");
// Longest wait of a large method for its turn (a stop drops it, without a tree); past it
// the method is refused NG "processingError". Three bodies of a megabyte, each read and
// carried out in a second or two, come before the last of those in flight.
constexpr milliseconds LARGE_METHOD_WAIT{30000};

// ---- Recording: the H.264 recorder ----
// Longest wait of a stop for the pipeline's NULL state: an element stuck in its teardown
// (a stalled camera connection) must not hold the recording manager's cycle or the event
// thread; the pipeline is then released by a helper thread when its state change returns.
constexpr int64_t H264_PIPELINE_STOP_WAIT_MS = 5000;
// Most helper threads that tear pipelines down at once: each stays with its pipeline while
// the teardown hangs, and a pipeline stopped while all of them hang waits for one.
constexpr std::size_t H264_PIPELINE_STOP_THREADS_MAX = 4;
// Largest playlist read in one pass: hlssink keeps five entries, a few hundred bytes; a
// larger file is not the pipeline's and is not read into memory.
constexpr std::size_t H264_PLAYLIST_MAX_BYTES = 64 * 1024;
// A difference of the wall clock against the monotonic clock that a segment's name follows
// (the box's clock was stepped); less is the jitter of reading the two clocks. Far below the
// precision of a name that the file sender passes on (a segment within 0.2 s of its
// capture).
constexpr int64_t H264_WALL_CLOCK_STEP_MS = 100;
// The segments that the pipeline lists in its playlist and keeps in the work directory beyond
// the freeze time in seconds: a stall shorter than the freeze time ends in a burst that
// finishes that many segments of a second at once, all of which the playlist cycle must
// still find on its next pass (a loaded machine may hold it for seconds).
constexpr unsigned H264_SEGMENTS_KEPT_BEYOND_FREEZE = 5;
// The most segments kept, for a freeze time of minutes.
constexpr unsigned H264_SEGMENTS_KEPT_MAX = 120;
// The most of a segment read for the time of its first picture (the key frame that begins it
// and the pictures shown before it come first): a segment of the freeze time at a camera's
// highest bitrate.
constexpr uint64_t H264_SEGMENT_READ_MAX_BYTES = 64ull * 1024 * 1024;
// Wait for the camera's announced audio after its first key frame: the multiplexer holds the
// video for it meanwhile (audio that lags behind the video on its way, or begins a little
// late, is then in the segments of the video captured with it); after it the video goes on
// alone, one line says that none has come, and audio that comes later joins. The segments
// held back are written at once at its end, so the first ones reach the file sender at most
// this much later than a camera's without audio.
constexpr int64_t H264_AUDIO_WAIT_MS = 2000;
// How long the camera's first audio packet waits for the sender reports of both streams,
// which place it however long it took on the way, before its arrival places it (by then
// its own packets tell when they came).
constexpr int64_t H264_AUDIO_HOLD_MS = 500;
// The camera source's latency: how long it waits for a packet that is missing (the packets
// behind it wait with it), so packets that overtake one another on the way by up to half a
// second lose nothing. The packets that a stream's first one overtook are given up on at
// their share of its running time plus this, so they lose nothing as long as that first
// packet comes within half a second of the pipeline's start. A stream whose sequence numbers
// the PLAY answer did not name is not held for it (its first packets go once a few came in a
// row).
constexpr unsigned H264_SOURCE_LATENCY_MS = 1000;
// A segment may last the freeze time (a camera whose key frames come that far apart), and the
// playlist cycle sees it up to a pass (half a second) later, more on a loaded machine: no
// segment for the freeze time and this is a frozen stream.
constexpr int64_t H264_FREEZE_GRACE_MS = 1000;
// Packets of a stream that must come in a row before the camera source's sessions accept it
// (GStreamer's default is 2, and every packet before is dropped): none, so that packets
// that overtake one another from a stream's first one on lose nothing.
constexpr unsigned H264_SOURCE_PROBATION_PACKETS = 0;
// What may hold the first segment back beyond the freeze time after the camera's first key
// frame (or, before one has come, after its first video packet): the multiplexer's wait for
// announced audio, the source's latency, a pass of the playlist cycle, and a loaded machine.
// A pipeline that has made no segment by then while the camera's video comes is restarted.
constexpr int64_t H264_FIRST_SEGMENT_GRACE_MS = H264_AUDIO_WAIT_MS + H264_SOURCE_LATENCY_MS + 2000;
// Before the first segment is named, the time of the recording's first key frame must have
// stood still (moved earlier by no more than the least move) for the settling time: the
// packets that come promptly after first ones that were read late, all at once, tell the
// earlier time a source latency after they came. The segments wait for it at most the hold
// time after the time became known (within the grace of the first-segment watch).
constexpr int64_t H264_FIRST_PICTURE_MOVE_MS = 20;
constexpr int64_t H264_FIRST_PICTURE_SETTLE_MS = H264_SOURCE_LATENCY_MS + 500;
constexpr int64_t H264_FIRST_PICTURE_HOLD_MS = 5000;
// The room that the wait for the first key frame's time, and the moves of one a pass after
// it, leave in the playlist's window after a pass: the segments that may finish before the
// next pass on a loaded machine. With less, the wait ends and a pass moves them all.
constexpr std::size_t H264_FIRST_SEGMENTS_ROOM = 2;
// A camera may send nothing of its stream before its next key frame (up to the freeze time
// after the PLAY): what may hold its first video packet back beyond that (the answers to the
// stream's set-up and play, a loaded machine). Until then a pipeline without video is not
// given up on; past it, the recording manager restarts it from its own tenth cycle on.
constexpr int64_t H264_FIRST_VIDEO_GRACE_MS = 2000;
// Longest wait of a stop for the playlist cycle's thread: a pass takes milliseconds (a few
// renames under the movie directory's mutex, which the file sender holds only for a move or
// a deletion). A cycle that has not ended by then is left to end by itself; it holds the
// recorder until it has (no freed object is touched). The stop's own last pass, which moves
// the segments finished before the stop, waits for the movie directory within the same time.
constexpr int64_t H264_CYCLE_STOP_WAIT_MS = 5000;
// Poll step of that last pass's wait for the movie directory.
constexpr int64_t H264_STOP_DIRECTORY_POLL_MS = 5;

// ---- Recording: how the recording of the camera's streams begins (the start watch) ----
// The camera source's lip sync moves a stream by at most its "max-ts-offset" (3 s by
// default): an RTP step of more than this against what the packets' arrival tells is a
// camera whose clock began anew, not a move of the source or a gap.
constexpr int64_t H264_RTP_CLOCK_JUMP_MS = 3000;
// A stream's lateness (a machine that read its first packets late) is judged by the packets
// of its first seconds.
constexpr int64_t H264_ARRIVAL_WINDOW_MS = 2000;
// The audio's first packet, placed by the streams' arrival, waits until the packets that have
// come tell each stream's lateness this closely (the spread of what the frames tell, shared
// among them: packets that each took their own time on the way need many), told by at least
// so many frames, or until the first seconds that judge it are over; it looks this often.
constexpr int64_t H264_ARRIVAL_PRECISION_MS = 5;
constexpr std::size_t H264_ARRIVAL_FRAMES_MIN = 5;
constexpr int64_t H264_ARRIVAL_POLL_MS = 10;
// Two sender reports of one stream agree when their wall clocks and their RTP times lie
// equally far apart within this; two pairs of the streams' reports agree on the audio's
// place within this too. A sender may time a report a few milliseconds off (up to 15 each
// way), and its first ones off by its own latency, a hundred milliseconds or more.
constexpr int64_t H264_REPORTS_AGREE_MS = 50;
// The sender reports move the audio only when the pairs that agree place it further off than
// this from where it is: more than twice the few milliseconds a report may be off, so that
// reports that jitter never move it (each move leaves a gap or drops a frame).
constexpr int64_t H264_AUDIO_MOVE_MS = 40;
// Once the sender reports have placed the audio, pairs that agree on a place further off than
// this tell no new relation of the streams but a clock that stepped (a camera that set one
// report clock, or both apart): said once, not followed.
constexpr int64_t H264_REPORT_CLOCK_STEP_MS = 1000;
// A sender's first reports are off by its own latency, never by more than this: a change of a
// stream's reports before they told its level that is larger may be a step of its report clock.
constexpr int64_t H264_FIRST_REPORT_OFF_MOST_MS = 1000;
// A stream's first sender report and the next one that lie further apart than this may have
// the first off (by less than the agree limit, it joins the level): the difference they tell
// places no audio until a third report tells which was off. Their level lies halfway, up to
// half of this off; the audio, moved by whole frames, lies up to half a frame off the model's
// place, and moves again once that moves by the other half (a frame of AAC at 48 kHz is 21.3
// ms), which this leaves to the reports' jitter.
constexpr int64_t H264_FIRST_REPORTS_APART_MS = 10;
// Before the sender reports have told a relation, what stands in for it (the last report of
// each stream) places the audio's first packet only when it lies further than this from
// where the packet's arrival places it: a sender's first reports may be off by its own
// latency, a few tens of milliseconds apart for the two streams, while audio that lags on
// its way lies hundreds of milliseconds late by its arrival.
constexpr int64_t H264_REPORTS_STAND_IN_MS = 100;
// The agreeing pairs of reports whose mean places the audio: enough that one
// pair off by a report's jitter does not count, few enough that a drift is followed within
// a few reports.
constexpr std::size_t H264_REPORT_PAIRS_KEPT = 5;
// Reports of senders whose packets have not come yet (the reports of audio that lags on its
// way come before it), the last few kept.
constexpr std::size_t H264_PENDING_REPORTS_MAX = 8;
// When the last video packets came into the source, by sequence number: more than the
// packets that may wait in the source for one that overtook them (a second of 1080p).
constexpr std::size_t H264_VIDEO_ARRIVALS_KEPT = 1024;
// Audio that joins the multiplexer after it began to write waits at most this long at its
// input for a program table that names it (the multiplexer writes that table with its next
// picture, within a frame or two); audio written before it is lost to a reader that takes a
// stream once a table names it, as HLS players do.
constexpr int64_t H264_AUDIO_TABLE_WAIT_MS = 2000;
// The audio that joined late and is older than the video at the multiplexer gives way to the
// pictures up to this far past the last one that came (more than the distance of two pictures
// of a camera of five or more a second), so that the next picture, and with it the program
// table that names the audio, goes first.
constexpr int64_t H264_AUDIO_TABLE_GAP_MS = 200;
// Audio recorded from this long after the first key frame on is late audio, with a line.
constexpr int64_t H264_AUDIO_LATE_MS = 100;
// A jitter buffer that does not know the sequence numbers of its stream (the PLAY answer
// named none) passes its first packets once this many came in a row, instead of holding the
// first one for the source's latency.
constexpr unsigned H264_FASTSTART_PACKETS = 2;
// The tolerances of the camera source's session manager for a stream's start (the source's
// latency from its first packet; its sessions keep them): a packet misordered by, or missing
// for, this long at the packet rate the session manager estimates is no new sequence of a
// sender that began anew. It estimates a few packets a second from a stream's first packets
// when they overtook one another, which makes its own tolerances (2 s and 60 s) ten and a
// hundred and twenty packets; these make hundreds. Their product with a rate stays within 32
// bits up to thousands of packets a second.
constexpr unsigned H264_START_MISORDER_MS = 100000;
constexpr unsigned H264_START_DROPOUT_MS = 600000;

// ---- Recording: the camera's clock as the box sees it (the clock model) ----
// Each stream's media times are mapped to their capture by the lower envelope of its
// packets' arrival over this much media time: long enough that a rate off by a crystal's
// error is told within a millisecond, short enough that a camera clock whose rate wanders
// with its temperature is followed.
constexpr int64_t H264_CLOCK_WINDOW_MS = 60000;
// The line runs through the lowest point of the newest stretch of media time this long: a
// floor that rises (a way that takes longer from now on) is followed after it.
constexpr int64_t H264_CLOCK_ANCHOR_MS = 4000;
// Points spanning less tell no rate: the nominal rate stands until then (a clock off by 0.5 %
// puts 10 ms between them over this span).
constexpr int64_t H264_CLOCK_RATE_SPAN_MS = 2000;
// The most a camera's clock runs off its nominal rate either way; a hull steeper than that
// is a floor that fell, not a rate.
constexpr double H264_CLOCK_RATE_LIMIT = 0.01;
// One point per slice of media time: a few frames of video, one or two audio packets.
constexpr int64_t H264_CLOCK_SLICE_MS = 100;
// How far below the line a packet may lie before it counts as below the floor (the error of
// a line told by few points, and of reading the arrival).
constexpr int64_t H264_CLOCK_BELOW_MS = 30;
// Packets that come at the pace of their media for this long have no backlog behind them: the
// floor has settled.
constexpr int64_t H264_CLOCK_SETTLE_MS = 300;
// A next packet whose media time lies further than this off the spacing of the packets before
// it may come from a clock that began anew (the arrival decides): for the video beyond its
// B-frames and a camera that skips frames; the audio's packets follow one another exactly (at
// least half a packet off).
constexpr int64_t H264_VIDEO_JUMP_MS = 500;
constexpr int64_t H264_AUDIO_JUMP_MS = 10;
// The sender reports of each stream kept, and the newest audio reports whose centre tells how
// much later the audio comes on its way than the video.
constexpr std::size_t H264_REPORTS_KEPT = 16;
constexpr std::size_t H264_REPORTS_TOLD_BY = 9;
// A camera's wall clock runs with its media clock, or is set by NTP: its reports drift against
// the box's clock no more than the video's rate and this (a crystal's error, for a wall clock
// on a crystal of its own).
constexpr double H264_REPORT_DRIFT_MARGIN = 0.0005;
// A sender report comes about as long after the moment it names as the one before it did (the
// jitter of its way, a report sent late): one further off than this names a moment of a clock
// whose packets have not come yet, and waits for them.
constexpr int64_t H264_REPORT_LATE_MS = 500;
// The reports are read against the floors anew with each report and this often (the floors
// move by a millisecond or so in that time).
constexpr int64_t H264_REPORTS_REREAD_MS = 500;
// The streams' clocks drift apart when their rates, each told over this long, lie further apart
// than this (a few times what the floors' noise tilts them by): the audio then moves by a frame
// as soon as it lies half a frame off, so that its drift stays within half a frame each way.
constexpr int64_t H264_DRIFT_SPAN_MS = 10000;
constexpr double H264_DRIFT_LEAST = 0.0008;
// A difference of the streams' delays further off than this is no delay of the way.
constexpr int64_t H264_AUDIO_LAG_MOST_MS = 5000;
// The audio placed by the model moves (by whole frames) once it lies further off the model's
// place than a frame and this: the model's own noise stays within a frame.
constexpr int64_t H264_AUDIO_MARGIN_MS = 0;

// ---- Recording: the recording manager ----
// Whole snapshot download (event shot or timed snapshot): the cycle, and with it the
// housekeeping clock and a stop, waits for it; a stalled camera must not hold them longer.
constexpr int64_t SNAPSHOT_DOWNLOAD_TIMEOUT_MS = 15000;
// Connection set-up to the camera for a snapshot (the camera is on the local network).
constexpr int64_t SNAPSHOT_CONNECT_TIMEOUT_MS = 10000;
// Largest snapshot accepted: a camera JPEG is a few hundred KiB; more is no picture and
// would fill the RAM disk.
constexpr uint64_t SNAPSHOT_MAX_BYTES = 16 * 1024 * 1024;
// Longest attempt of the cycle at the event thread's processing mutex (polled, given up at
// a stop request): the event thread holds it only for an event's run, and the work waits
// for the next cycle.
constexpr int64_t RECORDING_OWNER_LOCK_ATTEMPT_MS = 200;
// Poll step of that attempt.
constexpr int64_t RECORDING_OWNER_LOCK_POLL_MS = 5;
// Longest wait of a stop for the cycle's thread. The stop runs under the event thread's
// processing mutex, and the cycle may be in a step that has its own bounds: a recorder
// stop (pipeline and playlist cycle, 5 s each), an aborted download, the last Unsubscribe
// (below). A cycle that has not ended by then (a camera request of 30 s that began before
// the stop) is left to end by itself; it holds the manager until it has.
constexpr int64_t RECORDING_CYCLE_STOP_WAIT_MS = 10000;
// Time-out of a camera request that the cycle makes after a stop has been requested (the
// last Unsubscribe, a Renew or Subscribe of the cycle's last turn): a camera answers one
// within a second, and the stop must not wait out the 30 s of one that hangs. A request
// that fails this way only leaves the subscription to end at its term.
constexpr int32_t CAMERA_REQUEST_STOPPING_TIMEOUT_SEC = 3;
static_assert(CAMERA_REQUEST_STOPPING_TIMEOUT_SEC * 1000 + HTTP_SYNC_WAIT_GRACE_MS < RECORDING_CYCLE_STOP_WAIT_MS,
              "the last Unsubscribe of a stopping cycle fits within the stop's wait");

// ---- command and event handlers: restart, version upgrade, log upload ----
// The host signals a failed restart by creating the restart file: looked for this many
// times, this often (30 s in all); a host that restarts the client ends the wait itself.
constexpr int32_t RESTART_FILE_POLLS = 30;
constexpr int64_t RESTART_FILE_POLL_MS = 1000;
// Pause after recording and the file sender have been stopped, before the download.
constexpr int64_t UPGRADE_STOP_SETTLE_MS = 5000;
// Smallest update image accepted, and the room the RAM disk keeps beyond the image.
constexpr int64_t UPGRADE_MIN_IMAGE_BYTES = 6000000;
constexpr int64_t UPGRADE_RAM_MARGIN_BYTES = 2000000;
// Longest address accepted for an update image: the check walks the text once, so a
// longer text is refused before any work (a service address is a few hundred characters).
constexpr std::size_t UPGRADE_MAX_URL_CHARS = 4096;
// The update image transfer: connection set-up and the whole download.
constexpr uint32_t UPGRADE_CONNECT_TIMEOUT_MS = 10000;
constexpr uint32_t UPGRADE_DOWNLOAD_TIMEOUT_MS = 1200000;
// The host writes the log and then the ready file: looked for this many times, this often
// (60 s in all), off the event thread.
constexpr int32_t LOG_READY_POLLS = 120;
constexpr int64_t LOG_READY_POLL_MS = 500;
// The log upload: connection set-up and the whole transfer.
constexpr uint32_t LOG_UPLOAD_CONNECT_TIMEOUT_MS = 10000;
constexpr uint32_t LOG_UPLOAD_TIMEOUT_MS = 600000;
// Bytes of the storage's reply body kept (its error text is a short XML document).
constexpr std::size_t LOG_UPLOAD_REPLY_KEEP_BYTES = 64 * 1024;
static_assert(UPGRADE_MIN_IMAGE_BYTES > 0 && UPGRADE_MAX_URL_CHARS > 8, "limits must admit something");

} // namespace Limits
} // namespace DURedEzo_RazirOvEVud
