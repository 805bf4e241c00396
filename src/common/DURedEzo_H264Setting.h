// DURedEzo_H264Setting.h
// What a recording start takes of the movie setting last applied to the camera, and the
// record that every segment's side file carries.
//
// The camera's encoder configuration is an ONVIF record of a higher folder; the recorder
// only needs three of its values, so the caller copies them into MovieEncValues, keeping
// the record's nesting and its optional members (a value the camera did not give stays
// absent and fails the start with the same check text).
//
// Plain values; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// The values of the H.264 encoder configuration that go into the side files.
struct MovieEncValues {
    struct Resolution {
        int32_t mv_Width = 0;
        int32_t mv_Height = 0;
    };
    struct RateControl {
        std::optional<int32_t> mv_BitrateLimit;
    };
    struct H264 {
        std::optional<int32_t> mv_GovLength;
    };
    std::optional<Resolution> mv_Resolution;
    std::optional<RateControl> mv_RateControl;
    std::optional<H264> mv_H264;
};

// What StartH264Record takes of the pending movie setting.
struct H264RecordSetting {
    MovieEncValues mv_config;
    bool mv_has_audio = false; // the pipeline takes the AAC audio branch
};

// Made at each pipeline start and copied into every side file of that run.
struct MovieSettingToSend {
    /// Throws OnvifUtil::OnvifCheckFailed when the resolution, the rate control, its
    /// bitrate limit, the H.264 part or its GOV length is absent.
    MovieSettingToSend(const SystemTime& cr_start_time, const MovieEncValues& cr_video_enc_conf);

    uint32_t mv_start_time_ms = 0; // low 32 bits of the start time in ms since the epoch
    int32_t mv_resolution = 0;     // the larger of width and height
    int32_t mv_bitrate_limit = 0;
    int32_t mv_gov_length = 0;
};

// The side file of one moved segment: 32 bytes, numbers little-endian.
constexpr uint32_t MOVIE_SIDE_FILE_BYTES = 32;
using MovieSideFileBytes = std::array<uint8_t, MOVIE_SIDE_FILE_BYTES>;

/// Offsets 0 start time (u32), 8 duration in ms (u64), 16 resolution, 20 bitrate limit,
/// 24 GOV length (i32 each); bytes 4..7 and 28..31 are zero.
MovieSideFileBytes EncodeMovieSideFile(const MovieSettingToSend& cr_setting, uint64_t v_duration_ms);

} // namespace DURedEzo_RazirOvEVud
