// DURedEzo_SettingReport.cpp
#include "DURedEzo_SettingReport.h"

#include <algorithm>
#include <exception>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Builds the "reportSetting" JSON body that tells the server which video settings are in use. For
// a get-setting event, OnGetSetting calls RunSettingReport, which checks that recording runs, lets
// ReadCurrentSetting ask the camera, sends the body through WriteSettingReport and records the
// outcome in the event. BuildAppliedSettingReport makes a body of the same kind from a
// configuration its caller already holds, without asking the camera.
std::shared_ptr<JSONValue_Number> Number(int64_t v_value)
{
    return std::make_shared<JSONValue_Number>(static_cast<double>(v_value));
}

// The larger side stands for the resolution whatever the orientation: 1920 x 1080 and 1080 x 1920
// both give 1920. mv_Resolution must be present.
int32_t LongerEdge(const VideoEncConfig& cr_config)
{
    const ONVIFCommunicationLib::VideoResolutionDt& cr_resolution = cr_config.mv_Resolution.value();
    return std::max(cr_resolution.mv_Width, cr_resolution.mv_Height);
}

std::shared_ptr<JSONValue_Object> NewReport()
{
    auto p_body = std::make_shared<JSONValue_Object>();
    p_body->SetValue("method", std::make_shared<JSONValue_String>("reportSetting"));
    return p_body;
}

bool IsRecordingMode(ERecordFormat v_format)
{
    return v_format == ERecordFormat_SnapJPEG || v_format == ERecordFormat_OnlySensor || v_format == ERecordFormat_H264;
}

// Reads the applied token's configuration and fills the body; false when the camera
// cannot tell it (no recorder, a failed read, a required value absent).
bool ReadCurrentSetting(MainEventThread& r_mother, ERecordFormat v_format, JSONValue_Object& r_body)
{
    const std::shared_ptr<IH264Movie> p_movie = r_mother.GetH264Movie();
    // The cast gives null both when there is no recorder and when it is of another kind, so one
    // test covers the two. p_movie keeps the object alive while the raw pointer is used.
    H264MovieCamera* p_camera = dynamic_cast<H264MovieCamera*>(p_movie.get());
    if (p_camera == nullptr) {
        return false;
    }
    const bool v_h264 = v_format == ERecordFormat_H264;
    const std::string v_token = p_camera->GetPendingMovieSetting().mv_config.mv_Token;
    std::optional<VideoEncConfig> v_read;
    if (p_camera->DURedEzo_GetVideoEncConfig(v_read, v_token, v_h264 ? ONVIFCommunicationLib::VideoEncodingH264
                                                                      : ONVIFCommunicationLib::VideoEncodingJpeg) != 0) {
        return false;
    }
    try {
        VideoEncConfig v_config;
        if (v_h264) {
            DUREDEZO_LOG(LOG_LV_TRACE, "Success to get the settings of H264 Profile(%s)", v_token.c_str());
            ONVIFCommunicationLib::RateControlDt* p_rate = nullptr;
            ONVIFCommunicationLib::H264Dt* p_h264 = nullptr;
            int32_t v_frame_rate = 0;
            // A configuration that fails the check leaves by OnvifCheckFailed, so p_rate is read
            // only after the check has passed. As values are set after it, a failed check adds
            // nothing to r_body.
            CheckH264EncConfig(v_config, p_rate, p_h264, v_frame_rate, v_read, "from GetVideoEncConfig()");
            r_body.SetValue("resolution", Number(LongerEdge(v_config)));
            r_body.SetValue("bitrate", Number(*p_rate->mv_BitrateLimit));
            r_body.SetValue("i_frame", Number(v_frame_rate));
        } else {
            DUREDEZO_LOG(LOG_LV_TRACE, "Success to get the settings of JPEG Profile(%s)", v_token.c_str());
            CheckJpegEncConfig(v_config, v_read, "from GetVideoEncConfig()");
            // A JPEG report carries the resolution alone; bit rate and I-frame value belong to the
            // H.264 branch.
            r_body.SetValue("resolution", Number(LongerEdge(v_config)));
        }
    } catch (const OnvifUtil::OnvifCheckFailed&) {
        return false; // logged by the check
    }
    return true;
}

} // namespace

