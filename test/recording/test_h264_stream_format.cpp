// test_h264_stream_format.cpp
// What the recorder reads of the camera's stream without a camera: the key frames in the RTP
// payloads of H.264, an RTP packet's header, and the AAC audio in a session description.
// The start watch at work (a real camera stream) is tested in test_h264_rtsp.cpp.
#include "DURedEzo_H264StreamFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

using namespace DURedEzo_RazirOvEVud;

namespace {

TEST(H264StreamFormatTest, KeyFramesAreFoundInEveryFormOfPayload)
{
    struct Case {
        std::vector<uint8_t> v_payload;
        bool v_key;
        const char* cp_why;
    };
    // The low five bits of the first byte give the unit type: 0x65 is type 5, an IDR slice, while
    // 0x7c is type 28, a fragment. A fragment's second byte holds the real type, so 0x85 (start
    // bit) and 0x45 (end bit) both yield 5. In an aggregate, two-byte lengths precede the units.
    // The length 9 with two bytes left must yield false, and so must the empty unit, although an
    // IDR slice follows it: the scan ends there.
    const Case v_cases[] = {
        {{0x65, 0x88, 0x84}, true, "a single IDR slice"},
        {{0x41, 0x9a, 0x02}, false, "a single slice of another picture"},
        {{0x67, 0x42, 0xc0}, false, "a single SPS: no picture"},
        {{0x7c, 0x85, 0x88}, true, "FU-A, first fragment of an IDR slice"},
        {{0x7c, 0x45, 0x88}, true, "FU-A, last fragment of an IDR slice"},
        {{0x5c, 0x81, 0x9a}, false, "FU-A of another slice"},
        {{0x7d, 0x85, 0x00, 0x01}, true, "FU-B of an IDR slice"},
        {{0x7c}, false, "FU-A without its header"},
        {{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce, 0x00, 0x02, 0x65, 0x88}, true,
         "STAP-A: SPS, PPS, IDR slice"},
        {{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce}, false, "STAP-A: SPS and PPS only"},
        {{0x79, 0x00, 0x07, 0x00, 0x02, 0x65, 0x88}, true, "STAP-B (decoding order number first)"},
        {{0x78, 0x00, 0x09, 0x65, 0x88}, false, "STAP-A whose unit runs past the packet"},
        {{0x78, 0x00, 0x00, 0x00, 0x02, 0x65, 0x88}, false, "STAP-A with an empty unit"},
        {{0x78, 0x00}, false, "STAP-A cut after its header"},
        {{0x00}, false, "unit type 0"},
        {{0x7e, 0x65}, false, "a reserved type (30)"},
        {{}, false, "an empty payload"},
    };
    for (const Case& cr_case : v_cases) {
        // EXPECT rather than ASSERT lets the remaining payloads run after a mismatch. The size
        // goes along because several cases end exactly where a careless read would pass the last
        // byte.
        EXPECT_EQ(cr_case.v_key, RtpH264PayloadHasKeyFrame(cr_case.v_payload.data(), cr_case.v_payload.size()))
            << cr_case.cp_why;
    }
}

// A session description as a camera sends it, with the given media sections.
std::string sessionDescription(const std::string& cr_media)
{
    // The video section comes first, so an audio section under test is the second media and a
    // search that stops at the first one would miss it.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n" +
           cr_media;
}

TEST(H264StreamFormatTest, AacAudioIsFoundInTheSessionDescription)
{
    struct Case {
        const char* cp_media;
        bool v_aac;
        const char* cp_why;
    };
    // The encoding name must match whole, up to the slash and in either case, and only under an
    // audio section. The PCMU case with format 97 behind it shows that each format of a section
    // counts, not just the first.
    const Case v_cases[] = {
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n", true, "AAC audio"},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000\r\n", true, "the name in small letters"},
        {"m=audio 0 RTP/AVP 0 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:97 MPEG4-GENERIC/8000\r\n", true,
         "AAC as the second format"},
        {"", false, "no audio at all"},
        {"m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", false, "G.711 audio"},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC-X/48000\r\n", false, "a longer name"},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97\r\n", false, "an rtpmap without a name"},
        {"m=application 0 RTP/AVP 98\r\na=rtpmap:98 MPEG4-GENERIC/90000\r\n", false, "not an audio stream"},
    };
    for (const Case& cr_case : v_cases) {
        GstSDPMessage* p_sdp = nullptr;
        // Each case parses into a new message, so no media section of an earlier case can remain
        // in it.
        ASSERT_EQ(GST_SDP_OK, gst_sdp_message_new(&p_sdp));
        const std::string v_text = sessionDescription(cr_case.cp_media);
        ASSERT_EQ(GST_SDP_OK,
                  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(v_text.data()),
                                               static_cast<guint>(v_text.size()), p_sdp))
            << cr_case.cp_why;
        // A mismatch here does not leave the test, so the message is still freed below.
        EXPECT_EQ(cr_case.v_aac, SdpAnnouncesAac(p_sdp)) << cr_case.cp_why;
        gst_sdp_message_free(p_sdp);
    }
    EXPECT_FALSE(SdpAnnouncesAac(nullptr));
}

