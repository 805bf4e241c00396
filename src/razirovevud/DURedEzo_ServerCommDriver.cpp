// DURedEzo_ServerCommDriver.cpp
// The driver's life: construction, the reconnect loop, Connect, report writes and the
// output queue, and the publication of the connection state.
#include "DURedEzo_ServerCommDriver.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <openssl/crypto.h>

#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverDump.h"
#include "DURedEzo_ServerCommDriverMessages.h"
#include "DURedEzo_ServerCommDriverSession.h"

namespace DURedEzo_RazirOvEVud {

namespace {
constexpr std::chrono::milliseconds CONNECT_POLL{50};  // how often a waiting write looks again
using Clock = std::chrono::steady_clock;

int64_t NowMonotonicMs()
{
    return MonotonicMilliSeconds();
}
} // namespace

const char* ConnStateText(int v_state)
{
    switch (v_state) {
    case VantrelServerCommDriver::ConnDisconnected:
        return "切断";
    case VantrelServerCommDriver::ConnConnecting:
        return "接続処理中";
    case VantrelServerCommDriver::ConnConnected:
        return "接続";
    default:
        return "不明";
    }
}

// ---- OutputData ---------------------------------------------------------------------

VantrelServerCommDriver::OutputData::OutputData(const FixedString& cr_method, const char* cp_body,
                                                uint32_t v_body_length, bool v_refusal)
    : mv_method(cr_method), v_buffer(static_cast<size_t>(v_body_length) + 1, '\0'), mv_length(v_body_length),
      mv_created_monotonic_ms(NowMonotonicMs()), mv_refusal(v_refusal)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::OutputData::OutputData()");
    if (v_body_length > 0 && cp_body != nullptr) {
        std::memcpy(v_buffer.data(), cp_body, v_body_length);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::OutputData::OutputData() - v_buffer created. size=%llu",
                 static_cast<unsigned long long>(v_buffer.size()));
}

VantrelServerCommDriver::OutputData::~OutputData()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::OutputData::~OutputData()");
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::OutputData::~OutputData() - v_buffer deleted.");
}

// ---- construction -------------------------------------------------------------------

// The owners' handle keeps this hold; the hold keeps the driver. When the last owner lets
// go, the driver is asked to end, and the hold's reference goes (perhaps the last one).
struct VantrelServerCommDriver::OwnersHold {
    std::shared_ptr<VantrelServerCommDriver> mp_driver;

    ~OwnersHold()
    {
        try {
            mp_driver->OnOwnersGone();
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::OnOwnersGone] An unexpected error has occurred. (%s)",
                         cr_e.what());
        }
    }
};

// The driver's thread co-owns the driver for one run: it takes the reference that
// StartThread handed over, and at its end leaves it to the thread's very last step
// (ResidentThreadBase releases it after its last touch of the worker). So the driver never
// ends under its own thread, whatever the thread calls and whoever lets go meanwhile.
class VantrelServerCommDriver::ThreadCoOwner
{
public:
    explicit ThreadCoOwner(VantrelServerCommDriver& r_driver) : mr_driver(r_driver)
    {
        std::lock_guard<std::mutex> v_lock(r_driver.mv_thread_owner_mutex);
        mp_owner = std::move(r_driver.mp_thread_owner);
    }
    ~ThreadCoOwner()
    {
        std::shared_ptr<void> p_previous;  // a co-owner too: never the last one here
        // The worker's queue mutex guards the hand-over (not the output queue's).
        MutexLocker v_lock(mr_driver.ResidentThreadBase<int>::mv_queue_mutex);
        p_previous = std::move(mr_driver.mp_keep_alive);
        mr_driver.mp_keep_alive = std::move(mp_owner);
    }
    ThreadCoOwner(const ThreadCoOwner&) = delete;
    ThreadCoOwner& operator=(const ThreadCoOwner&) = delete;

private:
    VantrelServerCommDriver& mr_driver;
    std::shared_ptr<VantrelServerCommDriver> mp_owner;
};

