// DURedEzo_AplRestart.cpp
// "desiredRestart": the client cannot restart itself or the camera; it asks its host
// through the gateway status file and waits for the host's restart file, which the host
// creates when it cannot restart. A host that restarts the client ends the wait itself;
// the dispatcher has stored the answer "OK" for the next start beforehand.
#include "DURedEzo_HostCommands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using DURedEzo_Common::GwStatus;

// A restart file left from an earlier attempt must not count as this one's failure.
void deleteRestartFile(const FilePath& cr_file)
{
    if (cr_file.Delete() != 0) {
        const int v_errno = errno;
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to delete trigger file(%s). %s", cr_file.ToString(false).GetString(),
                     std::strerror(v_errno));
    }
}

void requestRestart(MainEventThread& r_mother, bool v_camera)
{
    GwStatus v_request(false);
    v_request.SetRequest(v_camera ? GwStatus::ERequest_RestartCam : GwStatus::ERequest_RestartApp);
    MutexLocker v_lock(r_mother.GetStatusMutex());
    DUREDEZO_LOG(LOG_LV_TRACE, "gw_status_sender->EnqueueRequest(%d) :%s",
                 static_cast<int>(r_mother.GetStatusWriter().GetWaitingCount()),
                 v_camera ? "ERequest_RestartCam" : "ERequest_RestartApp");
    r_mother.GetStatusWriter().EnqueueRequest(v_request);
}

// Sleeps v_ms in short steps; false when the event thread is being stopped.
bool sleepUnlessStopping(MainEventThread& r_mother, int64_t v_ms)
{
    constexpr int64_t STEP_MS = 100;
    const auto v_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_ms);
    while (std::chrono::steady_clock::now() < v_end) {
        if (r_mother.IsStopRequested()) {
            return false;
        }
        const auto v_left = std::chrono::duration_cast<std::chrono::milliseconds>(v_end - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(v_left, std::chrono::milliseconds(STEP_MS)));
    }
    return true;
}

} // namespace

void RunAplRestart(MainEventThread& r_mother, AplEvent_AplRestart& r_event)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_AplRestart::procImpl(MainEventThread& r_mother)");
    const HostCommandTimings v_timings = GetHostCommandTimings();
    const FilePath v_restart_file(r_mother.GetSettingMng().GetAppSetting()->mv_gwbox_restart_path);
    if (v_restart_file.Exists()) {
        deleteRestartFile(v_restart_file);
    }

    // A missing item leaves its text empty; an item of another type ends the procedure
    // here, before the host is asked ("parameterError: Unexpected JSON").
    const FixedString v_tag("deviceResetting");
    FixedString v_target;
    FixedString v_job_id;
    bool v_read = true;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_target, r_event.GetPayload(), FixedString("target"), v_tag,
                                          NoMissingAction());
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_job_id, r_event.GetPayload(), FixedString("job_id"), v_tag,
                                          NoMissingAction());
    DUREDEZO_LOG(LOG_LV_DEBUG, " target = %s", MaskTextValueForLog(v_target).c_str());
    DUREDEZO_LOG(LOG_LV_DEBUG, " job_id = %s", MaskTextValueForLog(v_job_id).c_str());

    requestRestart(r_mother, v_target == "device");

    for (int32_t v_poll = 0; v_poll < v_timings.restart_polls; ++v_poll) {
        if (v_restart_file.Exists()) {
            deleteRestartFile(v_restart_file);
            r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("cameraControlError"), FixedString("Failed to restart."));
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit] AplEvent_AplRestart::procImpl()");
            return;
        }
        if (!sleepUnlessStopping(r_mother, v_timings.restart_poll_ms)) {
            break;
        }
    }
    r_event.SetResultOK();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit] AplEvent_AplRestart::procImpl()");
}

} // namespace DURedEzo_RazirOvEVud