// An RTP packet of the given header and payload.
GstBuffer* rtpPacket(uint32_t v_time, uint16_t v_seq, uint32_t v_ssrc, const std::vector<uint8_t>& cr_payload)
{
    // The two zeros ask for no padding and no contributing sources, which leaves the plain 12-byte
    // header before the payload.
    GstBuffer* p_buffer = gst_rtp_buffer_new_allocate(static_cast<guint>(cr_payload.size()), 0, 0);
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(p_buffer, GST_MAP_WRITE, &v_rtp);
    gst_rtp_buffer_set_timestamp(&v_rtp, v_time);
    gst_rtp_buffer_set_seq(&v_rtp, v_seq);
    gst_rtp_buffer_set_ssrc(&v_rtp, v_ssrc);
    if (!cr_payload.empty()) {
        std::copy(cr_payload.begin(), cr_payload.end(), static_cast<uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)));
    }
    // The header and payload are written through the mapping, which has to end before the buffer
    // is handed on for reading.
    gst_rtp_buffer_unmap(&v_rtp);
    // The caller owns the reference and has to unref it.
    return p_buffer;
}

TEST(H264StreamFormatTest, AnRtpPacketsHeaderIsReadAndAKeyFrameOnlyWhenAskedFor)
{
    gst_init(nullptr, nullptr);
    // The time lies near the top of 32 bits and the sequence number is the largest of 16, so a
    // signed or narrowed read would show. The four different bytes of the source reveal a wrong
    // byte order.
    GstBuffer* p_key = rtpPacket(0xFFFFFFF0u, 65535, 0x12345678u, {0x65, 0x88, 0x84});
    RtpPacketHeader v_header;
    ASSERT_TRUE(ReadRtpPacket(p_key, v_header, true));
    EXPECT_EQ(0xFFFFFFF0u, v_header.mv_time);
    EXPECT_EQ(65535, v_header.mv_seq);
    EXPECT_EQ(0x12345678u, v_header.mv_ssrc);
    EXPECT_TRUE(v_header.mv_h264_key);
    // The same header object still holds true from the read above, so this also proves that the
    // flag is cleared and not merely left alone.
    ASSERT_TRUE(ReadRtpPacket(p_key, v_header, false));
    EXPECT_FALSE(v_header.mv_h264_key) << "audio is no H.264";
    gst_buffer_unref(p_key);

    // The first byte carries the valid RTP version 2, so it is the length, short of the 12-byte
    // fixed header, that rules the packet out.
    const uint8_t v_short[] = {0x80, 0x60, 0x00};
    GstBuffer* p_not_rtp = gst_buffer_new_memdup(v_short, sizeof(v_short));
    EXPECT_FALSE(ReadRtpPacket(p_not_rtp, v_header)) << "three bytes are no RTP packet";
    gst_buffer_unref(p_not_rtp);
    EXPECT_FALSE(ReadRtpPacket(nullptr, v_header));
}

// A transport-stream packet of a PID that starts a table section (after a pointer field of
// 0), the section's bytes given up to its CRC (four bytes of 0 stand for it), filled up with
// 0xff; with v_adaptation an adaptation field of two bytes goes first.
std::vector<uint8_t> tablePacket(uint16_t v_pid, std::vector<uint8_t> v_section, bool v_adaptation = false)
{
    // 0x47 is the sync byte and 0x40 marks the start of a section. The PID's upper bits share that
    // second byte, so it must stay within 13 bits. In the fourth byte, 0x10 means payload only and
    // 0x30 an adaptation field followed by payload.
    std::vector<uint8_t> v_packet = {0x47, static_cast<uint8_t>(0x40 | (v_pid >> 8)), static_cast<uint8_t>(v_pid & 0xff),
                                     static_cast<uint8_t>(v_adaptation ? 0x30 : 0x10)};
    if (v_adaptation) {
        // The first byte is the field's length, not counting itself; the second holds its flags,
        // none set.
        v_packet.insert(v_packet.end(), {0x01, 0x00});
    }
    v_packet.push_back(0x00); // pointer field
    // The three bytes up to and including the length field don't count, the CRC does: a table of
    // 12 bytes gives 12 + 4 - 3 = 13.
    const size_t v_length = v_section.size() + 4 - 3; // after the length field, with the CRC
    // Bytes 1 and 2 are placeholders in the caller's section, which must therefore have at least
    // three bytes. The section was passed by value, so the caller's copy stays as it was.
    v_section[1] = static_cast<uint8_t>(0xb0 | (v_length >> 8));
    v_section[2] = static_cast<uint8_t>(v_length & 0xff);
    v_packet.insert(v_packet.end(), v_section.begin(), v_section.end());
    v_packet.insert(v_packet.end(), {0, 0, 0, 0});
    v_packet.resize(188, 0xff);
    return v_packet;
}