std::shared_ptr<VantrelServerCommDriver> VantrelServerCommDriver::Create(const ServerCommSeams& cr_seams,
                                                                         const FixedString& cr_endpoint,
                                                                         const FixedString& cr_key,
                                                                         const FixedString& cr_unique_key,
                                                                         const ServerCommTimings& cr_timings)
{
    auto p_hold = std::make_shared<OwnersHold>();
    p_hold->mp_driver =
        std::make_shared<VantrelServerCommDriver>(CreateKey(), cr_seams, cr_endpoint, cr_key, cr_unique_key, cr_timings);
    VantrelServerCommDriver* p_driver = p_hold->mp_driver.get();
    return std::shared_ptr<VantrelServerCommDriver>(std::move(p_hold), p_driver);
}

VantrelServerCommDriver::VantrelServerCommDriver(CreateKey, const ServerCommSeams& cr_seams,
                                                 const FixedString& cr_endpoint, const FixedString& cr_key,
                                                 const FixedString& cr_unique_key, const ServerCommTimings& cr_timings)
    : mv_seams(cr_seams), mv_timings(cr_timings), mv_endpoint(cr_endpoint), mv_ws_key(cr_key),
      mv_unique_key(cr_unique_key), mv_send_header(BuildReportHeaderTemplate(cr_unique_key)),
      // Run by one thread at a time (the driver's thread in RunIo and in the shutdown): the
      // hint 1 says so to Asio; without it, on a busy machine, file messages often paid about
      // 4 ms each between write and acknowledgement (bench_file_sender).
      mp_ioc(std::make_unique<boost::asio::io_context>(1)), mp_lanes(std::make_shared<MessageLanes>()),
      mv_no_room_log(cr_timings.refusal_log_interval), mv_malformed_log(cr_timings.refusal_log_interval, "malformed messages"),
      mv_too_large_log(cr_timings.refusal_log_interval, "large methods refused"),
      mv_large_wait_log(cr_timings.refusal_log_interval, "large methods refused")
{
    DUREDEZO_ASSERT(cr_seams.mp_owner != nullptr);
    DUREDEZO_ASSERT(cr_seams.mp_renewal != nullptr);
    DUREDEZO_ASSERT(cr_seams.mp_handler != nullptr);
    mv_last_access.mv_monotonic_ms = NowMonotonicMs();
    mp_lanes->mv_large_wait = cr_timings.large_method_wait;
}

VantrelServerCommDriver::~VantrelServerCommDriver()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::~VantrelServerCommDriver()");
    // No helper step is under way (each keeps the driver alive: this runs after the last
    // one), and none begins now. No thread of the driver runs either: each co-owns the
    // driver until its last step, so the wait for it below returns at once.
    mp_borrow->End();
    mv_ending = true;
    RequestStopAndClose();
    if (CurrentResidentWorker() == static_cast<ResidentThreadBase<int>*>(this)) {
        // Cannot happen (the thread co-owns the driver); never wait for the own thread.
        DUREDEZO_LOG(LOG_LV_ERROR, "The driver ends on its own thread while it runs. It does not wait for itself.");
    } else {
        WaitThreadEnd();
    }
    // A session no thread has shut down (none left the driver's thread so far): no loop
    // runs it now, so it is shut down here.
    ShutdownSession();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::~VantrelServerCommDriver()");
    // The members go next: the session's I/O loop, with whatever is left in it, after the
    // session pointer; the end mark last. Helper threads that still carry a method out
    // call the owner and the handler, not the driver: the end signal comes when the last
    // of them has left, and the owner waits for it before the seams go.
}

void VantrelServerCommDriver::OnOwnersGone()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::OnOwnersGone()");
    mv_ending = true;
    RequestStopAndClose();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::OnOwnersGone()");
}

void VantrelServerCommDriver::ShutdownSession()
{
    std::shared_ptr<WsSession> p_session;
    {
        std::lock_guard<std::mutex> v_lock(mv_session_mutex);
        p_session = std::move(mp_session);
    }
    if (p_session) {
        p_session->Shutdown();
    }
}

