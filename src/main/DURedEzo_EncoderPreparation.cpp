// DURedEzo_EncoderPreparation.cpp
// The steps that the JPEG and the H.264 paths share.
#include "DURedEzo_EncoderPreparation.h"

#include <algorithm>
#include <cstdio>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ResolutionFit.h"

namespace DURedEzo_RazirOvEVud {

// Carries out the steps around the encoder configuration: a fresh recorder, the resolution, the
// file sender, the first snapshot time and the hand-over to the camera-mode updater. The steps
// talk to each other through the DeviceSettingRun: once a failure is on it, the Try functions
// return without acting. FitResolution and QueueCameraUpdate do not look at the run first, so a
// path must stop before them by itself. Nothing here answers the method; a failure stays on the
// run for the caller.
H264MovieCamera& RecreateRecorder(MainEventThread& r_mother)
{
    r_mother.DeleteH264Movie();
    r_mother.CreateH264Movie();
    const std::shared_ptr<IH264Movie> p_movie = r_mother.GetH264Movie();
    // The cast gives null both when no recorder was made and when it is another kind of
    // IH264Movie; either way the assertion stops the run before the reference is formed.
    H264MovieCamera* p_camera_movie = dynamic_cast<H264MovieCamera*>(p_movie.get());
    DUREDEZO_ASSERT(p_camera_movie != nullptr);
    return *p_camera_movie; // the event thread holds it; nothing drops it during the run
}

bool TryStartDataUploader(MainEventThread& r_mother, DeviceSettingRun& r_run, bool v_movie_mode)
{
    // Returning early also protects the first failure: a second Fail would overwrite its code and
    // message.
    if (r_run.Failed()) {
        return false;
    }
    if (r_mother.StartDataUploader(v_movie_mode)) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Data Uploader has been started.");
        return true;
    }
    r_run.Fail("softError", FixedString("Starting Data Uploader has been failed."));
    return false;
}

void TrySetAlarmNotificationDestination(MainEventThread& r_mother, DeviceSettingRun& r_run)
{
    if (r_run.Failed()) {
        return;
    }
    // The returned value is dropped, so a refusal reported that way does not fail the run.
    r_mother.GetTelkCamDriver()->SetAlarmNotificationDestination(r_run.mv_alarm_destination);
}

void TryScheduleFirstSnapshot(MainEventThread& r_mother, DeviceSettingRun& r_run)
{
    if (r_run.Failed()) {
        return;
    }
    const SystemTime v_now;
    const SystemTime v_candidate = FirstSnapshotCandidate(v_now, r_run.mr_request.mv_snapshot_interval);
    const std::shared_ptr<const CaptureSchedule> p_schedule =
        r_mother.GetSettingMng().GetCameraSetting()->GetCaptureSchedule();
    // A camera setting without a schedule and a schedule without an enabled half hour both end in
    // a null p_first. That is no failure: the run goes on, and the snapshot time held by the event
    // thread is not touched here.
    const std::shared_ptr<SystemTime> p_first = p_schedule ? p_schedule->GetNextCaptureTime(v_candidate) : nullptr;
    if (!p_first) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " First Time for Snapshot = %04u/%02u/%02u %02u:%02u:%02u.%03u",
                 static_cast<unsigned>(p_first->GetYear()), static_cast<unsigned>(p_first->GetMonth()),
                 static_cast<unsigned>(p_first->GetDay()), static_cast<unsigned>(p_first->GetHour()),
                 static_cast<unsigned>(p_first->GetMinute()), static_cast<unsigned>(p_first->GetSecond()),
                 static_cast<unsigned>(p_first->GetMilliSecond()));
    r_mother.SetSnapshotTime(*p_first);
}