// Gives I-frames per thousand seconds: the frame rate divided by the number of frames from one
// I-frame to the next, times 1000. Rate 30 with length 60 gives 30 * 1000 / 60 = 500. If either
// value is missing the result is 1000, one I-frame a second.
int64_t AppliedIFrame(const VideoEncConfig& cr_config)
{
    std::optional<int32_t> v_frame_rate;
    if (cr_config.mv_RateControl) {
        v_frame_rate = cr_config.mv_RateControl->mv_FrameRateLimit;
    }
    std::optional<int32_t> v_gov;
    if (cr_config.mv_H264) {
        v_gov = cr_config.mv_H264->mv_GovLength;
    }
    if (!v_frame_rate || !v_gov) {
        return 1000;
    }
    // A length of 0 would divide by zero below, so it is answered with 0.
    if (*v_gov == 0) {
        return 0;
    }
    // Widened before multiplying, because a large frame rate times 1000 could overflow 32 bits.
    // The division drops the fraction: 25 with length 60 gives 416.
    return static_cast<int64_t>(*v_frame_rate) * 1000 / *v_gov;
}

std::shared_ptr<JSONValue_Object> BuildAppliedSettingReport(const VideoEncConfig& cr_config, const FixedString& cr_token,
                                                            bool v_with_rate)
{
    std::shared_ptr<JSONValue_Object> p_body = NewReport();
    p_body->SetValue("resolution", Number(LongerEdge(cr_config)));
    p_body->SetValue("onvif_video_token", std::make_shared<JSONValue_String>(cr_token.GetString()));
    // With v_with_rate set, the configuration must hold a rate control with a bit rate limit,
    // since value() throws on an absent one. A missing frame rate or GOP length is tolerated by
    // AppliedIFrame.
    if (v_with_rate) {
        p_body->SetValue("bitrate", Number(cr_config.mv_RateControl.value().mv_BitrateLimit.value()));
        p_body->SetValue("i_frame", Number(AppliedIFrame(cr_config)));
    }
    return p_body;
}

// Returns false only when there is no driver. The result of write is dropped, so true means that
// the body was passed to the driver, not that it arrived. The masked body is logged before the
// driver is looked up and so appears in either case.
bool WriteSettingReport(MainEventThread& r_mother, const JSONValue_Object& cr_body, const char* cp_log_prefix)
{
    const FixedString v_text = cr_body.GetJSONExp();
    DUREDEZO_LOG(LOG_LV_TRACE, "%s\"%s\"", cp_log_prefix, MaskJsonTextForLog(v_text.GetString(), v_text.GetLength()).c_str());
    const std::shared_ptr<VantrelServerCommDriver> p_driver = r_mother.GetVantrelServerCommDriver();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver does not exist.");
        return false;
    }
    (void)p_driver->write(FixedString("reportSetting"), v_text.GetString(), v_text.GetLength());
    return true;
}

void RunSettingReport(MainEventThread& r_mother, AplEvent_OnGetSetting& r_event)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_OnGetSetting::procImpl(MainEventThread& r_mother)");
    std::shared_ptr<JSONValue_Object> p_body = NewReport();
    // Set before the body is filled, so the early exit below also has a reply object, holding just
    // the method.
    r_event.SetReplyObject(p_body);
    const ERecordFormat v_format = r_mother.GetSettingMng().GetCameraSetting()->mv_record_format;
    const std::shared_ptr<IRecordingMng> p_manager = r_mother.GetRecordingMng();
    // A missing manager counts as not recording. The camera is not asked in that case, nor for a
    // format outside the three of IsRecordingMode.
    if (!p_manager || !p_manager->IsRecording() || !IsRecordingMode(v_format)) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("recordingStopped"),
                          FixedString("Camera app is stopping recording now."));
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_OnGetSetting::procImpl()");
        return;
    }
    if (ReadCurrentSetting(r_mother, v_format, *p_body)) {
        // Success is set first and replaced below if there is no driver, so the order of the two
        // calls matters.
        r_event.SetResultOK();
        if (!WriteSettingReport(r_mother, *p_body, "[AplEvent_OnGetSetting] Response Body: ")) {
            r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError,
                              FixedString("VantrelServerCommDriver does not exist."));
        }
    } else {
        r_event.SetResult(METHOD_STATUS_FAILURE, FixedString("cameraControlError"),
                          FixedString("Cannot get current settings from Camera"));
        DUREDEZO_LOG(LOG_LV_ERROR, "[AplEvent_OnGetSetting] cameraControlError(Cannot get current settings from Camera)");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_OnGetSetting::procImpl(MainEventThread& r_mother)");
}

void StartProcedures::OnGetSetting(MainEventThread& r_mother, AplEvent_OnGetSetting& r_event)
{
    RunSettingReport(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
