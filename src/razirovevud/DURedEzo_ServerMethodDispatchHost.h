// DURedEzo_ServerMethodDispatchHost.h
// What the direct-method dispatcher (ServerMethodCommDriver::requestHandler) needs of the
// event thread that carries the methods out: the dispatcher's state, a way to run one
// method's event and wait for it, and the stored restart result. The main event thread
// implements it; the dispatcher reaches the event thread only through this class, so the
// service connection library does not depend on the application core.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "DURedEzo_JSON.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_SharedLogThrottle.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// The dispatcher's state: the method in progress, the pending device setting, the
// service's reply to "reportDevice" and the running log upload. The busy check and the
// admission are one step under one mutex, so of two methods arriving together exactly
// one is admitted. Each admission has its own number (Admission): it is released once,
// by its holder naming it, so that a late release of one method (its dispatcher ending
// after a procedure had already released it) never frees the admission of a method
// admitted meanwhile. A holder releases its admission before it sends its final answer,
// so that a method the service sends the moment it reads that answer is admitted.
// Thread: any.
class DirectMethodState
{
public:
    /// One admitted method; NO_ADMISSION names none.
    using Admission = uint64_t;
    static constexpr Admission NO_ADMISSION = 0;

    DirectMethodState() = default;
    DirectMethodState(const DirectMethodState&) = delete;
    DirectMethodState& operator=(const DirectMethodState&) = delete;

    /// The method of the log upload, which hands its admission over while its transfer
    /// runs off the event thread (HandOverLogUpload).
    static constexpr const char* UPLOAD_LOG_METHOD = "desiredUploadLog";

    /// Admits cr_method when no method is in progress and no device setting is pending,
    /// and a log upload only when none runs; returns its admission. Otherwise returns
    /// NO_ADMISSION with the method in progress in r_in_progress.
    Admission TryAdmit(const FixedString& cr_method, FixedString& r_in_progress)
    {
        MutexLocker v_lock(mv_mutex);
        if (mv_admission != NO_ADMISSION) {
            r_in_progress = mv_processing_method;
            return NO_ADMISSION;
        }
        if (mv_get_log_running != 0 && cr_method == UPLOAD_LOG_METHOD) {
            r_in_progress = cr_method; // an upload handed over still runs
            return NO_ADMISSION;
        }
        mv_processing_method = cr_method;
        mv_admission = ++mv_last_admission;
        return mv_admission;
    }
    /// The log upload's event thread work is done and its wait and transfer go on off
    /// the event thread: other methods are admitted from now on, a second log upload is
    /// not (the log-upload flag stays set until just before its answer). Returns true
    /// when the upload held the admission and has let it go.
    bool HandOverLogUpload(Admission v_admission)
    {
        MutexLocker v_lock(mv_mutex);
        if (mv_get_log_running == 0 || !holdsLocked(v_admission) || mv_processing_method != UPLOAD_LOG_METHOD) {
            return false;
        }
        releaseLocked();
        return true;
    }
    /// The holder is about to send its final answer: its admission (and its pending
    /// device setting) ends now. Nothing when v_admission has been released already.
    /// Returns true when released here.
    bool ReleaseBeforeAnswer(Admission v_admission)
    {
        MutexLocker v_lock(mv_mutex);
        if (!holdsLocked(v_admission)) {
            return false;
        }
        releaseLocked();
        return true;
    }
    /// The end of a handler: its admission ends unless a device setting is pending or
    /// v_keep (a restart that waits for the process to end). Nothing when v_admission has
    /// been released already. Returns true when kept.
    bool FinishMethod(Admission v_admission, bool v_keep)
    {
        MutexLocker v_lock(mv_mutex);
        if (!holdsLocked(v_admission)) {
            return false;
        }
        if (v_keep || mv_setting_pending) {
            return true;
        }
        releaseLocked();
        return false;
    }
    /// After a handler failed by an exception: its admission and its pending setting end
    /// (an admission already released stays as it is).
    void ResetAfterFailure(Admission v_admission) { (void)ReleaseBeforeAnswer(v_admission); }
    /// The admitted "desiredSetting" is answered by the device-setting procedures: every
    /// method is refused until they complete it (CompleteSettingAnswer).
    void SetSettingPending(Admission v_admission)
    {
        MutexLocker v_lock(mv_mutex);
        if (holdsLocked(v_admission)) {
            mv_setting_pending = true;
        }
    }
    /// The admission of the pending device setting; NO_ADMISSION when none is pending.
    /// The procedure reads it while its dispatcher waits for it, and completes it with it.
    Admission GetPendingSetting()
    {
        MutexLocker v_lock(mv_mutex);
        return mv_setting_pending ? mv_admission : NO_ADMISSION;
    }
    /// The final answer to the pending "desiredSetting" of v_admission is about to be
    /// sent (the device-setting procedures): the setting and its admission end. Nothing
    /// when v_admission has been released already. Returns true when completed here.
    bool CompleteSettingAnswer(Admission v_admission)
    {
        MutexLocker v_lock(mv_mutex);
        if (!holdsLocked(v_admission) || !mv_setting_pending) {
            return false;
        }
        releaseLocked();
        return true;
    }
    bool IsSettingPending()
    {
        MutexLocker v_lock(mv_mutex);
        return mv_setting_pending;
    }
    FixedString GetProcessingMethod()
    {
        MutexLocker v_lock(mv_mutex);
        return mv_processing_method;
    }
    /// Sets the log-upload flag; false (unchanged) when an upload already runs.
    bool TryStartGetLog()
    {
        MutexLocker v_lock(mv_mutex);
        if (mv_get_log_running != 0) {
            return false;
        }
        mv_get_log_running = 1;
        return true;
    }
    void EndGetLog()
    {
        MutexLocker v_lock(mv_mutex);
        mv_get_log_running = 0;
    }
    int32_t GetLogRunning()
    {
        MutexLocker v_lock(mv_mutex);
        return mv_get_log_running;
    }