bool FitResolution(DeviceSettingRun& r_run, VideoEncConfig& r_config,
                   const std::vector<ONVIFCommunicationLib::VideoResolutionDt>& cr_available, const char* cp_before,
                   const char* cp_kind)
{
    // value() throws when the configuration has no resolution, so callers must pass one that was
    // read from the camera and checked.
    const ONVIFCommunicationLib::VideoResolutionDt v_current = r_config.mv_Resolution.value();
    DUREDEZO_LOG(LOG_LV_DEBUG, "%s mv_Width = %d mv_Height = %d", cp_before, static_cast<int>(v_current.mv_Width),
                 static_cast<int>(v_current.mv_Height));
    // The request's checks keep the resolution within 32 bits.
    const int32_t v_requested = static_cast<int32_t>(r_run.mr_request.mv_resolution);
    const bool v_complied = r_run.mr_request.mv_complied_onvif;
    ONVIFCommunicationLib::VideoResolutionDt v_use = v_current;
    // The request names only the longer edge. With 1920 x 1080 set and 1920 requested, the current
    // size is kept without a search; a request for 1280 goes to getResolutionSameAspect. With
    // mv_complied_onvif the search runs even when the edges are equal.
    if (v_complied || v_requested != std::max(v_current.mv_Width, v_current.mv_Height)) {
        v_use = getResolutionSameAspect(v_complied, v_requested, v_current, cr_available);
        // A zero edge is the sign that nothing fitted. The return comes before the assignment
        // below, so r_config keeps its earlier resolution after a failure.
        if (v_use.mv_Width == 0 || v_use.mv_Height == 0) {
            char v_text[96];
            std::snprintf(v_text, sizeof(v_text), "The specified resolution is not available for %s.", cp_kind);
            DUREDEZO_LOG(LOG_LV_ERROR, " %s", v_text);
            r_run.Fail("parameterError: resolution", FixedString(v_text));
            return false;
        }
        r_config.mv_Resolution = v_use;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Use this resolution(%d x %d) of this token(%s).", static_cast<int>(v_use.mv_Width),
                 static_cast<int>(v_use.mv_Height), r_config.mv_Token.c_str());
    return true;
}

void QueueCameraUpdate(MainEventThread& r_mother, const DeviceSettingRun& r_run, const FixedString& cr_token,
                       std::shared_ptr<VideoEncConfig> p_config, int32_t v_bitrate, bool v_audio)
{
    // The updater works after this function has returned, so the request carries its own share of
    // the configuration and the admission that the later answer has to complete. The narrowing of
    // the resolution relies on CheckDeviceSettingValues having passed.
    const std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdater> p_updater = CameraModeUpdaterOf(r_mother);
    DUREDEZO_ASSERT(p_updater != nullptr);
    const DeviceSettingRequest& cr_request = r_run.mr_request;
    p_updater->EnqueueRequest(std::make_shared<AplEvent_OnDeviceSetting::CameraModeUpdateInfo_Movie>(
        cr_request.mv_job_id, cr_token, std::move(p_config), static_cast<int32_t>(cr_request.mv_resolution), v_bitrate,
        v_audio, cr_request.mv_complied_onvif, GetDriverStartConfig().mode_update_delay_usec, r_run.mv_admission));
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)");
}

std::string OnvifLastError(MainEventThread& r_mother)
{
    std::string v_text;
    // Tested first so that error logging can call this with no ONVIF handler present; the text is
    // then empty.
    if (!r_mother.IsOnvifInstNull()) {
        r_mother.GetOnvifInst()->GetLastErrMsg(v_text);
    }
    return v_text;
}

FixedString UnexpectedExceptionText(const char* cp_what)
{
    // The fixed wording takes 38 of the 127 usable characters, so up to 89 characters of cp_what
    // fit whole. A longer text is cut at the end and loses the closing bracket too.
    char v_text[128];
    std::snprintf(v_text, sizeof(v_text), "An unexpected exception was thrown. (%s)", cp_what);
    return FixedString(v_text);
}

} // namespace DURedEzo_RazirOvEVud