void VantrelServerCommDriver::SetWebSocketInfo(const FixedString& cr_endpoint, const FixedString& cr_key,
                                               const FixedString& cr_unique_key)
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    mv_endpoint = cr_endpoint;
    mv_ws_key = cr_key;
    mv_unique_key = cr_unique_key;
}

FixedString VantrelServerCommDriver::GetEndpoint() const
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return mv_endpoint;
}

std::shared_ptr<VantrelServerCommDriver::WsSession> VantrelServerCommDriver::GetSession() const
{
    std::lock_guard<std::mutex> v_lock(mv_session_mutex);
    return mp_session;
}

VantrelServerCommDriver::EConnState VantrelServerCommDriver::GetSessionState() const
{
    std::shared_ptr<WsSession> p_session = GetSession();
    return p_session ? p_session->GetState() : ConnDisconnected;
}

size_t VantrelServerCommDriver::GetQueuedCount() const
{
    std::lock_guard<std::mutex> v_lock(mv_queue_mutex);
    return mv_output_queue.size();
}

FixedString VantrelServerCommDriver::GetHostName(const FixedString& cr_endpoint)
{
    const std::string v_endpoint(cr_endpoint.GetString(), cr_endpoint.GetLength());
    size_t v_end = v_endpoint.find(':');
    if (v_end == std::string::npos) {
        v_end = v_endpoint.find('/');
    }
    const std::string v_host = v_endpoint.substr(0, v_end);
    DUREDEZO_LOG(LOG_LV_TRACE, "[VantrelServerCommDriver::GetHostName] HostName: %s", v_host.c_str());
    return FixedString(v_host.c_str(), static_cast<uint32_t>(v_host.size()));
}

FixedString VantrelServerCommDriver::GetUrlPath(const FixedString& cr_endpoint)
{
    const std::string v_endpoint(cr_endpoint.GetString(), cr_endpoint.GetLength());
    const size_t v_slash = v_endpoint.find('/');
    if (v_slash == std::string::npos) {
        return FixedString("/");
    }
    const std::string v_path = v_endpoint.substr(v_slash);
    DUREDEZO_LOG(LOG_LV_TRACE, "[VantrelServerCommDriver::GetUrlPath] Url Path: %s", v_path.c_str());
    return FixedString(v_path.c_str(), static_cast<uint32_t>(v_path.size()));
}

FixedString VantrelServerCommDriver::GetCaFilePath() const
{
    const FixedString v_dir = mv_seams.mp_owner->GetApplicationDirectory();
    const std::string v_path = std::string(v_dir.GetString()) + "/data/cacert.pem";
    return FixedString(v_path.c_str(), static_cast<uint32_t>(v_path.size()));
}

// ---- the reconnect loop -------------------------------------------------------------

bool VantrelServerCommDriver::WaitOrStop(std::chrono::milliseconds v_wait)
{
    // The queue semaphore is set by a stop request; requests are not used otherwise.
    mv_queue_semaphore.WaitSignalFor(v_wait.count());
    return IsStopRequested();
}

VantrelServerCommDriver::EndMark::~EndMark()
{
    if (mv_thread.load() == std::this_thread::get_id()) {
        OPENSSL_thread_stop();
    }
    mp_helpers->EndWith(mp_signal);
}

void VantrelServerCommDriver::threadProc()
{
    mv_end_mark.mv_thread = std::this_thread::get_id();
    const ThreadCoOwner v_co_owner(*this);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::threadProc()");
    if (!mv_ending.load()) {
        RunConnections();
    }
    // The session's I/O (the TLS stream above all) stays on the thread that ran its loop:
    // this one shuts it down, whichever thread stopped the driver or let go of it.
    ShutdownSession();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::threadProc");
}

