// DURedEzo_EncoderPreparationJpeg.cpp
// The JPEG path of a device setting ("snapJPEG", "onlySensor").
#include <cstdint>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_EncoderPreparation.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// The quality of the JPEG configuration: 4.0 on an i-PRO camera, else 60 % of the
// camera's highest quality (whole numbers).
float JpegQuality(MainEventThread& r_mother, const IntRangeDt& cr_range)
{
    // The i-PRO branch leaves cr_range unused. Otherwise the division is done on integers before
    // the cast, so the fraction is dropped: a maximum of 100 gives 60, a maximum of 7 gives 420 /
    // 100 = 4.
    if (r_mother.GetTelkCamDriver()->IsIproMaker()) {
        return 4.0F;
    }
    // 64 bits: the camera's maximum times 60 must not overflow.
    const float v_quality = static_cast<float>(static_cast<int64_t>(cr_range.mv_Max) * 60 / 100);
    DUREDEZO_LOG(LOG_LV_TRACE, "Set Quality %f", static_cast<double>(v_quality));
    return v_quality;
}

// Steps 4 to 9: options, configuration, quality and resolution of the token.
void PrepareJpegConfig(MainEventThread& r_mother, H264MovieCamera& r_movie, DeviceSettingRun& r_run,
                       const std::string& cr_token, VideoEncConfig& r_config, const char* cp_label)
{
    const char* cp_context = "from GetVideoEncOptions()";
    try {
        // Declared at the top of the try block so that it outlives the references taken from its
        // members below; cr_available is still used by FitResolution() near the end.
        VideoEncoderConfigurationOptionsDt v_options;
        int32_t v_result = r_movie.DURedEzo_GetVideoEncOptions(v_options, cr_token, VideoEncodingJpeg);
        // A failed camera call is recorded in r_run and ends only this function. RunJpegPath()
        // carries on with its other steps and asks r_run at the end.
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, " GetVideoEncOptions() has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncOptions(JPEG) has failed[%s].",
                         OnvifLastError(r_mother).c_str());
            r_run.Fail("cameraControlError", FixedString("Getting Video Encoder Options(JPEG) has failed."));
            return;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[Success] DURedEzo_GetVideoEncOptions(token:%s)", cr_token.c_str());
        const IntRangeDt& cr_quality = GetOptValue(v_options.mv_QualityRange, "v_jpeg_enc_opt.mv_QualityRange", cp_context);
        const JpegOptionsDt& cr_jpeg = GetOptValue(v_options.mv_Jpeg, "v_jpeg_enc_opt.mv_Jpeg", cp_context);
        const std::vector<VideoResolutionDt>& cr_available =
            GetOptValue(cr_jpeg.mv_ResolutionsAvailable, "cr_jpeg_options.mv_ResolutionsAvailable", cp_context);

        std::optional<VideoEncConfig> v_read;
        v_result = r_movie.DURedEzo_GetVideoEncConfig(v_read, cr_token, VideoEncodingJpeg);
        if (v_result != ESuccess) {
            DUREDEZO_LOG(LOG_LV_ERROR, " GetVideoEncConfig(JPEG) has failed. (%d)", static_cast<int>(v_result));
            DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler::GetVideoEncConfig(JPEG) has failed[%s].",
                         OnvifLastError(r_mother).c_str());
            r_run.Fail("cameraControlError", FixedString("Getting Video Encoder Configuration(JPEG) has failed."));
            return;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "[Success] DURedEzo_GetVideoEncConfig(token:%s)", cr_token.c_str());
        CheckJpegEncConfig(r_config, v_read, "from GetVideoEncConfig(JPEG)");
        // Set after CheckJpegEncConfig(), which also gets r_config, so the requested token, the
        // encoding and the computed quality stand whatever that call stored there.
        r_config.mv_Token = cr_token;
        r_config.mv_Encoding = "JPEG";
        r_config.mv_Quality = JpegQuality(r_mother, cr_quality);
        // The longest label, "OnlySensor before Resolution", takes 28 characters and the
        // terminator; snprintf would cut a longer one at 63.
        char v_before[64];
        std::snprintf(v_before, sizeof(v_before), "%s before Resolution", cp_label);
        // The result decides only about the log line. After false nothing more is done here, and
        // r_run, which the call receives, carries the outcome to the caller.
        if (FitResolution(r_run, r_config, cr_available, v_before, "Jpeg")) {
            DUREDEZO_LOG(LOG_LV_DEBUG, " It decided to start jpeg recording.");
        }
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        // Only a failed check ends up here, as "softError" with the exception's own text, while
        // failed camera calls above give "cameraControlError". Other exception types leave through
        // RunJpegPath(), which does not catch them.
        DUREDEZO_LOG(LOG_LV_ERROR, " %s", cr_e.what());
        DUREDEZO_LOG(LOG_LV_ERROR, "IOnvifHandler(JPEG) has failed[%s].", OnvifLastError(r_mother).c_str());
        r_run.Fail("softError", FixedString(cr_e.what()));
    }
}

} // namespace

// Serves two formats with one sequence: the snapshot format also gets a first snapshot scheduled,
// and any other format is handled as "OnlySensor". A failure recorded while the configuration is
// prepared does not cut the sequence short; it only keeps the camera update from being queued.
void RunJpegPath(MainEventThread& r_mother, DeviceSettingRun& r_run)
{
    const bool v_timed = r_run.mr_request.Format() == ERecordFormat_SnapJPEG;
    const char* cp_label = v_timed ? "SnapJPEG" : "OnlySensor";
    DUREDEZO_LOG(LOG_LV_TRACE, "[%s] Stop threads before updating settings.", cp_label);
    H264MovieCamera& r_movie = RecreateRecorder(r_mother);
    const std::string v_token = r_run.mr_request.mv_jpeg_token.GetString();
    // PrepareJpegConfig() fills this object in place and QueueCameraUpdate() receives the pointer.
    // After a failure it may be only partly filled and is dropped when this function returns.
    auto p_config = std::make_shared<VideoEncConfig>();
    DUREDEZO_LOG(LOG_LV_TRACE, "onvif token=%s", v_token.c_str());
    (void)r_mother.GetOnvifInst()->UpdateVideoProfiles(VideoEncodingJpeg, v_token);
    // The labels of the level-5 line: "Jpeg before Resolution" or "OnlySensor before Resolution".
    PrepareJpegConfig(r_mother, r_movie, r_run, v_token, *p_config, v_timed ? "Jpeg" : "OnlySensor");
    TryStartDataUploader(r_mother, r_run, false);
    TrySetAlarmNotificationDestination(r_mother, r_run);
    if (v_timed) {
        TryScheduleFirstSnapshot(r_mother, r_run);
    }
    // Tested last, so that a failure recorded by any step above, not just by the JPEG
    // configuration, holds the update back.
    if (!r_run.Failed()) {
        QueueCameraUpdate(r_mother, r_run, r_run.mr_request.mv_jpeg_token, p_config, 0, false);
    }
}

} // namespace DURedEzo_RazirOvEVud
