// DURedEzo_ServerCommDriverIncoming.cpp
// What happens after the upgrade (restart response, resend of the output queue, setting
// request) and with every received message (one thread per message: acknowledgements
// for the file sender, direct methods for the dispatcher seam).
#include "DURedEzo_ServerCommDriver.h"

#include <functional>
#include <thread>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverSession.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "DURedEzo_ServerMethodDriverRequest.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

namespace {

void LogTimePair(const char* cp_label, const SystemTime& cr_a, const SystemTime& cr_b)
{
    DUREDEZO_LOG(LOG_LV_TRACE,
                 "%s: %02u/%02u/%02u %02u:%02u:%02u.%03u%03u, current time: %02u/%02u/%02u %02u:%02u:%02u.%03u%03u",
                 cp_label, cr_a.GetYear(), cr_a.GetMonth(), cr_a.GetDay(), cr_a.GetHour(), cr_a.GetMinute(),
                 cr_a.GetSecond(), cr_a.GetMilliSecond(), cr_a.GetMicroSecond(), cr_b.GetYear(), cr_b.GetMonth(),
                 cr_b.GetDay(), cr_b.GetHour(), cr_b.GetMinute(), cr_b.GetSecond(), cr_b.GetMilliSecond(),
                 cr_b.GetMicroSecond());
}

// Set on the driver's helper threads, so that a stop requested from one (a method's, or
// the driver's destructor after a helper let go of it last) does not wait for itself.
thread_local bool tv_on_helper_thread = false;

} // namespace

// ---- helper threads -----------------------------------------------------------------

template <typename BODY>
bool VantrelServerCommDriver::StartHelperThread(BODY&& v_body)
{
    std::shared_ptr<VantrelServerCommDriver> p_self = weak_from_this().lock();
    if (!p_self) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", "the driver is not shared-owned");
        return false;
    }
    std::shared_ptr<HelperThreadGate> p_gate = mp_helpers;
    if (!p_gate->Enter()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "The driver is stopped. No helper thread starts.");
        return false;
    }
    try {
        StartPlainThread([p_self, p_gate, v_body = std::forward<BODY>(v_body)]() mutable {
            tv_on_helper_thread = true;
            {
                const HelperThreadGate::ThreadScope v_gate_scope(p_gate);
                v_body(*p_self);
            }
            // Let go of the driver before leaving: a stop that saw this helper leave may
            // let its owner go next. When this was the last holder, the driver ends here;
            // the gate outlives it.
            p_self.reset();
            p_gate->Leave();
        }).detach();
    } catch (const std::exception& cr_e) {
        p_gate->Leave();
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        return false;
    }
    return true;
}

void VantrelServerCommDriver::WaitForHelperThreads()
{
    {
        std::lock_guard<std::mutex> v_lock(mv_message_mutex);
        for (const std::vector<uint8_t>& cr_waiting : mv_waiting_messages) {
            mv_message_bytes -= cr_waiting.size();
        }
        mv_waiting_messages.clear(); // a stopped driver handles no more messages
    }
    const size_t v_left = mp_helpers->WaitLeftFor(tv_on_helper_thread ? 1 : 0,
                                                  std::chrono::milliseconds(Limits::MESSAGE_THREADS_STOP_WAIT_MS));
    if (v_left > 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "%u helper threads are still running after the stop.", static_cast<unsigned>(v_left));
    }
}

// ---- post-connect steps -------------------------------------------------------------

void VantrelServerCommDriver::OnBeforeConnected()
{
    std::lock_guard<std::mutex> v_lock(mv_access_mutex);
    mv_connect_last_access = mv_last_access;
    mv_connect_now.mv_monotonic_ms = MonotonicMilliSeconds();
    mv_connect_now.mv_time = SystemTime();
    if (LogThreshold.load() > 4) {
        LogTimePair("last access time", mv_connect_last_access.mv_time, mv_connect_now.mv_time);
    }
}

void VantrelServerCommDriver::StartPostConnectSteps()
{
    // The steps write, and writes are carried out on the I/O thread: they cannot run on
    // the I/O thread itself, so a helper thread (keeping the driver alive) runs them.
    AccessMark v_last;
    AccessMark v_now;
    {
        std::lock_guard<std::mutex> v_lock(mv_access_mutex);
        v_last = mv_connect_last_access;
        v_now = mv_connect_now;
    }
    StartHelperThread([v_last, v_now](VantrelServerCommDriver& r_self) { r_self.RunPostConnectSteps(v_last, v_now); });
}

void VantrelServerCommDriver::RunPostConnectSteps(const AccessMark& cr_last_access, const AccessMark& cr_now)
{
    // A stop ends the pause, and no further step starts after it: the owner may go once
    // the stop has returned.
    if (mp_helpers->WaitClosedFor(mv_timings.post_connect_settle)) {
        return;
    }
    const std::function<void()> v_steps[] = {
        [this] { SendRestartResponse(); },
        [this] { writeQueue(); },
        [this, &cr_last_access, &cr_now] { SendSettingRequestIfSilent(cr_last_access, cr_now); },
        [this] { mv_seams.mp_owner->OnChannelConnected(); },
    };
    for (const std::function<void()>& cr_step : v_steps) {
        if (mp_helpers->IsClosed()) {
            return;
        }
        try {
            cr_step();
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        }
    }
}