void VantrelServerCommDriver::RunConnections()
{
    try {
        if (GetSessionState() == ConnDisconnected) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "try connect first.");
            Connect();
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Exception has occurred. (%s)", cr_e.what());
    }
    for (;;) {
        if (IsStopRequested()) {
            return;
        }
        try {
            DUREDEZO_LOG(LOG_LV_DEBUG, "Start loop.");
            UpdateOwnerHeartbeat();
            const EConnState v_state = GetSessionState();
            if (v_state == ConnConnecting) {
                DUREDEZO_LOG(LOG_LV_DEBUG, "connecting.");
            } else if (v_state == ConnConnected) {
                DUREDEZO_LOG(LOG_LV_DEBUG, "connected.");
            } else {
                DUREDEZO_LOG(LOG_LV_DEBUG, "try connect again.");
                try {
                    mv_seams.mp_renewal->RenewWebSocketInfo(*this);
                } catch (const std::exception& cr_e) {
                    DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred in RenewWebSocketInfo. (%s)", cr_e.what());
                    WaitOrStop(mv_timings.renewal_retry);
                    continue;
                }
                if (!IsStopRequested()) {
                    Connect();
                }
            }
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Exception has occurred. (%s)", cr_e.what());
        }
        WaitOrStop(mv_timings.reconnect_pause);
    }
}

void VantrelServerCommDriver::Connect()
{
    const FixedString v_endpoint = GetEndpoint();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::Connect()");
    DUREDEZO_LOG(LOG_LV_TRACE, "EndPoint: %s", v_endpoint.GetString());
    std::shared_ptr<WsSession> p_session = GetSession();
    if (p_session && p_session->GetState() == ConnConnected) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "websocket is connected.");
        return;
    }
    if (p_session && p_session->GetState() == ConnConnecting) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "websocket is connecting.");
        return;
    }
    try {
        setConnStateChanged(ConnConnecting);
        if (!p_session) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "create new WsSession.");
            p_session = std::make_shared<WsSession>(this, *mp_ioc, mv_timings);
            std::lock_guard<std::mutex> v_lock(mv_session_mutex);
            mp_session = p_session;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "start session.");
        FixedString v_key;
        {
            std::lock_guard<std::mutex> v_lock(mv_info_mutex);
            v_key = mv_ws_key;
        }
        const FixedString v_host = GetHostName(v_endpoint);
        const FixedString v_path = GetUrlPath(v_endpoint);
        const FixedString v_mac = mv_seams.mp_owner->GetCameraMacAddress();
        p_session->connect(v_host.GetString(), "443", v_path.GetString(), v_key.GetString(), v_mac.GetString(),
                           GetCaFilePath().GetString());
        DUREDEZO_LOG(LOG_LV_DEBUG, "io_context run start.");
        p_session->RunIo();
        DUREDEZO_LOG(LOG_LV_DEBUG, "io_context run end.");
        setConnStateChanged(ConnDisconnected);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Exception has occurred. (%s)", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::Connect()");
}

bool VantrelServerCommDriver::StartThread(bool v_reset_stop)
{
    // The driver's owners' pointer (its handle's hold): the thread co-owns the driver
    // through it, and the helpers borrow it.
    const std::shared_ptr<VantrelServerCommDriver> p_self = shared_from_this();
    mp_borrow->Lend(p_self);
    if (v_reset_stop) {
        mv_stop_deadline = 0;  // the next stop's bound counts from that stop
        mp_helpers->Open();
        mp_lanes->Open();
    }
    // A previous thread has taken its own co-owner at its start: the one handed over now is
    // for the new thread alone.
    WaitThreadEnd();
    {
        std::lock_guard<std::mutex> v_lock(mv_thread_owner_mutex);
        mp_thread_owner = p_self;
    }
    bool v_started = false;
    try {
        v_started = ResidentThreadBase<int>::StartThread(v_reset_stop);
    } catch (...) {
        std::lock_guard<std::mutex> v_lock(mv_thread_owner_mutex);
        mp_thread_owner.reset();  // never the last: the caller holds the driver
        throw;
    }
    if (!v_started) {
        std::lock_guard<std::mutex> v_lock(mv_thread_owner_mutex);
        mp_thread_owner.reset();
    }
    return v_started;
}

