// DURedEzo_H264StreamFormat.cpp
#include "DURedEzo_H264StreamFormat.h"

#include <algorithm>
#include <cstring>

#include <gst/rtp/gstrtpbuffer.h>

namespace DURedEzo_RazirOvEVud {

namespace {

// Reads stream formats straight from their bytes or attributes, keeping no state of its own
// between calls. The description check walks the audio medias and their attributes; the RTP reader
// maps a buffer, copies its header fields and hands the payload to the key frame test. The program
// table scan cuts a run into 188-byte packets, and what it learns from one table it needs for the
// next: the caller keeps that PID between calls.
const char* const AAC_ENCODING = "MPEG4-GENERIC";

// H.264 unit types in RTP payloads.
constexpr uint8_t NAL_TYPE_MASK = 0x1f;
constexpr uint8_t NAL_IDR = 5;
constexpr uint8_t NAL_LAST_SINGLE = 23;
constexpr uint8_t NAL_STAP_A = 24;
constexpr uint8_t NAL_STAP_B = 25;
constexpr uint8_t NAL_FU_A = 28;
constexpr uint8_t NAL_FU_B = 29;

// Transport streams.
constexpr size_t TS_PACKET = 188;
constexpr uint8_t TS_SYNC = 0x47;
constexpr uint8_t TABLE_PAT = 0x00;
constexpr uint8_t TABLE_PMT = 0x02;
constexpr uint8_t STREAM_AAC_ADTS = 0x0f;
constexpr uint8_t STREAM_AAC_LATM = 0x11;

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
    // For "97 MPEG4-GENERIC/48000/1" this counts 13 characters, up to the slash. The lengths must
    // agree because the comparison covers only v_length characters: a shorter name such as "MPEG4"
    // would otherwise match as a prefix.
    const size_t v_length = std::strcspn(cp_name, "/ ");
    return v_length == std::strlen(AAC_ENCODING) && g_ascii_strncasecmp(cp_name, AAC_ENCODING, v_length) == 0;
}

// The table section that starts in a transport-stream packet (its PID in r_pid); null when the
// packet starts none. r_length: the bytes of the section within the packet.
const uint8_t* tableSection(const uint8_t* cp_packet, uint16_t& r_pid, size_t& r_length)
{
    r_pid = static_cast<uint16_t>(((cp_packet[1] & 0x1f) << 8) | cp_packet[2]);
    const bool v_starts = (cp_packet[1] & 0x40) != 0;
    const uint8_t v_control = (cp_packet[3] >> 4) & 0x3;
    size_t v_at = 4;
    if (v_control == 0x3) {
        // The adaptation field's length byte can push v_at to 260, past the packet, so the bound
        // is checked before the pointer field is read.
        v_at += 1 + static_cast<size_t>(cp_packet[4]);
    }
    if (!v_starts || (v_control & 0x1) == 0 || v_at >= TS_PACKET) {
        return nullptr;
    }
    v_at += 1 + static_cast<size_t>(cp_packet[v_at]); // the pointer field
    if (v_at + 3 > TS_PACKET) {
        return nullptr;
    }
    // The 12-bit length counts the bytes after itself, hence the 3 added: bytes b0 0d give 3 + 13
    // = 16. A section that runs on into later packets is cut at this packet's end.
    const size_t v_section = 3 + (((static_cast<size_t>(cp_packet[v_at + 1]) & 0x0f) << 8) | cp_packet[v_at + 2]);
    r_length = std::min(v_section, TS_PACKET - v_at);
    return cp_packet + v_at;
}

} // namespace

bool SdpAnnouncesAac(const GstSDPMessage* cp_sdp)
{
    // A null description counts as one without medias, so the answer is false.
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
        // The second byte repeats the type of the fragmented unit, so middle and last fragments of
        // a key frame count as well as the first.
        return v_length >= 2 && (cp_payload[1] & NAL_TYPE_MASK) == NAL_IDR;
    }
    if (v_type != NAL_STAP_A && v_type != NAL_STAP_B) {
        return false;
    }
    // Units of an aggregation packet: a 16-bit size before each (STAP-B: after a 16-bit
    // decoding order number).
    size_t v_at = v_type == NAL_STAP_B ? 3 : 1;
    // Needs the two size bytes and at least one byte of the unit, so the subtraction below cannot
    // wrap and the type byte can be read. In an 11-byte STAP-A with units of 2 and 4 bytes, v_at
    // goes from 1 to 3, 5 and 7, where the second unit's type is read.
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

bool TsProgramNamesAac(const uint8_t* cp_data, size_t v_length, uint16_t& r_pmt_pid)
{
    for (size_t v_at = 0; cp_data != nullptr && v_at + TS_PACKET <= v_length; v_at += TS_PACKET) {
        uint16_t v_pid = 0;
        size_t v_size = 0;
        const uint8_t* cp_section = cp_data[v_at] == TS_SYNC ? tableSection(cp_data + v_at, v_pid, v_size) : nullptr;
        // Twelve bytes keep v_size - 4 from wrapping and put bytes 10 and 11, read for the program
        // map, within the section.
        if (cp_section == nullptr || v_size < 12) {
            continue;
        }
        const size_t v_end = v_size - 4; // the CRC
        if (v_pid == 0 && cp_section[0] == TABLE_PAT) {
            for (size_t v_entry = 8; v_entry + 4 <= v_end; v_entry += 4) {
                if (((cp_section[v_entry] << 8) | cp_section[v_entry + 1]) != 0) { // a program, not the network
                    // Only the first program is followed: an entry 00 01 e1 00 gives PID 0x100.
                    // The value outlasts the call, so a later run without an association table can
                    // still be matched.
                    r_pmt_pid = static_cast<uint16_t>(((cp_section[v_entry + 2] & 0x1f) << 8) | cp_section[v_entry + 3]);
                    break;
                }
            }
        } else if (r_pmt_pid != 0 && v_pid == r_pmt_pid && cp_section[0] == TABLE_PMT) {
            // Stream entries begin after the program descriptors, whose length is in bytes 10 and
            // 11: with 6 bytes of them, at 18. Each entry is 5 bytes plus its own descriptors.
            size_t v_entry = 12 + (((static_cast<size_t>(cp_section[10]) & 0x0f) << 8) | cp_section[11]);
            while (v_entry + 5 <= v_end) {
                if (cp_section[v_entry] == STREAM_AAC_ADTS || cp_section[v_entry] == STREAM_AAC_LATM) {
                    return true;
                }
                v_entry += 5 + (((static_cast<size_t>(cp_section[v_entry + 3]) & 0x0f) << 8) | cp_section[v_entry + 4]);
            }
        }
    }
    return false;
}

bool ReadRtpPacket(GstBuffer* p_buffer, RtpPacketHeader& r_header, bool v_h264)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    // On failure r_header is left as it was.
    if (p_buffer == nullptr || !gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return false;
    }
    r_header.mv_time = gst_rtp_buffer_get_timestamp(&v_rtp);
    r_header.mv_seq = gst_rtp_buffer_get_seq(&v_rtp);
    r_header.mv_ssrc = gst_rtp_buffer_get_ssrc(&v_rtp);
    // The payload pointer is valid only while the buffer is mapped, so the test runs before the
    // unmap.
    r_header.mv_h264_key = v_h264 && RtpH264PayloadHasKeyFrame(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)),
                                                               gst_rtp_buffer_get_payload_len(&v_rtp));
    gst_rtp_buffer_unmap(&v_rtp);
    return true;
}

} // namespace DURedEzo_RazirOvEVud