void VantrelServerCommDriver::SendRestartResponse()
{
    IServerCommOwner& r_owner = *mv_seams.mp_owner;
    const RestartResultRecord v_record = r_owner.GetRestartResult();
    if (v_record.restart_method.IsEmpty() || v_record.restart_jobid.IsEmpty()) {
        return;
    }
    FixedString v_result = v_record.restart_result;
    FixedString v_code = v_record.restart_code;
    FixedString v_message = v_record.restart_msg;
    const FixedString v_running = r_owner.GetSoftwareVersion();
    if (v_record.restart_method == "desiredUpgradeVersion" && v_record.restart_result == "OK" &&
        !v_record.restart_appver.IsEmpty() && v_record.restart_appver != v_running) {
        char v_text[256];
        std::snprintf(v_text, sizeof(v_text), "Failed to upgrade version (AppVersion mismatch). [Expected: %s, Actual: %s]",
                      v_record.restart_appver.GetString(), v_running.GetString());
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_text);
        v_result = FixedString("NG");
        v_code = FixedString("otherError");
        v_message = FixedString(v_text);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "Restart response: cause_method %s, job_id %s, result %s, code %s, msg %s",
                 v_record.restart_method.GetString(), v_record.restart_jobid.GetString(), v_result.GetString(),
                 v_code.GetString(), v_message.GetString());
    try {
        ServerMethodCommDriver::sendResult(r_owner, v_record.restart_method, v_record.restart_jobid, v_result, v_code,
                                           v_message);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    // Cleared whatever the write gave: an answer that was not written waits in the queue.
    r_owner.ClearRestartResult();
}

void VantrelServerCommDriver::SendSettingRequestIfSilent(const AccessMark& cr_last_access, const AccessMark& cr_now)
{
    const int64_t v_silence_ms = cr_now.mv_monotonic_ms - cr_last_access.mv_monotonic_ms;
    if (v_silence_ms <= mv_timings.setting_request_silence.count() || !mv_seams.mp_owner->IsSettingRequested()) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_WARNG, "%d sec past since last access time. Send requestSetting.", static_cast<int>(v_silence_ms / 1000));
    JSONValue_Object v_body;
    v_body.SetValue("method", std::make_shared<JSONValue_String>("requestSetting"));
    const FixedString v_text = v_body.GetJSONExp();
    DUREDEZO_LOG(LOG_LV_DEBUG, "Send Body: \"%s\"", v_text.GetString());
    write(FixedString("requestSetting"), v_text.GetString(), v_text.GetLength());
}

// ---- received messages --------------------------------------------------------------

bool VantrelServerCommDriver::OnMessageReceived(std::vector<uint8_t>&& r_message)
{
    // A file acknowledgement only stores its twelve bytes and wakes the file sender: that
    // is done here, on the I/O thread. A thread of its own cost a thread start and a
    // hand-off through a third core for every file sent, which on a machine whose cores
    // are all busy doubled the time per file.
    if (ClassifyReceivedMessage(r_message.data(), r_message.size()).mv_kind == EReceivedKind::Ack) {
        RouteReceivedMessage(r_message.data(), r_message.size());
        return true;
    }
    const size_t v_size = r_message.size();
    bool v_threads_busy = false;
    bool v_bytes_busy = false;
    bool v_kept = false;
    size_t v_bytes_held = 0;
    {
        std::lock_guard<std::mutex> v_lock(mv_message_mutex);
        v_threads_busy = mv_message_threads >= Limits::MAX_MESSAGE_THREADS;
        v_bytes_busy = mv_message_bytes + v_size > Limits::MAX_MESSAGE_BYTES_IN_FLIGHT;
        v_bytes_held = mv_message_bytes;
        if (v_threads_busy || v_bytes_busy) {
            // A peer that sends faster than its methods are answered: the message waits
            // for the next free thread and reading stops until then.
            v_kept = mv_waiting_messages.empty();
            if (v_kept) {
                mv_message_bytes += v_size;
                mv_waiting_messages.push_back(std::move(r_message));
            }
        } else {
            ++mv_message_threads;
            mv_message_bytes += v_size;
        }
    }
    if (v_threads_busy) {
        DUREDEZO_LOG(LOG_LV_WARNG, v_kept ? "All %u message threads are busy. The message waits for one."
                                          : "All %u message threads are busy. The message is refused.",
                     static_cast<unsigned>(Limits::MAX_MESSAGE_THREADS));
        return false;
    }
    if (v_bytes_busy) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     v_kept ? "The message threads hold %llu bytes of messages. The message of %llu bytes waits for one."
                            : "The message threads hold %llu bytes of messages. The message of %llu bytes is refused.",
                     static_cast<unsigned long long>(v_bytes_held), static_cast<unsigned long long>(v_size));
        return false;
    }
    if (StartHelperThread([v_message = std::move(r_message)](VantrelServerCommDriver& r_self) mutable {
            r_self.RunMessageThread(std::move(v_message));
        })) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "request_handler_thread detached.");
    } else {
        // Not started (stopped driver, or no thread): the message is dropped.
        std::lock_guard<std::mutex> v_lock(mv_message_mutex);
        --mv_message_threads;
        mv_message_bytes -= v_size;
    }
    return true;
}