std::chrono::steady_clock::time_point VantrelServerCommDriver::GetStopDeadline() const
{
    const Clock::rep v_deadline = mv_stop_deadline.load();
    if (v_deadline == 0) {
        return Clock::now() + std::chrono::milliseconds(Limits::CHANNEL_END_WAIT_MS);
    }
    return Clock::time_point(Clock::duration(v_deadline));
}

bool VantrelServerCommDriver::IsOwnThread() const
{
    return CurrentResidentWorker() == static_cast<const ResidentThreadBase<int>*>(this) ||
           HelperThreadGate::OfThisThread() == mp_helpers;
}

void VantrelServerCommDriver::RequestStopAndClose()
{
    // The owner's wait for the end counts from the first stop request.
    Clock::rep v_none = 0;
    mv_stop_deadline.compare_exchange_strong(
        v_none, (Clock::now() + std::chrono::milliseconds(Limits::CHANNEL_END_WAIT_MS)).time_since_epoch().count());
    RequestStop();
    // No helper thread starts from now on, and a post-connect helper in its pause or
    // between two steps ends at once; the message threads end once their work is done.
    mp_helpers->Close();
    mp_lanes->Close();
    std::shared_ptr<WsSession> p_session = GetSession();
    if (p_session) {
        p_session->do_close();
        p_session->abort();
        p_session->StopIo();
    }
}

void VantrelServerCommDriver::StopThread()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::StopThread()");
    try {
        RequestStopAndClose();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::StopThread] An unexpected error has occurred. (%s)", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::StopThread()");
}

// ---- report writes ------------------------------------------------------------------

void VantrelServerCommDriver::LogSendingData(const std::vector<uint8_t>& cr_message) const
{
    LogSentReportDump(cr_message);
}

int VantrelServerCommDriver::writeFrame(const std::vector<uint8_t>& cr_message)
{
    std::shared_ptr<WsSession> p_session = GetSession();
    if (!p_session || p_session->GetState() != ConnConnected) {
        DUREDEZO_LOG(LOG_LV_WARNG, "websocket is not connected. So wait for connection.");
        // One wait of connect_wait, looked at every CONNECT_POLL so that a connection made
        // meanwhile is used at once.
        const int64_t v_deadline = NowMonotonicMs() + mv_timings.connect_wait.count();
        for (;;) {
            p_session = GetSession();
            if (p_session && p_session->GetState() == ConnConnected) {
                break;
            }
            const int64_t v_left = v_deadline - NowMonotonicMs();
            if (v_left <= 0 || IsStopRequested()) {
                return FrameNotConnected; // a stopped driver connects no more
            }
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(CONNECT_POLL, std::chrono::milliseconds(v_left)));
        }
    }
    WsSession::WriteOutcome v_outcome;
    if (p_session->do_write(cr_message.data(), cr_message.size(), &v_outcome) != WriteOK) {
        // do_write has closed the connection the message failed on (never a newer one),
        // when there was one to close.
        v_outcome.LogFailure();
        return FrameWriteFailed;
    }
    setConnStateChanged(ConnConnected);
    setLastControlConn(SystemTime());
    return FrameSent;
}

int VantrelServerCommDriver::write(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length)
{
    return WriteReport(cr_method, cp_body, v_body_length, false);
}

int VantrelServerCommDriver::writeRefusal(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length)
{
    return WriteReport(cr_method, cp_body, v_body_length, true);
}

int VantrelServerCommDriver::WriteReport(const FixedString& cr_method, const char* cp_body, uint32_t v_body_length,
                                         bool v_refusal)
{
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "write", "[Enter] VantrelServerCommDriver::write(%s)", cr_method.GetString());
    const std::vector<uint8_t> v_message = BuildReportMessage(mv_send_header, cp_body, v_body_length);
    LogSendingData(v_message);
    int v_queued_result = WriteNG;
    if (JoinWaitingReports(cr_method, cp_body, v_body_length, v_refusal, v_queued_result)) {
        return v_queued_result;
    }
    const int v_result = writeFrame(v_message);
    if (v_result == FrameSent) {
        return WriteOK;
    }
    if (v_result == FrameNotConnected) {
        DUREDEZO_LOG_AS(LOG_LV_ERROR, "write", "websocket can not be connected. So, enqueue data to output queue.");
    }
    addQueue(cr_method, cp_body, v_body_length, v_refusal);
    return WriteNG;
}

