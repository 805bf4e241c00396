// DURedEzo_H264StreamFormat.cpp
#include "DURedEzo_H264StreamFormat.h"

#include <cstring>

#include <gst/rtp/gstrtpbuffer.h>

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const AAC_ENCODING = "MPEG4-GENERIC";

// H.264 unit types in RTP payloads.
constexpr uint8_t NAL_TYPE_MASK = 0x1f;
constexpr uint8_t NAL_IDR = 5;
constexpr uint8_t NAL_LAST_SINGLE = 23;
constexpr uint8_t NAL_STAP_A = 24;
constexpr uint8_t NAL_STAP_B = 25;
constexpr uint8_t NAL_FU_A = 28;
constexpr uint8_t NAL_FU_B = 29;

// The encoding name of an "rtpmap" value ("97 MPEG4-GENERIC/48000/1") is the AAC one.
bool rtpmapIsAac(const char* cp_value)
{
    const char* cp_name = cp_value != nullptr ? std::strchr(cp_value, ' ') : nullptr;
    if (cp_name == nullptr) {
        return false;
    }
    while (*cp_name == ' ') {
        ++cp_name;
    }
    const size_t v_length = std::strcspn(cp_name, "/ ");
    return v_length == std::strlen(AAC_ENCODING) && g_ascii_strncasecmp(cp_name, AAC_ENCODING, v_length) == 0;
}

} // namespace

bool SdpAnnouncesAac(const GstSDPMessage* cp_sdp)
{
    const guint v_medias = cp_sdp != nullptr ? gst_sdp_message_medias_len(cp_sdp) : 0;
    for (guint v_m = 0; v_m < v_medias; ++v_m) {
        const GstSDPMedia* cp_media = gst_sdp_message_get_media(cp_sdp, v_m);
        const char* cp_kind = gst_sdp_media_get_media(cp_media);
        if (cp_kind == nullptr || std::strcmp(cp_kind, "audio") != 0) {
            continue;
        }
        for (guint v_a = 0;; ++v_a) {
            const char* cp_value = gst_sdp_media_get_attribute_val_n(cp_media, "rtpmap", v_a);
            if (cp_value == nullptr) {
                break;
            }
            if (rtpmapIsAac(cp_value)) {
                return true;
            }
        }
    }
    return false;
}

bool RtpH264PayloadHasKeyFrame(const uint8_t* cp_payload, size_t v_length)
{
    if (cp_payload == nullptr || v_length < 1) {
        return false;
    }
    const uint8_t v_type = cp_payload[0] & NAL_TYPE_MASK;
    if (v_type >= 1 && v_type <= NAL_LAST_SINGLE) {
        return v_type == NAL_IDR;
    }
    if (v_type == NAL_FU_A || v_type == NAL_FU_B) {
        return v_length >= 2 && (cp_payload[1] & NAL_TYPE_MASK) == NAL_IDR;
    }
    if (v_type != NAL_STAP_A && v_type != NAL_STAP_B) {
        return false;
    }
    // Units of an aggregation packet: a 16-bit size before each (STAP-B: after a 16-bit
    // decoding order number).
    size_t v_at = v_type == NAL_STAP_B ? 3 : 1;
    while (v_at + 2 < v_length) {
        const size_t v_size = (static_cast<size_t>(cp_payload[v_at]) << 8) | cp_payload[v_at + 1];
        v_at += 2;
        if (v_size == 0 || v_size > v_length - v_at) {
            return false;
        }
        if ((cp_payload[v_at] & NAL_TYPE_MASK) == NAL_IDR) {
            return true;
        }
        v_at += v_size;
    }
    return false;
}

bool ReadRtpPacket(GstBuffer* p_buffer, RtpPacketHeader& r_header, bool v_h264)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (p_buffer == nullptr || !gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return false;
    }
    r_header.mv_time = gst_rtp_buffer_get_timestamp(&v_rtp);
    r_header.mv_seq = gst_rtp_buffer_get_seq(&v_rtp);
    r_header.mv_ssrc = gst_rtp_buffer_get_ssrc(&v_rtp);
    r_header.mv_h264_key = v_h264 && RtpH264PayloadHasKeyFrame(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)),
                                                               gst_rtp_buffer_get_payload_len(&v_rtp));
    gst_rtp_buffer_unmap(&v_rtp);
    return true;
}

} // namespace DURedEzo_RazirOvEVud