    void SetReportDeviceReplied(bool v_replied) { mv_report_device_replied.store(v_replied); }
    bool IsReportDeviceReplied() const { return mv_report_device_replied.load(); }

    /// The line of a "reply" whose cause method is not "reportDevice": a peer can send
    /// thousands a second, and each is read on a message thread or the refusal thread.
    SharedLogThrottle& UnknownCauseLog() { return mv_unknown_cause_log; }

private:
    bool holdsLocked(Admission v_admission) const
    {
        return v_admission != NO_ADMISSION && v_admission == mv_admission;
    }
    void releaseLocked()
    {
        mv_admission = NO_ADMISSION;
        mv_processing_method = FixedString();
        mv_setting_pending = false;
    }

    Mutex mv_mutex{LockRank::Leaf, "the dispatcher state's mutex"}; // guards the five members below
    Admission mv_admission = NO_ADMISSION; // the method in progress; NO_ADMISSION when none
    Admission mv_last_admission = NO_ADMISSION; // the number given last
    FixedString mv_processing_method;  // empty when no method is in progress
    bool mv_setting_pending = false;   // the admitted "desiredSetting" waits for its procedures
    int32_t mv_get_log_running = 0;    // 0 or 1
    std::atomic<bool> mv_report_device_replied{false};
    SharedLogThrottle mv_unknown_cause_log{Limits::MESSAGE_REFUSAL_LOG_INTERVAL, "replies with an unknown cause method"};
};

class IMethodDispatchHost
{
public:
    virtual ~IMethodDispatchHost() = default;

    /// The owner seen by the result and fault senders (sendResult, SendErrorInfo).
    virtual IServerCommOwner& GetServerCommOwner() = 0;
    virtual DirectMethodState& GetDirectMethodState() = 0;

    /// Builds the event of a direct-method kind on cr_payload (borrowed until return),
    /// posts it to the event thread and waits until it has run or been dropped. Returns
    /// true on success; false with a code (never empty) and a message on failure. Logs
    /// "[Enqueue] ServerMethodCommDriver(<event class>)". Thread: a message thread, never
    /// the event thread.
    virtual bool RunMethodEvent(int32_t v_kind, const JSONValue_Object& cr_payload, FixedString& r_code,
                                FixedString& r_message) = 0;
    /// The same for a method whose procedure may leave the rest of its work to this
    /// thread, so that it does not hold the event thread (the log upload's wait and
    /// transfer): when it does, cr_on_event_done is called once the event thread is done
    /// with the event, then the rest runs here, and its outcome is the method's.
    virtual bool RunMethodEventThenRest(int32_t v_kind, const JSONValue_Object& cr_payload,
                                        const std::function<void()>& cr_on_event_done, FixedString& r_code,
                                        FixedString& r_message) = 0;

    /// Replaces the restart result of the app settings and saves the settings file.
    virtual void StoreRestartResult(const RestartResultRecord& cr_result) = 0;
};

} // namespace DURedEzo_RazirOvEVud