namespace {
// The reports that wait in the output queue for the next connection when not written.
const char* const sv_queued[] = {"reportResult", "reportSetting", "reportPtz", "reportPtzPresets", "reportAbnormality"};

bool IsQueuedKind(const FixedString& cr_method)
{
    return std::any_of(std::begin(sv_queued), std::end(sv_queued),
                       [&cr_method](const char* cp_name) { return cr_method == cp_name; });
}
} // namespace

thread_local bool VantrelServerCommDriver::tv_in_post_connect_steps = false;

bool VantrelServerCommDriver::JoinWaitingReports(const FixedString& cr_method, const char* cp_body,
                                                 uint32_t v_body_length, bool v_refusal, int& r_result)
{
    // A report never overtakes one written before it that waits in the queue: a method's
    // result would otherwise reach the service before its "RECEIVED" when the "RECEIVED"
    // was queued in an outage and the result is written on the new connection while the
    // post-connect steps still settle. A report that finds the queue empty is written at
    // once: whatever was written before it has gone out already.
    if (tv_in_post_connect_steps || !IsQueuedKind(cr_method) || GetQueuedCount() == 0) {
        return false;
    }
    // On a new connection whose steps have not sent the queue yet, the report waits for
    // them rather than join it: a burst of methods in the settling pause would otherwise
    // heap its answers onto the queue, beyond its cap, and push out the answers it keeps
    // from the outage. The writers are slowed down instead (the message threads, and with
    // them the admission of further methods), and nothing is dropped.
    WaitForResendPass();
    std::lock_guard<std::mutex> v_pass(mv_resend_mutex);
    if (GetQueuedCount() == 0) {
        return false;  // a resend pass has just sent them
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "Reports wait in the output queue. Method %s goes behind them.", cr_method.GetString());
    std::shared_ptr<OutputData> p_data = addQueue(cr_method, cp_body, v_body_length, v_refusal);
    // The post-connect steps of a new connection send the queue after the settling pause;
    // on a connection whose steps are done, the queue is sent here, this report last.
    if (GetSessionState() == ConnConnected && !mv_resend_due.load()) {
        writeQueueLocked();
    }
    std::lock_guard<std::mutex> v_lock(mv_queue_mutex);
    const bool v_waits = std::find(mv_output_queue.begin(), mv_output_queue.end(), p_data) != mv_output_queue.end();
    r_result = v_waits ? WriteNG : WriteOK;
    return true;
}

void VantrelServerCommDriver::WaitForResendPass()
{
    const auto v_deadline =
        std::chrono::steady_clock::now() + mv_timings.connect_wait + mv_timings.write_timeout;
    std::unique_lock<std::mutex> v_lock(mv_resend_due_mutex);
    // The state is looked at every CONNECT_POLL: a connection that ends in its settling
    // pause leaves the report to the queue at once.
    while (mv_resend_due.load() && GetSessionState() == ConnConnected &&
           std::chrono::steady_clock::now() < v_deadline) {
        mv_resend_due_cv.wait_for(v_lock, CONNECT_POLL);
    }
}

void VantrelServerCommDriver::ClearResendDue()
{
    {
        std::lock_guard<std::mutex> v_lock(mv_resend_due_mutex);
        mv_resend_due = false;
    }
    mv_resend_due_cv.notify_all();
}

