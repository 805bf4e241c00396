// DURedEzo_ServerCommDriverIncoming.cpp
// What happens after the upgrade (restart response, resend of the output queue, setting
// request) and with every received message (one thread per message: acknowledgements
// for the file sender, direct methods for the dispatcher seam).
#include "DURedEzo_ServerCommDriver.h"

#include <thread>

#include "DURedEzo_JSON.h"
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

} // namespace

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
    std::shared_ptr<VantrelServerCommDriver> p_self = weak_from_this().lock();
    if (!p_self) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", "the driver is not shared-owned");
        return;
    }
    AccessMark v_last;
    AccessMark v_now;
    {
        std::lock_guard<std::mutex> v_lock(mv_access_mutex);
        v_last = mv_connect_last_access;
        v_now = mv_connect_now;
    }
    StartPlainThread([p_self, v_last, v_now] { p_self->RunPostConnectSteps(v_last, v_now); }).detach();
}

void VantrelServerCommDriver::RunPostConnectSteps(const AccessMark& cr_last_access, const AccessMark& cr_now)
{
    std::this_thread::sleep_for(mv_timings.post_connect_settle);
    try {
        SendRestartResponse();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    try {
        writeQueue();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    try {
        SendSettingRequestIfSilent(cr_last_access, cr_now);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    try {
        mv_seams.mp_owner->OnChannelConnected();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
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
    std::shared_ptr<VantrelServerCommDriver> p_self = weak_from_this().lock();
    if (!p_self) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", "the driver is not shared-owned");
        return true;
    }
    bool v_at_limit = false;
    bool v_kept = false;
    {
        std::lock_guard<std::mutex> v_lock(mv_message_mutex);
        v_at_limit = mv_message_threads >= Limits::MAX_MESSAGE_THREADS;
        if (v_at_limit) {
            // A peer that sends faster than its methods are answered: the message waits
            // for the next free thread and reading stops until then.
            v_kept = mv_waiting_messages.empty();
            if (v_kept) {
                mv_waiting_messages.push_back(std::move(r_message));
            }
        } else {
            ++mv_message_threads;
        }
    }
    if (v_at_limit) {
        DUREDEZO_LOG(LOG_LV_WARNG, v_kept ? "All %u message threads are busy. The message waits for one."
                                          : "All %u message threads are busy. The message is refused.",
                     static_cast<unsigned>(Limits::MAX_MESSAGE_THREADS));
        return false;
    }
    try {
        StartPlainThread([p_self, v_message = std::move(r_message)]() mutable {
            p_self->RunMessageThread(std::move(v_message));
        }).detach();
        DUREDEZO_LOG(LOG_LV_DEBUG, "request_handler_thread detached.");
    } catch (const std::exception& cr_e) {
        {
            std::lock_guard<std::mutex> v_lock(mv_message_mutex);
            --mv_message_threads;
        }
        mv_message_cv.notify_all();
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    return true;
}

namespace {
// Set on the driver's message threads, so that a stop requested from a method does not
// wait for its own thread.
thread_local bool tv_on_message_thread = false;
} // namespace

void VantrelServerCommDriver::RunMessageThread(std::vector<uint8_t> v_message)
{
    tv_on_message_thread = true;
    for (;;) {
        try {
            RouteReceivedMessage(v_message.data(), v_message.size());
        } catch (...) {
            // RouteReceivedMessage handles every standard exception; anything else must
            // not leave the thread counted for good.
            DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", "unknown exception");
        }
        {
            std::lock_guard<std::mutex> v_lock(mv_message_mutex);
            if (mv_waiting_messages.empty()) {
                --mv_message_threads;
                mv_message_cv.notify_all();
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

void VantrelServerCommDriver::WaitForMessageThreads()
{
    const size_t v_own = tv_on_message_thread ? 1 : 0;
    std::unique_lock<std::mutex> v_lock(mv_message_mutex);
    mv_waiting_messages.clear(); // a stopped driver handles no more messages
    const bool v_ended = mv_message_cv.wait_for(v_lock, std::chrono::milliseconds(Limits::MESSAGE_THREADS_STOP_WAIT_MS),
                                                [this, v_own] { return mv_message_threads <= v_own; });
    if (!v_ended) {
        DUREDEZO_LOG(LOG_LV_WARNG, "%u message threads are still running after the stop.",
                     static_cast<unsigned>(mv_message_threads - v_own));
    }
}

void VantrelServerCommDriver::RouteReceivedMessage(const uint8_t* cp_data, size_t v_size)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] request_handler_thread");
    try {
        const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
        if (LogThreshold.load() > 4) {
            const std::string v_masked = MaskQueryParts(reinterpret_cast<const char*>(cp_data), v_size);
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
