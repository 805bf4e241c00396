// DURedEzo_TelkAppMain.cpp
// main's work and the supervision loop.
#include "DURedEzo_TelkAppMain.h"

#include <cstdio>
#include <string>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"
#include "DURedEzo_TelkAppSignal.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Attaches the PTZ configuration on the event thread, which owns the ONVIF handler (it may
// replace the handler meanwhile; here it cannot).
class AplEvent_PtzReassign : public AplEventBlockProcBase
{
public:
    AplEvent_PtzReassign() : AplEventBlockProcBase(AplEventKind_OnPTZSetting) {}
    int32_t GetResult() const { return mv_result.load(); }

protected:
    // An exception from here leaves mv_result at its initial failure value.
    void procImpl(MainEventThread& r_mother) override
    {
        mv_result.store(r_mother.GetOnvifInst()->AssignPtzConf(1)); // throws without a handler
    }

private:
    // Starts as a failure, so an event that was dropped or has not run yet does not read as a
    // success. Atomic because the event thread writes it and the supervising thread reads it.
    std::atomic<int32_t> mv_result{ONVIFCommunicationLib::EFailure};
};

} // namespace

Supervisor::Supervisor(TelkAppRazirOvEVud& r_app, int64_t v_ptz_wait_ms) : mr_app(r_app), mv_ptz_wait_ms(v_ptz_wait_ms)
{
}

// The local reference keeps the event thread alive for the whole pass. Each step has its own
// handler, so a failure in the first does not skip the second, and the pass is counted either way.
// After a stop the holder is empty and only the counting remains.
void Supervisor::RunOnePass()
{
    std::shared_ptr<MainEventThread> p_thread = mr_app.GetMainEventThread();
    if (p_thread) {
        try {
            checkDeviceSettingWait(*p_thread);
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("the supervision of the device setting", cr_e, {FaultText::CauseFirst128});
        }
        try {
            retryPtzAssignment(*p_thread);
        } catch (const std::exception& cr_e) {
            DUREDEZO_REPORT_EXCEPTION("the PTZ re-assignment", cr_e, {FaultText::CauseFirst128});
        }
    }
    ++mv_pass_count;
    DUREDEZO_LOG(LOG_LV_TRACE, "Main loop count= %llu", static_cast<unsigned long long>(mv_pass_count));
}

void Supervisor::checkDeviceSettingWait(MainEventThread& r_thread)
{
    if (!r_thread.IsWaitingDeviceSetting()) {
        return;
    }
    // Adds the nominal pass length, not measured time. With a limit of 50, the passes at 10, 20,
    // 30 and 40 return below and the one at 50 sends again.
    mv_waited_seconds += PASS_SECONDS;
    DUREDEZO_LOG(LOG_LV_WARNG, "Waiting deviceSetting DM: %d sec.", mv_waited_seconds);
    if (mv_waited_seconds < r_thread.GetDeviceSettingWaitLimit()) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "deviceSetting DM is not recieved after sending CamInfo. So re-send CamInfo.");
    // Cleared first, so that later passes do not count on unless the flag is set again.
    r_thread.SetWaitingDeviceSetting(false);
    // Blocks this thread until the registration is answered. The result is not used: the camera
    // information depends only on the camera driver having started.
    mr_app.requestSendCameraReg();
    if (r_thread.IsCamDriverStarted()) {
        mr_app.requestSendCamInfo();
    }
    mv_waited_seconds = 0;
}

// Makes at most one attempt a pass; a count of 0 means nothing is to be done.
void Supervisor::retryPtzAssignment(MainEventThread& r_thread)
{
    const int32_t v_retries = r_thread.GetPtzReassignRetries();
    if (v_retries <= 0) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "re-asign PTZ Conf to ruziZEZ profile. (%d)", v_retries);
    auto p_event = std::make_shared<AplEvent_PtzReassign>();
    r_thread.EnqueueRequest(p_event);
    // The bounded wait keeps a busy event thread from holding up supervision. The event is shared
    // with the queue, so it stays valid if it runs after the wait has ended.
    const bool v_done = p_event->WaitProcDoneFor(mv_ptz_wait_ms);
    // A timeout or an unprocessed event counts as a failed attempt and uses up one retry.
    const int32_t v_result = (v_done && p_event->WasProcessed()) ? p_event->GetResult() : ONVIFCommunicationLib::EFailure;
    if (v_result == ONVIFCommunicationLib::ESuccess) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Success to re-asign PTZ Conf to ruziZEZ profile.");
        // Zeroed before the posting, so an exception from the posting, caught in RunOnePass, does
        // not cause another assignment.
        r_thread.SetPtzReassignRetries(0);
        mr_app.requestSendCamInfoWithRestartServerCommDriver();
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "Failed to re-asign PTZ Conf to ruziZEZ profile.");
    // A count of 3 allows three failing passes, 3 to 2 to 1 to 0, and the last one logs the end of
    // the retries.
    const int32_t v_left = v_retries - 1;
    r_thread.SetPtzReassignRetries(v_left);
    if (v_left <= 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Stop retry to re-asign PTZ Conf");
        r_thread.SetPtzReassignRetries(0);
    }
}

int ClientMain(const ClientMainOptions& cr_options)
{
    DUREDEZO_LOG(LOG_LV_INFO, "[App. Start] IP Camera App for Vantrel\n");
    InstallFatalSignalHandler();
    // Must be set before the application object is built, because buildStart derives the
    // application directory from it.
    if (cr_options.app_path) {
        sp_app_path = cr_options.app_path;
    } else {
        sp_app_path = std::make_shared<FilePath>(GetExecutablePath());
    }
    DUREDEZO_LOG(LOG_LV_INFO, "Application path=%s", sp_app_path->ToString(true).GetString());
    const auto f_keep = [&cr_options] { return !cr_options.keep_running || cr_options.keep_running(); };
    {
        // Leaving this block destroys the application object, which runs the orderly stop before
        // ClientMain returns, also on the early return below.
        TelkAppRazirOvEVud v_app(cr_options.app);
        // The constructor has already run the start-up on this thread, so a complete one passes
        // straight through. After an early return in buildStart the flag is still false, and this
        // polls until it is set or keep_running gives false.
        while (!IsStartupDone()) {
            if (!f_keep()) {
                return 0;
            }
            sleepMs(cr_options.startup_poll_ms);
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "StartEventLoop");
        v_app.StartEventLoop();
        Supervisor v_supervisor(v_app);
        while (v_app.IsEventLoopRunning() && f_keep()) {
            // Sleeping first puts the first pass one full interval after the start-up.
            sleepMs(cr_options.pass_interval_ms);
            v_supervisor.RunOnePass();
        }
        std::fputs("[App. End  ] IP Camera for Vantrel\n", stdout);
    }
    return 0;
}

} // namespace DURedEzo_RazirOvEVud