std::shared_ptr<VantrelServerCommDriver::OutputData> VantrelServerCommDriver::addQueue(const FixedString& cr_method,
                                                                                      const char* cp_body,
                                                                                      uint32_t v_body_length,
                                                                                      bool v_refusal)
{
    static const char* const sv_retried[] = {"reportDevice", "requestSetting"};
    for (const char* cp_name : sv_queued) {
        if (cr_method == cp_name) {
            auto p_data = std::make_shared<OutputData>(cr_method, cp_body, v_body_length, v_refusal);
            std::vector<FixedString> v_dropped;
            {
                std::lock_guard<std::mutex> v_lock(mv_queue_mutex);
                mv_output_queue.push_back(p_data);
                v_dropped = TrimOutputQueueLocked();
            }
            DUREDEZO_LOG(LOG_LV_DEBUG, "Add method %s into queue.", cr_method.GetString());
            for (const FixedString& cr_dropped : v_dropped) {
                DUREDEZO_LOG(LOG_LV_WARNG, "Output queue is full (%u reports, %u bytes). Remove the oldest, method %s.",
                             static_cast<unsigned>(Limits::MAX_OUTPUT_QUEUE_REPORTS),
                             static_cast<unsigned>(Limits::MAX_OUTPUT_QUEUE_BYTES), cr_dropped.GetString());
            }
            return p_data;
        }
    }
    for (const char* cp_name : sv_retried) {
        if (cr_method == cp_name) {
            DUREDEZO_LOG(LOG_LV_TRACE, "Dont enqueue method %s because this will retry.", cr_method.GetString());
            return nullptr;
        }
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "Unknown method %s.", cr_method.GetString());
    return nullptr;
}

std::vector<FixedString> VantrelServerCommDriver::TrimOutputQueueLocked()
{
    size_t v_bytes = 0;
    for (const std::shared_ptr<OutputData>& cr_data : mv_output_queue) {
        v_bytes += cr_data->mv_length;
    }
    std::vector<FixedString> v_dropped;
    while (!mv_output_queue.empty() &&
           (mv_output_queue.size() > Limits::MAX_OUTPUT_QUEUE_REPORTS || v_bytes > Limits::MAX_OUTPUT_QUEUE_BYTES)) {
        // A refusal (the refusal thread's or the dispatcher's) answers a method that was
        // never carried out, and the service may send it again; an answer or a fault report
        // kept for the next connection is the only word of what happened. So refusals go
        // first, the oldest of them; the oldest report of the other kinds only when none is
        // left: a kept report goes only for other kept reports, never for refusals.
        auto v_victim = std::find_if(mv_output_queue.begin(), mv_output_queue.end(),
                                     [](const std::shared_ptr<OutputData>& cr_data) { return cr_data->mv_refusal; });
        if (v_victim != mv_output_queue.end()) {
            ++mv_refusals_dropped;
        } else {
            v_victim = mv_output_queue.begin();
            v_dropped.push_back((*v_victim)->mv_method);
        }
        v_bytes -= (*v_victim)->mv_length;
        mv_output_queue.erase(v_victim);
    }
    return v_dropped;
}

void VantrelServerCommDriver::writeQueue()
{
    std::lock_guard<std::mutex> v_pass(mv_resend_mutex);
    // From now on (also when the pass fails) a report that finds others waiting sends the
    // queue itself.
    struct DueCleared {
        VantrelServerCommDriver& r_driver;
        ~DueCleared() { r_driver.ClearResendDue(); }
    } v_cleared{*this};
    writeQueueLocked();
}

