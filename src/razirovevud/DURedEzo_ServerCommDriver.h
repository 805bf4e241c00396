// DURedEzo_ServerCommDriver.h
// VantrelServerCommDriver: the control channel to the service. Its resident thread keeps
// one TLS WebSocket session (WsSession) connected: it reconnects once a second between
// connections (renewing the address and key first) and runs the session's I/O loop while
// a connection lasts. Any thread sends reports with write(); the file sender sends file
// messages with sendTsFile(). Undeliverable reports of the kinds that matter wait in the
// output queue for the next connection.
//
// Received direct methods are carried out by at most MAX_MESSAGE_THREADS resident message
// threads, started as they are first needed and ended by StopThread. A method that finds
// every one of them taken is answered NG "processingError" at once by the refusal thread:
// reading never waits for a method, so file acknowledgements are never held behind one.
// Each body is parsed once, and its tree goes to the handler. A large body (its tree
// counted before anything is built: LARGE_METHOD_TREE_BYTES) waits, holding no message
// thread, for the large-method thread, which carries large methods out one at a time
// within LARGE_METHOD_TREE_BUDGET_BYTES; one whose tree alone would exceed that is refused
// NG "parameterError", one that waits beyond LARGE_METHOD_WAIT NG "processingError", and a
// stop drops those waiting, unparsed.
//
// Ownership: the owners hold the driver through the handle that Create gives (with the
// threads that call it for a while: a writer, the file sender). When the last of them lets
// go, the driver is asked to end, on that thread and without any wait there: the driver's
// own thread co-owns the driver while it runs, shuts the session down as its last step and
// lets go after its last touch of the driver. So the driver never waits for its own thread,
// and the driver's end runs on whichever thread lets go of it last once its thread is done.
// Its helper threads (the message threads, the refusal thread, the post-connect helper)
// hold it only for one bounded step at a time (BorrowGate). The session's I/O loop is the
// driver's, not the session's: what is left in it when the driver ends (handlers that hold
// the session) is destroyed with it, so nothing keeps the session. The seams are borrowed:
// they must outlive the driver and its helper threads (a message thread calls the handler
// and the owner after its step), so an owner that lets go of it waits once, bounded, for
// the end signal, which comes when the driver has ended and its last helper thread has
// left (GetEndSignal). Nothing else on the way to the end waits: a stop only asks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DURedEzo_BorrowGate.h"
#include "DURedEzo_EndSignal.h"
#include "DURedEzo_HelperThreadGate.h"
#include "DURedEzo_IntervalLogThrottle.h"
#include "DURedEzo_SharedLogThrottle.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_MethodHead.h"
#include "DURedEzo_ServerCommDriverWire.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Thread.h"
#include "DURedEzo_Time.h"

namespace boost {
namespace asio {
class io_context;
} // namespace asio
} // namespace boost

