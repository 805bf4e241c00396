// DURedEzo_EncoderPreparationH264.cpp
// The H.264 path of a device setting, and its answer at once when the recorder already
// runs the requested setting.
#include <exception>
#include <optional>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_EncoderPreparation.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "DURedEzo_SettingReport.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// What steps 5 to 8 read of the camera for the later steps.
struct H264Reading {
    VideoEncoderConfigurationOptionsDt mv_options;
    const std::vector<VideoResolutionDt>* cp_available = nullptr; // inside mv_options
    const IntRangeDt* cp_gov_range = nullptr;                    // inside mv_options
    RateControlDt* p_rate = nullptr;                             // inside the request's configuration
    H264Dt* p_h264 = nullptr;                                    // inside the request's configuration
    int32_t mv_frame_rate = 0;
};

bool IsUnchanged(const PendingMovieSetting& cr_applied, const DeviceSettingRequest& cr_request)
{
    return !cr_request.mv_complied_onvif && !cr_applied.mv_complied_onvif &&
           cr_applied.mv_resolution == cr_request.mv_resolution && cr_applied.mv_bitrate == cr_request.mv_bitrate &&
           cr_applied.mv_audio == cr_request.mv_audio && cr_applied.mv_token == cr_request.mv_h264_token;
}

// Step 4: the H.264 profile around the token, and whether the PTZ configuration must be
// attached again by the supervision loop.
void UpdateProfile(MainEventThread& r_mother, const std::string& cr_token)
{
    auto p_handler = r_mother.GetOnvifInst();
    if (p_handler->UpdateVideoProfiles(VideoEncodingH264, cr_token) == EFailurePtzAssign) {
        r_mother.SetPtzReassignRetries(10);
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Success to UpdateVideoProfiles completely.");
    if (p_handler->IsPtzSupported() && !r_mother.GetTelkCamDriver()->GetPtzControl()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Changed PtzControl status from init.");
        r_mother.SetPtzReassignRetries(1);
    } else {
        r_mother.SetPtzReassignRetries(0);
    }
}

// Steps 5 to 8. False after a failure (set on the run).
bool ReadH264Config(MainEventThread& r_mother, H264MovieCamera& r_movie, DeviceSettingRun& r_run,
                    const std::string& cr_token, VideoEncConfig& r_config, H264Reading& r_reading)
{
    const char* cp_context = "from GetVideoEncOptions()";
    try {
        int32_t v_result = r_movie.DURedEzo_GetVideoEncOptions(r_reading.mv_options, cr_token, VideoEncodingH264);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, " GetVideoEncOptions() has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncOptions() has failed[%s].",
                         OnvifLastError(r_mother).c_str());
            r_run.Fail("cameraControlError", FixedString("Getting Video Encoder Options has failed."));
            return false;
        }
        const H264OptionsDt& cr_h264 = GetOptValue(r_reading.mv_options.mv_H264, "v_video_enc_opt.mv_H264", cp_context);
        r_reading.cp_available =
            &GetOptValue(cr_h264.mv_ResolutionsAvailable, "cr_h264_options.mv_ResolutionsAvailable", cp_context);
        r_reading.cp_gov_range = &GetOptValue(cr_h264.mv_GovLengthRange, "cr_h264_options.mv_GovLengthRange", cp_context);

        std::optional<VideoEncConfig> v_read;
        v_result = r_movie.DURedEzo_GetVideoEncConfig(v_read, cr_token, VideoEncodingH264);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, " GetVideoEncConfig() has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncConfig() has failed[%s].",
                         OnvifLastError(r_mother).c_str());
            r_run.Fail("cameraControlError", FixedString("Getting Video Encoder Configuration has failed."));
            return false;
        }
        CheckH264EncConfig(r_config, r_reading.p_rate, r_reading.p_h264, r_reading.mv_frame_rate, v_read,
                           "from GetVideoEncConfig()");
        r_config.mv_Token = cr_token;
        r_config.mv_Encoding = "H264";
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, " %s", cr_e.what());
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler(Video) has failed[%s].", OnvifLastError(r_mother).c_str());
        r_run.Fail("softError", FixedString(cr_e.what()));
        return false;
    }
    return true;
}

// Step 10: the bitrate. False after a failure.
bool FitBitrate(DeviceSettingRun& r_run, const std::string& cr_token, RateControlDt& r_rate)
{
    // The request's checks keep the bitrate within 32 bits.
    const int32_t v_requested = static_cast<int32_t>(r_run.mr_request.mv_bitrate);
    if (!r_run.mr_request.mv_complied_onvif) {
        r_rate.mv_BitrateLimit = v_requested;
        DUREDEZO_LOG(LOG_LV_TRACE, " bitrate: %d", static_cast<int>(v_requested));
        return true;
    }
    const int32_t v_limit = *r_rate.mv_BitrateLimit; // present: checked with the configuration
    if (v_requested < v_limit) {
        DUREDEZO_LOG(LOG_LV_ERROR, " The VEC bitrate(%d) exceeds the bitrate(%d) from the management portal.",
                     static_cast<int>(v_limit), static_cast<int>(v_requested));
        r_run.Fail("parameterError: bitrate", FixedString("The VEC bitrate exceeds the bitrate of portal."));
        return false;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " Use bitrate(%d) specified of this token(%s).", static_cast<int>(v_limit), cr_token.c_str());
    return true;
}

