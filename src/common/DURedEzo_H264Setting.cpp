// DURedEzo_H264Setting.cpp
#include "DURedEzo_H264Setting.h"

#include <algorithm>

#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Writes the lowest byte first by shifting, so the host's own byte order plays no part: 0x0102 in
// 4 bytes becomes 02 01 00 00. Nothing is checked here: v_offset + v_width must stay within the
// array and v_width must not exceed 8.
void putLittleEndian(MovieSideFileBytes& r_bytes, uint32_t v_offset, uint64_t v_value, uint32_t v_width)
{
    for (uint32_t v_i = 0; v_i < v_width; ++v_i) {
        r_bytes[v_offset + v_i] = static_cast<uint8_t>(v_value >> (8 * v_i));
    }
}

} // namespace

MovieSettingToSend::MovieSettingToSend(const SystemTime& cr_start_time, const MovieEncValues& cr_video_enc_conf)
{
    // Outer parts are checked before the values inside them, so the first absent one decides which
    // check text is thrown.
    const MovieEncValues::Resolution& cr_resolution =
        GetOptValue(cr_video_enc_conf.mv_Resolution, "cr_video_enc_conf.mv_Resolution", "Getting Resolution");
    const MovieEncValues::RateControl& cr_rate_control =
        GetOptValue(cr_video_enc_conf.mv_RateControl, "cr_video_enc_conf.mv_RateControl", "Getting Rate Control");
    const int32_t v_bitrate =
        GetOptValue(cr_rate_control.mv_BitrateLimit, "cr_rate_control.mv_BitrateLimit", "Getting Bit Rate Limit");
    const MovieEncValues::H264& cr_h264 = GetOptValue(cr_video_enc_conf.mv_H264, "cr_video_enc_conf.mv_H264", "Getting H264");
    const int32_t v_gov = GetOptValue(cr_h264.mv_GovLength, "cr_h264.mv_GovLength", "Getting I Frame Interval");
    // Wraps modulo 2^32, about every 49.7 days, so the value alone does not fix a date.
    mv_start_time_ms = static_cast<uint32_t>(static_cast<uint64_t>(cr_start_time.ToEpochMilliSeconds()));
    // 1920x1080 and 1080x1920 both give 1920.
    mv_resolution = std::max(cr_resolution.mv_Width, cr_resolution.mv_Height);
    mv_bitrate_limit = v_bitrate;
    mv_gov_length = v_gov;
}

MovieSideFileBytes EncodeMovieSideFile(const MovieSettingToSend& cr_setting, uint64_t v_duration_ms)
{
    // Zeroed here because bytes 4..7 and 28..31 are not written below.
    MovieSideFileBytes v_bytes{};
    putLittleEndian(v_bytes, 0, cr_setting.mv_start_time_ms, 4);
    putLittleEndian(v_bytes, 8, v_duration_ms, 8);
    // A negative value keeps its 32-bit pattern: -1 is stored as four FF bytes.
    putLittleEndian(v_bytes, 16, static_cast<uint32_t>(cr_setting.mv_resolution), 4);
    putLittleEndian(v_bytes, 20, static_cast<uint32_t>(cr_setting.mv_bitrate_limit), 4);
    putLittleEndian(v_bytes, 24, static_cast<uint32_t>(cr_setting.mv_gov_length), 4);
    return v_bytes;
}

} // namespace DURedEzo_RazirOvEVud