void VantrelServerCommDriver::RunMessageThread(std::vector<uint8_t> v_message)
{
    for (;;) {
        try {
            RouteReceivedMessage(v_message.data(), v_message.size());
        } catch (...) {
            // RouteReceivedMessage handles every standard exception; anything else must
            // not leave the thread counted for good.
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION("VantrelServerCommDriver::RunMessageThread");
        }
        const size_t v_done = v_message.size();
        std::vector<uint8_t>().swap(v_message); // its memory goes now, not with the next message
        {
            std::lock_guard<std::mutex> v_lock(mv_message_mutex);
            mv_message_bytes -= v_done;
            if (mv_waiting_messages.empty()) {
                --mv_message_threads;
                return;
            }
            v_message = std::move(mv_waiting_messages.front());
            mv_waiting_messages.pop_front();
        }
        // The waiting message is taken: the session may read the next one.
        std::shared_ptr<WsSession> p_session = GetSession();
        if (p_session) {
            p_session->ResumeRead();
        }
    }
}

size_t VantrelServerCommDriver::GetMessageBytesInFlight()
{
    std::lock_guard<std::mutex> v_lock(mv_message_mutex);
    return mv_message_bytes;
}

std::pair<size_t, size_t> VantrelServerCommDriver::GetReadBufferCapacity() const
{
    const std::shared_ptr<WsSession> p_session = GetSession();
    if (!p_session) {
        return {0, 0};
    }
    const WsSession::ReadBufferStats v_stats = p_session->GetReadBufferStats();
    return {v_stats.mv_capacity, v_stats.mv_peak};
}

void VantrelServerCommDriver::RouteReceivedMessage(const uint8_t* cp_data, size_t v_size)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] request_handler_thread");
    try {
        const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
        if (LogThreshold.load() > 4) {
            const std::string v_masked = MaskReceivedMessageForLog(cp_data, v_size);
            DUREDEZO_LOG(LOG_LV_TRACE, "[Received Data from File Server] ---");
            DUREDEZO_LOG(LOG_LV_TRACE, "%s", HexDump(reinterpret_cast<const uint8_t*>(v_masked.data()), v_masked.size()).c_str());
            DUREDEZO_LOG(LOG_LV_TRACE, "--- [Received Data from File Server]");
        }
        switch (v_info.mv_kind) {
        case EReceivedKind::BadVersion:
            DUREDEZO_LOG(LOG_LV_WARNG, "Invalid data version %02X %02X.", cp_data[0], cp_data[1]);
            break;
        case EReceivedKind::Ack:
            StoreAck(cp_data);
            break;
        case EReceivedKind::DirectMethod:
            RouteDirectMethod(cp_data + v_info.mv_body_offset, v_info.mv_body_length);
            break;
        case EReceivedKind::BadKind:
            DUREDEZO_LOG(LOG_LV_WARNG, "Invalid data kind. %02X %02X.", cp_data[2], cp_data[3]);
            break;
        case EReceivedKind::TooShort:
            DUREDEZO_LOG(LOG_LV_WARNG, "Received data is too short. (%llu bytes)", static_cast<unsigned long long>(v_size));
            break;
        }
    } catch (const std::exception& cr_e) {
        // A malformed message is dropped; the connection stays as it is and usable.
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] request_handler_thread");
}

void VantrelServerCommDriver::StoreAck(const uint8_t* cp_data)
{
    {
        std::lock_guard<std::mutex> v_lock(mv_send_ts_mutex);
        std::copy(cp_data, cp_data + WS_ACK_SIZE, mv_ack_header.begin());
        send_ts_cv.notify_all();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "notifyed send_ts_cv");
}

void VantrelServerCommDriver::RouteDirectMethod(const uint8_t* cp_body, uint32_t v_length)
{
    const ServerMethodRequest v_request(cp_body, v_length);
    if (v_request.mv_method.IsEmpty()) {
        DUREDEZO_LOG(LOG_LV_WARNG, "Invalid method.");
        return;
    }
    setLastControlConn(SystemTime());
    DUREDEZO_LOG(LOG_LV_TRACE, "[Received Data from File Server] ---");
    DUREDEZO_LOG(LOG_LV_TRACE, "Payload: %s", v_request.mv_method.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "--- [Received Data from File Server]");
    mv_seams.mp_handler->requestHandler(v_request.mv_method, v_request.mv_job_id, v_request.mv_target,
                                        v_request.mv_cause_method, v_request.mv_method_data);
}

} // namespace DURedEzo_RazirOvEVud
