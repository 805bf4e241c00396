// DURedEzo_H264EncCheck.h
// The movie setting last applied to the camera (PendingMovieSetting) and the two checks of
// a video encoder configuration that the device-setting procedure, the camera-mode updater
// and the setting report use before they rely on a configuration.
//
// No shared state; the checks run on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "DURedEzo_H264Setting.h"
#include "DURedEzo_String.h"
#include "OnvifTypesEncoder.h"

namespace DURedEzo_RazirOvEVud {

// The application's copy of one video encoder configuration.
using VideoEncConfig = ONVIFCommunicationLib::VideoEncoderConfigurationDt;

struct PendingMovieSetting {
    VideoEncConfig mv_config;       // applied to the camera (H.264 or JPEG)
    bool mv_has_audio = false;      // the pipeline takes the AAC branch
    int32_t mv_resolution = 0;      // resolution value of the applied device setting
    int32_t mv_bitrate = 0;         // its bitrate (0 in the JPEG modes)
    FixedString mv_token;           // its video encoder configuration token
    bool mv_audio = false;          // audio requested by it (false in the JPEG modes)
    bool mv_complied_onvif = false; // its "complied_onvif" flag
};

/// What a recording start takes of the pending setting: the three side-file values of the
/// configuration (absent ones stay absent) and the audio flag.
H264RecordSetting ToRecordSetting(const PendingMovieSetting& cr_setting);

/// r_dst_config = the source, after the source, its encoding and resolution have been
/// found present. Throws OnvifUtil::OnvifCheckFailed naming the missing value and
/// cp_context; an absent source leaves r_dst_config unchanged.
void CheckJpegEncConfig(VideoEncConfig& r_dst_config, const std::optional<VideoEncConfig>& r_src_check_target,
                        const char* cp_context);

/// As CheckJpegEncConfig, then the rate control, its frame-rate and bitrate limits and the
/// H.264 part must be present; only then are the three outputs set: pointers to the rate
/// control and the H.264 part inside r_dst_config (a change through them changes
/// r_dst_config; they live as long as r_dst_config keeps those parts) and the frame-rate
/// limit.
void CheckH264EncConfig(VideoEncConfig& r_dst_config, ONVIFCommunicationLib::RateControlDt*& rp_rate_control,
                        ONVIFCommunicationLib::H264Dt*& rp_h264, int32_t& r_frame_rate_limit,
                        const std::optional<VideoEncConfig>& r_src_check_target, const char* cp_context);

} // namespace DURedEzo_RazirOvEVud