// A program association table naming program 1 at the PID 0x0020 (after the network's, 0).
std::vector<uint8_t> pat(bool v_network_first = false)
{
    std::vector<uint8_t> v_section = {0x00, 0, 0, 0x00, 0x01, 0xc1, 0x00, 0x00};
    if (v_network_first) {
        // Program number 0 points to the network table at PID 0x10; a reader that took the first
        // entry blindly would look for the map table there.
        v_section.insert(v_section.end(), {0x00, 0x00, 0xe0, 0x10});
    }
    v_section.insert(v_section.end(), {0x00, 0x01, 0xe0, 0x20});
    return tablePacket(0, v_section);
}

// A program map table of program 1 (PCR PID 0x41) with the streams (type, PID) and, before
// each, v_descriptor bytes of descriptors.
std::vector<uint8_t> pmt(const std::vector<std::pair<uint8_t, uint16_t>>& cr_streams, uint8_t v_descriptor = 0,
                         bool v_adaptation = false)
{
    std::vector<uint8_t> v_section = {0x02, 0, 0, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xe0, 0x41, 0xf0, 0x00};
    for (const auto& cr_stream : cr_streams) {
        // Each entry takes five bytes, the last being the length of the descriptors that follow
        // it. With 6 of them, the second entry starts at offset 12 + 5 + 6 = 23, which a reader
        // finds only by adding that length.
        v_section.insert(v_section.end(), {cr_stream.first, static_cast<uint8_t>(0xe0 | (cr_stream.second >> 8)),
                                           static_cast<uint8_t>(cr_stream.second & 0xff), 0xf0, v_descriptor});
        v_section.insert(v_section.end(), v_descriptor, 0x0a);
    }
    return tablePacket(0x20, v_section, v_adaptation);
}

TEST(H264StreamFormatTest, AProgramTableThatNamesAacIsFoundInTheMultiplexersPackets)
{
    auto run = [](std::initializer_list<std::vector<uint8_t>> v_packets) {
        std::vector<uint8_t> v_bytes;
        for (const std::vector<uint8_t>& cr_packet : v_packets) {
            v_bytes.insert(v_bytes.end(), cr_packet.begin(), cr_packet.end());
        }
        return v_bytes;
    };
    const std::vector<uint8_t> VIDEO = pmt({{0x1b, 0x41}});
    // Stream type 0x1b is H.264 and 0x0f is AAC.
    const std::vector<uint8_t> BOTH = pmt({{0x1b, 0x41}, {0x0f, 0x43}});
    struct Case {
        const char* cp_what;
        std::vector<uint8_t> v_bytes;
        uint16_t v_pmt_pid_before;
        bool v_named;
        uint16_t v_pmt_pid_after;
    };
    std::vector<uint8_t> v_not_synced = run({pat(), BOTH});
    // Byte 188 is the sync byte of the second packet. The association table before it stays
    // readable, so the PID is still learned while the audio goes unnoticed.
    v_not_synced[188] = 0x48;
    // A PID of 0 stands for a map table not yet located. The cut run keeps 100 bytes, and the AAC
    // entry ends at byte 4 + 1 + 12 + 5 + 5 = 27, so it is refused for not being a whole packet
    // and not for lacking the entry.
    const Case v_cases[] = {
        {"the table names the video only", run({pat(), VIDEO}), 0, false, 0x20},
        {"the table names the video and the AAC audio", run({pat(), BOTH}), 0, true, 0x20},
        {"the AAC audio after descriptors", run({pat(), pmt({{0x1b, 0x41}, {0x0f, 0x43}}, 6)}), 0, true, 0x20},
        {"LATM audio", run({pat(), pmt({{0x11, 0x44}})}), 0, true, 0x20},
        {"an adaptation field before the table", run({pat(), pmt({{0x0f, 0x43}}, 0, true)}), 0, true, 0x20},
        {"the network's entry first in the association table", run({pat(true), BOTH}), 0, true, 0x20},
        {"a map table before any association table", run({BOTH}), 0, false, 0},
        {"its PID known from an earlier run", run({BOTH}), 0x20, true, 0x20},
        {"a packet out of sync", v_not_synced, 0, false, 0x20},
        {"a run that is not whole packets", std::vector<uint8_t>(BOTH.begin(), BOTH.begin() + 100), 0x20, false, 0x20},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        // The function takes the PID in and gives it back through the same variable, which is how
        // one run's knowledge serves the next; the copy keeps the constant case unchanged.
        uint16_t v_pmt_pid = cr_case.v_pmt_pid_before;
        EXPECT_EQ(cr_case.v_named, TsProgramNamesAac(cr_case.v_bytes.data(), cr_case.v_bytes.size(), v_pmt_pid));
        EXPECT_EQ(cr_case.v_pmt_pid_after, v_pmt_pid);
    }
}

} // namespace