void VantrelServerCommDriver::writeQueueLocked()
{
    std::vector<std::shared_ptr<OutputData>> v_snapshot;
    size_t v_refusals_dropped = 0;
    {
        std::lock_guard<std::mutex> v_lock(mv_queue_mutex);
        v_snapshot = mv_output_queue;
        std::swap(v_refusals_dropped, mv_refusals_dropped);
    }
    if (v_refusals_dropped > 0) {
        // One line for all the refusals that found the queue full since the last pass.
        DUREDEZO_LOG(LOG_LV_WARNG, "Output queue was full (%u reports, %u bytes). %llu answers to refused methods were dropped.",
                     static_cast<unsigned>(Limits::MAX_OUTPUT_QUEUE_REPORTS),
                     static_cast<unsigned>(Limits::MAX_OUTPUT_QUEUE_BYTES),
                     static_cast<unsigned long long>(v_refusals_dropped));
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::writeQueue(num: %d)", static_cast<int>(v_snapshot.size()));
    auto v_remove = [this](const std::shared_ptr<OutputData>& cr_data) {
        std::lock_guard<std::mutex> v_lock(mv_queue_mutex);
        mv_output_queue.erase(std::remove(mv_output_queue.begin(), mv_output_queue.end(), cr_data),
                              mv_output_queue.end());
    };
    for (const std::shared_ptr<OutputData>& cr_data : v_snapshot) {
        const SystemTime v_now;
        if (DumpsLogged()) {
            const SystemTime& cr_c = cr_data->mv_created;
            DUREDEZO_LOG(LOG_LV_TRACE,
                         "OutputData created time: %02u/%02u/%02u %02u:%02u:%02u.%03u%03u, current time: "
                         "%02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                         cr_c.GetYear(), cr_c.GetMonth(), cr_c.GetDay(), cr_c.GetHour(), cr_c.GetMinute(),
                         cr_c.GetSecond(), cr_c.GetMilliSecond(), cr_c.GetMicroSecond(), v_now.GetYear(),
                         v_now.GetMonth(), v_now.GetDay(), v_now.GetHour(), v_now.GetMinute(), v_now.GetSecond(),
                         v_now.GetMilliSecond(), v_now.GetMicroSecond());
            DUREDEZO_LOG(LOG_LV_TRACE, "[Sending Data] ---");
            LogMaskedJsonLines("", cr_data->v_buffer.data(), cr_data->mv_length, nullptr);
            DUREDEZO_LOG(LOG_LV_TRACE, "--- [Sending Data]");
        }
        if (NowMonotonicMs() - cr_data->mv_created_monotonic_ms > mv_timings.queue_max_age.count()) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "OutputData is too old. Remove it.");
            v_remove(cr_data);
            continue;
        }
        const std::vector<uint8_t> v_message =
            BuildReportMessage(mv_send_header, cr_data->v_buffer.data(), cr_data->mv_length);
        if (writeFrame(v_message) == FrameSent) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "write success.");
            v_remove(cr_data);
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::writeQueue(remained: %d)", static_cast<int>(GetQueuedCount()));
}

// ---- state publication --------------------------------------------------------------

void VantrelServerCommDriver::setConnStateChanged(EConnState v_state)
{
    std::lock_guard<std::mutex> v_lock(mv_conn_state_mutex);
    if (mv_conn_state.load() == v_state) {
        return;
    }
    mv_conn_state = v_state;
    const char* cp_text = ConnStateText(v_state);
    DUREDEZO_LOG(LOG_LV_TRACE, "changed conn state to %s", cp_text);
    mv_seams.mp_owner->UpdateDynamicStatus({{FixedString("ConnR"), FixedString(cp_text)},
                                           {FixedString("ConnA"), FixedString(cp_text)}});
}

void VantrelServerCommDriver::setLastControlConn(const SystemTime& cr_time)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::setLastControlConn()");
    mv_seams.mp_owner->UpdateDynamicStatus({{FixedString("LastTimeA"), FormatSystemTime(cr_time)}});
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::setLastControlConn()");
}

void VantrelServerCommDriver::setLastUploadConn(const SystemTime& cr_time)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::setLastUploadConn()");
    mv_seams.mp_owner->UpdateDynamicStatus({{FixedString("LastTimeR"), FormatSystemTime(cr_time)}});
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::setLastUploadConn()");
}

void VantrelServerCommDriver::fail(const char* cp_message, const char* cp_step)
{
    DUREDEZO_LOG(LOG_LV_ERROR, "[%s] has failed. (%s)", cp_step, cp_message);
}

void VantrelServerCommDriver::TouchLastAccess()
{
    std::lock_guard<std::mutex> v_lock(mv_access_mutex);
    mv_last_access.mv_monotonic_ms = NowMonotonicMs();
    mv_last_access.mv_time = SystemTime();
}

void VantrelServerCommDriver::UpdateOwnerHeartbeat()
{
    mv_seams.mp_owner->UpdateHeartbeat();
}

} // namespace DURedEzo_RazirOvEVud
