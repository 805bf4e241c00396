// DURedEzo_ServerCommDriverIncoming.cpp
// What happens after the upgrade (restart response, resend of the output queue, setting
// request), and the driver's helper threads (the received messages are in
// DURedEzo_ServerCommDriverMessages.cpp).
#include "DURedEzo_ServerCommDriver.h"

#include <functional>
#include <thread>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverMessages.h"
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

// ---- helper threads -----------------------------------------------------------------

template <typename BODY>
bool VantrelServerCommDriver::StartHelperThread(BODY&& v_body)
{
    // The helper holds the driver for its one step only: a stopped driver is not kept
    // alive by a helper waiting for its turn.
    std::shared_ptr<Borrow> p_borrow = mp_borrow;
    if (!HelperThreadGate::StartThread(mp_helpers, [p_borrow, v_body = std::forward<BODY>(v_body)]() mutable {
            p_borrow->Run([&v_body](VantrelServerCommDriver& r_self) { v_body(r_self); });
        })) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "The driver is stopped. No helper thread starts.");
        return false;
    }
    return true;
}

// ---- post-connect steps -------------------------------------------------------------

void VantrelServerCommDriver::OnBeforeConnected()
{
    // Before the state says connected: a writer that sees the new connection also sees
    // that its post-connect steps will send the queue.
    mv_resend_due = true;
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
    if (!StartHelperThread([v_last, v_now](VantrelServerCommDriver& r_self) { r_self.RunPostConnectSteps(v_last, v_now); })) {
        ClearResendDue();  // no steps run: writers send the queue themselves
    }
}

void VantrelServerCommDriver::RunPostConnectSteps(const AccessMark& cr_last_access, const AccessMark& cr_now)
{
    // A stop ends the pause, and no further step starts after it: the owner may go once
    // the stop has returned.
    if (mp_helpers->WaitClosedFor(mv_timings.post_connect_settle)) {
        ClearResendDue();
        return;
    }
    tv_in_post_connect_steps = true;  // this helper thread ends with the steps
    const std::function<void()> v_steps[] = {
        [this] { SendRestartResponse(); },
        [this] { writeQueue(); },
        [this, &cr_last_access, &cr_now] { SendSettingRequestIfSilent(cr_last_access, cr_now); },
        [this] { mv_seams.mp_owner->OnChannelConnected(); },
    };
    for (const std::function<void()>& cr_step : v_steps) {
        if (mp_helpers->IsClosed()) {
            ClearResendDue();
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
                 MaskTextValueForLog(v_record.restart_method).c_str(), MaskTextValueForLog(v_record.restart_jobid).c_str(),
                 v_result.GetString(),
                 v_code.GetString(), v_message.GetString());
    try {
        WriteMethodResult(v_record.restart_method, v_record.restart_jobid, v_result, v_code, v_message);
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

} // namespace DURedEzo_RazirOvEVud