namespace DURedEzo_RazirOvEVud {

// The intervals and limits of one driver. The defaults are the product's values (each
// with its reason in DURedEzo_Limits.h); tests shorten them.
struct ServerCommTimings {
    std::chrono::milliseconds ping_interval{Limits::WS_PING_INTERVAL};
    std::chrono::milliseconds silence_limit{Limits::WS_SILENCE_LIMIT};
    std::chrono::milliseconds write_timeout{Limits::WS_WRITE_TIMEOUT};
    std::chrono::milliseconds connect_wait{Limits::WS_CONNECT_WAIT};
    std::chrono::milliseconds queue_max_age{Limits::WS_QUEUE_MAX_AGE};
    std::chrono::milliseconds reconnect_pause{Limits::WS_RECONNECT_PAUSE};
    std::chrono::milliseconds renewal_retry{Limits::WS_RENEWAL_RETRY};
    std::chrono::milliseconds post_connect_settle{Limits::WS_POST_CONNECT_SETTLE};
    std::chrono::milliseconds setting_request_silence{Limits::WS_SETTING_REQUEST_SILENCE};
    std::chrono::milliseconds tcp_step_timeout{Limits::WS_TCP_STEP_TIMEOUT};
    std::chrono::milliseconds ws_handshake_timeout{Limits::WS_HANDSHAKE_TIMEOUT};
    std::chrono::milliseconds close_limit{Limits::WS_CLOSE_LIMIT};
    std::chrono::milliseconds shutdown_drain{Limits::WS_SHUTDOWN_DRAIN};
    std::chrono::milliseconds refusal_log_interval{Limits::MESSAGE_REFUSAL_LOG_INTERVAL};
    std::chrono::milliseconds large_method_wait{Limits::LARGE_METHOD_WAIT};
};

constexpr size_t WS_MAX_MESSAGE_BYTES = Limits::WS_MAX_MESSAGE_BYTES;  // largest message read

// Connection state texts of the status items ConnR and ConnA (a state without a name
// gives the text for "unknown").
const char* ConnStateText(int v_state);

class VantrelServerCommDriver : public ResidentThreadBase<int>,
                                public std::enable_shared_from_this<VantrelServerCommDriver>
{
public:
    class WsSession;   // DURedEzo_ServerCommDriverSession.h
    class OutputData;  // one queued report
    struct MessageLanes;   // the message threads' and the refusal thread's work
    struct RefusedMethod;  // one method answered NG at once
    struct LargeMethod;    // one large method waiting for its turn

    enum SendFileResult { SendFileOK = 0, SendFileTimeout = 1, SendFileNG = 3 };
    enum WriteResult { WriteOK = 0, WriteNG = 3 };
    // The session's state, and the connection state published in the status items.
    enum EConnState { ConnDisconnected = 0, ConnConnecting = 1, ConnConnected = 2 };

    /// Makes a driver and gives its owners' handle: when the last copy of it (and of what
    /// the owner seam hands out) goes, the driver is asked to end (OnOwnersGone) and ends
    /// once its thread is done. Thread: any.
    static std::shared_ptr<VantrelServerCommDriver> Create(const ServerCommSeams& cr_seams, const FixedString& cr_endpoint,
                                                           const FixedString& cr_key, const FixedString& cr_unique_key,
                                                           const ServerCommTimings& cr_timings = ServerCommTimings());

private:
    struct CreateKey {
        explicit CreateKey() = default;
    };

public:
    // Through Create only (the key is private): a driver needs its owners' handle.
    VantrelServerCommDriver(CreateKey, const ServerCommSeams& cr_seams, const FixedString& cr_endpoint,
                            const FixedString& cr_key, const FixedString& cr_unique_key,
                            const ServerCommTimings& cr_timings);
    /// Runs once no thread of the driver runs and no helper step holds it: on the thread
    /// that let go of it last. Waits for nothing: helper threads that still carry a method
    /// out no longer touch the driver, and the end signal comes once the last has left.
    ~VantrelServerCommDriver() override;

    /// Sends one report (24-byte header + body) as one binary message.
    /// Thread: any but the session's I/O thread.
    /// Blocks: its own write waits at most connect_wait for a connection and twice
    /// write_timeout for the write (once for the turn of a write in flight, once for its
    /// own). A report of a queued kind that finds others queued before it goes behind them:
    /// it first waits, at most connect_wait + write_timeout, for the resend pass of a new
    /// connection, then for a pass that is sending the queue, and on a connection whose
    /// pass is done it sends the queue itself: each of those passes takes one write as
    /// above for each queued report.
    /// Returns 0 when written; 3 when not (queued or dropped by the method's policy).
    int write(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length);

    /// Sends one file message and waits for its acknowledgement, at most until the time-out
    /// and no longer than the connection it was written on lasts.
    /// Thread: the file sender only (one call at a time). Blocks: write_timeout + the time-out.
    /// Returns SendFileOK, SendFileTimeout (no acknowledgement; that connection closed) or
    /// SendFileNG (not connected, not written, mismatching acknowledgement: that connection
    /// closed unless not connected; or the connection ended before the acknowledgement came).
    /// A failure closes only the connection the file was written on, never a newer one.
    int sendTsFile(const uint8_t* cp_message, size_t v_size, uint32_t v_timeout_sec);

    /// write() for the NG "processingError" of a method refused by the dispatcher (another
    /// method was in progress): like the refusal thread's answers, such an answer is what
    /// a full output queue drops first, so that the answers to a burst, which echo its job
    /// ids, never push out a kept report (a "RECEIVED" or a result, a setting, PTZ or fault
    /// report). Thread and bound: as write().
    int writeRefusal(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length);

    /// Starts (or starts again, after a stop) the driver's thread; helper threads may run
    /// again. The thread co-owns the driver until its last step. Waits until a previous
    /// thread of the driver has ended. Thread: the owner's (never the driver's own).
    bool StartThread(bool v_reset_stop);

    /// Set once the driver has ended and the last of its helper threads has left, on
    /// whichever thread comes last: after it, nothing of the driver calls its seams.
    /// Thread: any.
    std::shared_ptr<EndSignal> GetEndSignal() const { return mv_end_mark.mp_signal; }
    /// Where the owner's wait for the end signal ends: CHANNEL_END_WAIT_MS after the first
    /// stop request since the last start of the thread (StopThread, or the owners letting
    /// go); before any stop, that long from now. Thread: any.
    std::chrono::steady_clock::time_point GetStopDeadline() const;
    /// True on the driver's own thread and on its helper threads: the threads that the end
    /// signal waits for, which therefore must never wait for it. Thread: any.
    bool IsOwnThread() const;

    /// Stop request, waiting for nothing: closes the session so that a running Connect
    /// returns, and closes the helpers' gate and lanes (none starts afterwards; the message
    /// threads end once their methods are done). The driver's own thread ends by itself,
    /// shutting its session down as its last step (WaitThreadEndFor waits for it, bounded);
    /// the end signal tells when the helpers have ended too. The first stop since the
    /// thread's start fixes GetStopDeadline. Thread: any.
    void StopThread();

    /// Replaces endpoint, key and unique key (the report header keeps its key). Thread: any.
    void SetWebSocketInfo(const FixedString& cr_endpoint, const FixedString& cr_key, const FixedString& cr_unique_key);

    /// The session's state (ConnDisconnected also without a session).
    EConnState GetSessionState() const;
    /// The session of the running thread (empty when there is none), observed: a test's
    /// view of the session's life, which ends at the latest with the driver's.
    std::weak_ptr<WsSession> ObserveSession() const { return GetSession(); }
    FixedString GetEndpoint() const;
    size_t GetQueuedCount() const;
    const ServerCommTimings& GetTimings() const { return mv_timings; }

    static FixedString GetHostName(const FixedString& cr_endpoint);
    static FixedString GetUrlPath(const FixedString& cr_endpoint);

    // ---- called by the session (any of its threads) ----
    void setConnStateChanged(EConnState v_state);
    void setLastControlConn(const SystemTime& cr_time);
    void setLastUploadConn(const SystemTime& cr_time);
    void fail(const char* cp_message, const char* cp_step);
    void TouchLastAccess();
    void UpdateOwnerHeartbeat();
    // A connection has ended (or begun to close): a file waiting for its acknowledgement
    // on it stops waiting. Thread: any.
    void OnConnectionEnded();
    // I/O thread, on the upgrade: takes the last access time for the post-connect steps.
    void OnBeforeConnected();
    // I/O thread, after the read loop started: runs the post-connect steps on a helper thread.
    void StartPostConnectSteps();
    // I/O thread: takes one received message. An acknowledgement is stored at once, and so
    // is a reply; a large direct method waits for the large-method thread (or is refused
    // when its tree alone is over the budget); another direct method goes to a free message
    // thread. A method without room (all MAX_MESSAGE_THREADS taken, or its bytes beyond
    // MAX_MESSAGE_BYTES_IN_FLIGHT) is answered NG "processingError" by the refusal thread.
    // Returns false only when the refusal thread
    // is MAX_REFUSED_ANSWERS_WAITING answers, or answers that echo
    // MAX_REFUSED_ANSWER_BYTES_WAITING bytes, behind the peer: the session then reads no
    // further until ResumeRead (the answers are written; no method is waited for).
    bool OnMessageReceived(std::vector<uint8_t>&& r_message);
    /// Bytes of the received methods held for the message threads (queued and running).
    size_t GetMessageBytesInFlight();
    /// Bytes echoed by the answers to refused methods not yet written or queued: now, and
    /// at most since the driver was made. Thread: any.
    std::pair<size_t, size_t> GetRefusedAnswerBytes();
    /// Message threads started and not yet ended (the refusal thread not counted).
    size_t GetMessageThreadCount();
    /// Large methods: waiting for their turn, and the tree of the one carried out (0 when
    /// none), as counted before it was built. Thread: any.
    std::pair<size_t, size_t> GetLargeMethods();
    /// The session's read buffer: its capacity after the last message and at its largest
    /// (zero without a session). Thread: any.
    std::pair<size_t, size_t> GetReadBufferCapacity() const;

    // Routes one received message (the body of request_handler_thread) and hands a direct
    // method to the handler. Public for the fuzz target and tests. Thread: a message thread.
    void RouteReceivedMessage(const uint8_t* cp_data, size_t v_size);

protected:
    // The reconnect loop (RunConnections) until the stop, then the session's shutdown.
    // The thread co-owns the driver meanwhile.
    void threadProc() override;

private:
    // Ends the driver as its very last step (declared first, it goes after every other
    // member): the end signal is set now, or by the last helper thread to leave the gate.
    // On the driver's own thread (the last to let go of it), the thread lets go of its
    // OpenSSL state first: it then touches OpenSSL no more, so the owner's wait for the end
    // signal also covers the thread's exit, which the process's exit must not overtake
    // (OpenSSL frees its locks then).
    struct EndMark {
        const std::shared_ptr<EndSignal> mp_signal = std::make_shared<EndSignal>();
        const std::shared_ptr<HelperThreadGate> mp_helpers = std::make_shared<HelperThreadGate>();
        std::atomic<std::thread::id> mv_thread{};  // the driver's thread, while it runs
        ~EndMark();
    };
    struct AccessMark {
        int64_t mv_monotonic_ms = 0;
        SystemTime mv_time;
    };

    enum FrameResult { FrameSent = 0, FrameNotConnected = 1, FrameWriteFailed = 2 };

    // The owners' hold of a driver (what Create hands out).
    struct OwnersHold;
    // The thread's co-ownership of the driver for one run.
    class ThreadCoOwner;

    void RunConnections();
    void Connect();
    // The owners have let go: the driver is asked to end (stop, no helper thread any more,
    // the session closed) and waits for nothing, so that it may run on any thread, the
    // driver's own among them. Its thread shuts the session down and ends; the driver
    // ends on whichever thread lets go of it last.
    void OnOwnersGone();
    // The stop's requests without any wait: the stop flag, the helpers' gate and lanes
    // closed, the session's close, abort and loop stop posted. Thread: any.
    void RequestStopAndClose();
    // Shuts the session down (ends its ping thread, closes the connection, finishes what
    // it can of its loop) and lets go of it: the next start makes a new one. Thread: the
    // driver's own, at its end (the destructor's for a session no thread shut down).
    void ShutdownSession();
    // Waits once for a connection, then writes. Returns a FrameResult; closes on a failed write.
    int writeFrame(const std::vector<uint8_t>& cr_message);
    // write(), for the answer to a refused method when v_refusal is set (the refusal
    // thread's, or the dispatcher's through writeRefusal): such an answer is what the output
    // queue drops first when it is full.
    int WriteReport(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length, bool v_refusal);
    // Queues a report of the kinds kept for the next connection (the queued entry; null
    // for the other kinds, which are dropped).
    std::shared_ptr<OutputData> addQueue(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length,
                                         bool v_refusal);
    // A report of a queued kind that finds older reports waiting joins them (and the queue
    // is sent at once when the connection's post-connect steps are done). True when it
    // did; r_result then tells whether it went out.
    bool JoinWaitingReports(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length, bool v_refusal,
                            int& r_result);
    // Waits, at most connect_wait + write_timeout, while the post-connect steps of the
    // current connection have not sent the queue yet (the connection lasting).
    void WaitForResendPass();
    // The queue has been sent (or will not be by the post-connect steps): wakes the writers
    // that wait for it.
    void ClearResendDue();
    // The post-connect resend pass; writeQueueLocked is its body (caller holds mv_resend_mutex).
    void writeQueue();
    void writeQueueLocked();
    void RunPostConnectSteps(const AccessMark& cr_last_access, const AccessMark& cr_now);
    void SendRestartResponse();
    void SendSettingRequestIfSilent(const AccessMark& cr_last_access, const AccessMark& cr_now);
    void StoreAck(const uint8_t* cp_data);
    // Why a method found no room: every message thread taken, or too many bytes held.
    struct NoRoom {
        bool mv_for_bytes = false;
        size_t mv_bytes_held = 0;
        size_t mv_method_bytes = 0;
    };
    // I/O thread: hands a direct method to a message thread, starting one when fewer run
    // than methods are held. False when there is no room (r_no_room says why) or no thread
    // could be started.
    bool AdmitMethod(std::vector<uint8_t>& r_message, NoRoom& r_no_room);
    // I/O thread: the line of a method without room, once an interval with the count.
    void LogNoRoom(const NoRoom& cr_no_room);
    // The line of a received message that is dropped as malformed (not a message of the
    // channel, a method without a name or whose items are not texts): at v_level once an
    // interval, with the count of those not shown since; at trace level otherwise.
    // Thread: any.
    void LogMalformed(int32_t v_level, const std::string& cr_text);
    // A message thread: a direct method whose text holds an escaped NUL, which no reader
    // can take as it stands. It is refused NG with the reason, its method and job id echoed
    // as they came (a "reply", which is never answered, is dropped), and logged as a
    // malformed message is.
    void RefuseMethodHoldingNul(const uint8_t* cp_body, uint32_t v_length);
    // I/O thread: reads the head of a direct method's body (its method, job id, target and
    // cause method) into r_head. False when the method is dropped here, with the line of a
    // malformed message: a head that cannot be read (no whole parse would take the body),
    // or no method named. Such a method never takes a message thread.
    bool ReadHeadOrDrop(const uint8_t* cp_body, uint32_t v_length, MethodHead& r_head);
    // I/O thread: a "reply" is noted at once (the handler only raises the reply flag or
    // says an unknown cause method, throttled): it is no method the service waits on, so it
    // takes no message thread and never makes a method refused. One whose text holds an
    // escaped NUL is dropped. True when the message was a reply (noted or dropped).
    bool TakeReply(const MethodHead& cr_head);
    // I/O thread: queues the NG answer of a method that found no room ("processingError",
    // naming the method in progress), or, with v_code set, the answer with that code and
    // message. False when reading must wait.
    bool RefuseMethod(const MethodHead& cr_head, const FixedString& v_code = FixedString(),
                      const FixedString& v_message = FixedString());
    // I/O thread: a large method waits for the large-method thread. False when the large
    // methods in flight hold MAX_MESSAGE_BYTES_IN_FLIGHT already (no room).
    bool ParkLargeMethod(std::vector<uint8_t>& r_message, size_t v_tree_bytes, const MethodHead& cr_head);
    // I/O thread: starts the refusal thread unless it runs. False when it could not be
    // started (the answers waiting are then dropped, and said).
    bool EnsureRefusalThread();
    // The refusal thread: says the large methods refused for their wait (throttled).
    void LogLargeWaitRanOut(size_t v_count);
    // The refusal thread: answers the refused methods taken at once.
    void AnswerRefusedMethods(const std::vector<RefusedMethod>& cr_refused);
    // The refusal thread: writes the answers' bodies together when nothing waits before
    // them; else each as write() would, as a refusal (dropped first from a full queue).
    void WriteRefusalAnswers(const std::vector<FixedString>& cr_bodies);
    // The bodies of a resident message thread and of the refusal thread: each waits for
    // its work in the lanes and holds the driver only while it carries it out; each ends
    // when the lanes close (StopThread).
    using Borrow = BorrowGate<VantrelServerCommDriver>;
    static void RunMessageThread(const std::shared_ptr<MessageLanes>& p_lanes, const std::shared_ptr<Borrow>& p_borrow);
    static void RunRefusalThread(const std::shared_ptr<MessageLanes>& p_lanes, const std::shared_ptr<Borrow>& p_borrow);
    static void RunLargeMethodThread(const std::shared_ptr<MessageLanes>& p_lanes,
                                     const std::shared_ptr<Borrow>& p_borrow);
    // Runs v_body(driver) as one borrowed step on a detached helper thread, counted in
    // mp_helpers until it ends. False when the helpers' gate is closed (stopped driver) or
    // the thread could not be started; v_body did not run then.
    template <typename BODY>
    bool StartHelperThread(BODY&& v_body);
    // Drops queued reports beyond the queue's limits, the answers to refused methods
    // first (counted in mv_refusals_dropped), then the oldest; returns the methods of the
    // other reports dropped. Caller holds mv_queue_mutex.
    std::vector<FixedString> TrimOutputQueueLocked();
    // Routes one received message; a direct method to be carried out is left in
    // r_request (with the handler that takes it in r_handler), not handed on: a message
    // thread hands it on after its borrowed step, since a method may take minutes.
    struct ParsedMethod;
    void RouteMessage(const uint8_t* cp_data, size_t v_size, std::unique_ptr<ParsedMethod>& r_method);
    void RouteDirectMethod(const uint8_t* cp_data, const ReceivedMessageInfo& cr_info,
                           std::unique_ptr<ParsedMethod>& r_method);
    // Hands a routed direct method to the handler. Thread: a message thread, after its step.
    static void HandOnMethod(const ParsedMethod& cr_method);
    // "reportResult" with these texts, written by this driver (not through the owner's
    // holder: a helper never takes a reference to the driver).
    void WriteMethodResult(const FixedString& cr_cause_method, const FixedString& cr_job_id, const FixedString& cr_result,
                     const FixedString& cr_code, const FixedString& cr_message);
    std::shared_ptr<WsSession> GetSession() const;
    FixedString GetCaFilePath() const;
    bool WaitOrStop(std::chrono::milliseconds v_wait);
    void LogSendingData(const std::vector<uint8_t>& cr_message) const;

    EndMark mv_end_mark;                     // first: destroyed last
    const ServerCommSeams mv_seams;          // borrowed
    const ServerCommTimings mv_timings;
    std::atomic<bool> mv_ending{false};      // set once the owners have let go: no new connection
    // GetStopDeadline's time (steady clock, since its epoch), 0 until the first stop request
    // after a start.
    std::atomic<std::chrono::steady_clock::rep> mv_stop_deadline{0};

    // The co-owner handed to the next thread by StartThread; the thread takes it at its
    // start (ThreadCoOwner).
    std::mutex mv_thread_owner_mutex;        // guards mp_thread_owner; taken alone
    std::shared_ptr<VantrelServerCommDriver> mp_thread_owner;

    mutable std::mutex mv_info_mutex;        // guards the three texts below
    FixedString mv_endpoint;
    FixedString mv_ws_key;
    FixedString mv_unique_key;

    const ReportHeader mv_send_header;       // built once; never changed

    // The sessions' I/O loop, run by the driver's thread. Owned here, outside the sessions
    // whose handlers it holds: destroyed after the session has been let go of, it destroys
    // whatever is left in it, and with it the last references to the session.
    const std::unique_ptr<boost::asio::io_context> mp_ioc;
    mutable std::mutex mv_session_mutex;     // guards mp_session (the pointer, not the session)
    std::shared_ptr<WsSession> mp_session;   // co-owner; made by the first Connect of a run

    mutable std::mutex mv_queue_mutex;       // guards mv_output_queue; never held across a write
    std::vector<std::shared_ptr<OutputData>> mv_output_queue;  // oldest first
    size_t mv_refusals_dropped = 0;          // guarded by mv_queue_mutex; said by the next resend pass
    std::mutex mv_resend_mutex;              // one resend pass at a time; before mv_queue_mutex
    // Set at the upgrade until the post-connect steps have sent the queue: meanwhile a
    // report that finds others waiting only joins them.
    std::atomic<bool> mv_resend_due{false};
    std::mutex mv_resend_due_mutex;          // taken alone: clears of mv_resend_due and their wake-up
    std::condition_variable mv_resend_due_cv;
    // Set on the post-connect helper while its steps run: the restart answer they write
    // goes out first, ahead of the queue, which the steps send next.
    static thread_local bool tv_in_post_connect_steps;

    // Co-owned by the helper threads, which leave it as their last step (the end mark's).
    const std::shared_ptr<HelperThreadGate> mp_helpers = mv_end_mark.mp_helpers;
    // How the helper threads reach the driver: one borrowed step at a time, each holding it
    // (lent by StartThread; the destructor ends the lending).
    const std::shared_ptr<Borrow> mp_borrow = std::make_shared<Borrow>();

    // Co-owned by the message threads and the refusal thread, which hold the driver only
    // while they carry out a method or answer one (DURedEzo_ServerCommDriverMessages.cpp).
    const std::shared_ptr<MessageLanes> mp_lanes;

    std::mutex mv_send_ts_mutex;             // guards mv_ack_header
    std::condition_variable send_ts_cv;      // woken when an acknowledgement is stored
    AckBytes mv_ack_header{};                // all zero while none arrived

    std::mutex mv_conn_state_mutex;          // orders state publications (before the owner's status mutex)
    std::atomic<EConnState> mv_conn_state{ConnDisconnected};

    // I/O thread only: the line of the methods without room, once an interval.
    IntervalLogThrottle mv_no_room_log;
    // The line of a malformed received message, once an interval: the I/O thread and the
    // message threads write it.
    SharedLogThrottle mv_malformed_log;
    // The lines of large methods refused: over the budget (I/O thread), and for their wait
    // (refusal thread); each once an interval.
    SharedLogThrottle mv_too_large_log;
    SharedLogThrottle mv_large_wait_log;

    std::mutex mv_access_mutex;              // guards mv_last_access and mv_connect_last_access
    AccessMark mv_last_access;               // last message received, write or ping
    AccessMark mv_connect_last_access;       // taken at the upgrade for the post-connect steps
    AccessMark mv_connect_now;
};

// One queued report.
class VantrelServerCommDriver::OutputData
{
public:
    OutputData(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length, bool v_refusal);
    ~OutputData();
    OutputData(const OutputData&) = delete;
    OutputData& operator=(const OutputData&) = delete;

    FixedString mv_method;
    std::vector<char> v_buffer;       // body plus one zero byte
    uint32_t mv_length;
    SystemTime mv_created;            // shown in the log
    int64_t mv_created_monotonic_ms;  // decides the age
    bool mv_refusal;                  // answers a method refused for want of room: dropped first
};

} // namespace DURedEzo_RazirOvEVud