// Step 11: one I-frame per second of video (GOV length = frame-rate limit). False after a
// failure.
bool FitGovLength(DeviceSettingRun& r_run, const H264Reading& cr_reading)
{
    const int32_t v_frame_rate = cr_reading.mv_frame_rate;
    if (cr_reading.cp_gov_range->mv_Min <= v_frame_rate && v_frame_rate <= cr_reading.cp_gov_range->mv_Max) {
        cr_reading.p_h264->mv_GovLength = v_frame_rate;
        DUREDEZO_LOG(LOG_LV_TRACE, " GovLength: %d", static_cast<int>(v_frame_rate));
        return true;
    }
    const char* cp_text = "The value of Frame Rate Limit beyonds to the range of Gov Length.";
    DUREDEZO_LOG(LOG_LV_ERROR, " %s", cp_text);
    r_run.Fail("cameraControlError", FixedString(cp_text));
    return false;
}

// The recorder runs the requested setting already: record, answer and report at once.
// Recording starts before the answer, so that "OK" means it runs; a failure up to then is
// the run's (the dispatcher answers "NG"). From the answer on, a failure is a fault
// report: the method has had its one answer.
void RunUnchangedPath(MainEventThread& r_mother, DeviceSettingRun& r_run, H264MovieCamera& r_movie)
{
    if (!TryStartDataUploader(r_mother, r_run, true)) {
        return;
    }
    TrySetAlarmNotificationDestination(r_mother, r_run);
    std::shared_ptr<JSONValue_Object> p_body;
    try {
        const PendingMovieSetting v_applied = r_movie.GetPendingMovieSetting();
        const VideoEncConfig& cr_config = v_applied.mv_config;
        if (cr_config.mv_RateControl && cr_config.mv_RateControl->mv_FrameRateLimit && !cr_config.mv_H264) {
            throw std::bad_optional_access(); // a frame-rate limit without the H264 part
        }
        p_body = BuildAppliedSettingReport(cr_config, FixedString(cr_config.mv_Token.c_str()), true);
        r_run.mr_event.SetReplyObject(p_body);
        r_mother.StartRecordingMng();
    } catch (const std::exception& cr_e) {
        r_run.Fail("softError", UnexpectedExceptionText(cr_e.what()));
        return;
    }
    try {
        // The admission ends before the answer: a method sent on "OK" is admitted.
        (void)r_mother.GetDirectMethodState().CompleteSettingAnswer(r_run.mv_admission);
        ServerMethodCommDriver::sendResult(r_mother, FixedString("desiredSetting"), r_run.mr_request.mv_job_id, ResultOK,
                                           FixedString(), FixedString());
        (void)WriteSettingReport(r_mother, *p_body, "[ServerMethodCommDriver::desiredSetting] Response Body: ");
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("AplEvent_OnDeviceSetting::procImpl", cr_e, {FaultText::CauseFirst128});
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] CameraModeUpdater(CameraModeUpdateInfo)");
}

} // namespace

void RunH264Path(MainEventThread& r_mother, DeviceSettingRun& r_run)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[h264] Stop threads before updating settings.");
    const DeviceSettingRequest& cr_request = r_run.mr_request;
    {
        const std::shared_ptr<IH264Movie> p_movie = r_mother.GetH264Movie();
        H264MovieCamera* p_camera_movie = dynamic_cast<H264MovieCamera*>(p_movie.get());
        if (p_camera_movie != nullptr && IsUnchanged(p_camera_movie->GetPendingMovieSetting(), cr_request)) {
            RunUnchangedPath(r_mother, r_run, *p_camera_movie);
            return;
        }
    }
    H264MovieCamera& r_movie = RecreateRecorder(r_mother);
    const std::string v_token = cr_request.mv_h264_token.GetString();
    auto p_config = std::make_shared<VideoEncConfig>();
    UpdateProfile(r_mother, v_token);
    H264Reading v_reading;
    if (ReadH264Config(r_mother, r_movie, r_run, v_token, *p_config, v_reading) &&
        FitResolution(r_run, *p_config, *v_reading.cp_available, "H264 before Resolution", "Video") &&
        FitBitrate(r_run, v_token, *v_reading.p_rate) && FitGovLength(r_run, v_reading)) {
        DUREDEZO_LOG(LOG_LV_TRACE, " It decided to start movie recording.");
    }
    TryStartDataUploader(r_mother, r_run, true);
    TrySetAlarmNotificationDestination(r_mother, r_run);
    if (r_run.Failed()) {
        return;
    }
    try {
        QueueCameraUpdate(r_mother, r_run, cr_request.mv_h264_token, p_config, static_cast<int32_t>(cr_request.mv_bitrate),
                          cr_request.mv_audio);
    } catch (const std::exception& cr_e) {
        r_run.Fail("softError", UnexpectedExceptionText(cr_e.what()));
    }
}

} // namespace DURedEzo_RazirOvEVud
