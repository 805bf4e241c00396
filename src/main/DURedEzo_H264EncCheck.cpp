// DURedEzo_H264EncCheck.cpp
#include "DURedEzo_H264EncCheck.h"

#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

// The copy starts from a default H264RecordSetting, and a part is filled in only after
// has_value(), because dereferencing an empty optional is undefined behaviour.
H264RecordSetting ToRecordSetting(const PendingMovieSetting& cr_setting)
{
    H264RecordSetting v_record;
    v_record.mv_has_audio = cr_setting.mv_has_audio;
    const VideoEncConfig& cr_config = cr_setting.mv_config;
    if (cr_config.mv_Resolution.has_value()) {
        v_record.mv_config.mv_Resolution =
            MovieEncValues::Resolution{cr_config.mv_Resolution->mv_Width, cr_config.mv_Resolution->mv_Height};
    }
    // Only the bitrate limit is carried over; the frame-rate limit and the encoding interval of
    // the same rate control are left behind.
    if (cr_config.mv_RateControl.has_value()) {
        v_record.mv_config.mv_RateControl = MovieEncValues::RateControl{cr_config.mv_RateControl->mv_BitrateLimit};
    }
    if (cr_config.mv_H264.has_value()) {
        v_record.mv_config.mv_H264 = MovieEncValues::H264{cr_config.mv_H264->mv_GovLength};
    }
    return v_record;
}

void CheckJpegEncConfig(VideoEncConfig& r_dst_config, const std::optional<VideoEncConfig>& r_src_check_target,
                        const char* cp_context)
{
    // The whole source is copied before its parts are looked at, so a missing encoding or
    // resolution throws with r_dst_config already overwritten.
    r_dst_config = GetOptValue(r_src_check_target, "r_src_check_target", cp_context);
    (void)GetOptValue(r_dst_config.mv_Encoding, "r_dst_config.mv_Encoding", cp_context);
    (void)GetOptValue(r_dst_config.mv_Resolution, "r_dst_config.mv_Resolution", cp_context);
}

void CheckH264EncConfig(VideoEncConfig& r_dst_config, ONVIFCommunicationLib::RateControlDt*& rp_rate_control,
                        ONVIFCommunicationLib::H264Dt*& rp_h264, int32_t& r_frame_rate_limit,
                        const std::optional<VideoEncConfig>& r_src_check_target, const char* cp_context)
{
    CheckJpegEncConfig(r_dst_config, r_src_check_target, cp_context);
    // The reference must be bound to r_dst_config and not to the source, since its address is
    // handed out below.
    ONVIFCommunicationLib::RateControlDt& r_rate_control =
        GetOptValue(r_dst_config.mv_RateControl, "r_dst_config.mv_RateControl", cp_context);
    const int32_t v_frame_rate =
        GetOptValue(r_rate_control.mv_FrameRateLimit, "r_rate_control.mv_FrameRateLimit", cp_context);
    (void)GetOptValue(r_rate_control.mv_BitrateLimit, "r_rate_control.mv_BitrateLimit", cp_context);
    ONVIFCommunicationLib::H264Dt& r_h264 = GetOptValue(r_dst_config.mv_H264, "r_dst_config.mv_H264", cp_context);
    // Nothing from here on can throw, so a failed check leaves the caller's two pointers and
    // frame-rate limit as they were.
    rp_rate_control = &r_rate_control;
    rp_h264 = &r_h264;
    r_frame_rate_limit = v_frame_rate;
}

} // namespace DURedEzo_RazirOvEVud
