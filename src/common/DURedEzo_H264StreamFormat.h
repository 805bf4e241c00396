// DURedEzo_H264StreamFormat.h
// What the camera's stream carries, read from its session description and its RTP packets
// (whether the description names AAC audio, an RTP packet's header, whether an H.264
// payload carries a key frame), and what the multiplexer's program tables name. Thread: any.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gst/gst.h>
#include <gst/sdp/gstsdpmessage.h>

namespace DURedEzo_RazirOvEVud {

/// True when the session description has an audio stream of the encoding MPEG4-GENERIC
/// (AAC), named in one of its "rtpmap" attributes (case ignored).
bool SdpAnnouncesAac(const GstSDPMessage* cp_sdp);

/// True when an RTP payload of H.264 carries (a part of) a key frame (an IDR slice): a
/// single unit, a unit of an aggregation packet (STAP-A, STAP-B) or a fragment (FU-A, FU-B).
bool RtpH264PayloadHasKeyFrame(const uint8_t* cp_payload, size_t v_length);

// The header of an RTP packet, and for H.264 whether its payload carries a key frame.
struct RtpPacketHeader {
    uint32_t mv_time = 0;
    uint16_t mv_seq = 0;
    uint32_t mv_ssrc = 0;
    bool mv_h264_key = false; // only when asked for
};

/// Reads the header of the RTP packet in a buffer (and, when v_h264, whether its H.264
/// payload carries a key frame); false when the buffer holds no RTP packet.
bool ReadRtpPacket(GstBuffer* p_buffer, RtpPacketHeader& r_header, bool v_h264 = false);

/// True when a run of whole transport-stream packets holds a program map table that lists an
/// AAC stream (ADTS or LATM). r_pmt_pid: the program map table's PID, taken from a program
/// association table of the run, or from an earlier run (0 before one came).
bool TsProgramNamesAac(const uint8_t* cp_data, size_t v_length, uint16_t& r_pmt_pid);

} // namespace DURedEzo_RazirOvEVud
