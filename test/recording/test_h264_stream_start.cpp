// test_h264_stream_start.cpp
// What the start watch reads of the camera's stream without a camera: the key frames in
// the RTP payloads of H.264, and the AAC audio in a session description. The watch at work
// (a real camera stream) is tested in test_h264_rtsp.cpp.
#include "DURedEzo_H264StreamStart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gst/gst.h>

using namespace DURedEzo_RazirOvEVud;

namespace {

// Runs tables of payload bytes and session descriptions through two detection functions and
// compares each answer with the flag in the row. A row carries its whole case and the text printed
// on failure, so a new form needs only a new row. The payload test passes raw bytes, while the
// audio test first has GStreamer parse the text, because the function takes a parsed message. No
// state passes from one row to the next.
TEST(H264StreamStartTest, KeyFramesAreFoundInEveryFormOfPayload)
{
    struct Case {
        std::vector<uint8_t> v_payload;
        bool v_key;
        const char* cp_why;
    };
    // The low five bits of the first byte give the unit type: 0x65 & 0x1f is 5 (IDR), 0x41 gives
    // 1, 0x7c gives 28 (FU-A). In a fragment the slice type is in the second byte instead: 0x85
    // and 0x45 both give 5, whichever of the start and end bits is set. In a STAP each unit
    // follows its two-byte size, as in 00 02 65 88.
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
        // For the empty payload data() may be null, so the size has to be checked before the first
        // byte is read.
        EXPECT_EQ(cr_case.v_key, RtpH264PayloadHasKeyFrame(cr_case.v_payload.data(), cr_case.v_payload.size()))
            << cr_case.cp_why;
    }
}

// A session description as a camera sends it, with the given media sections.
std::string sessionDescription(const std::string& cr_media)
{
    // The video section is in every description, so its H264 rtpmap must never count as audio. The
    // media text goes last and has to bring its own "m=" line and line ends.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n" +
           cr_media;
}

TEST(H264StreamStartTest, AacAudioIsFoundInTheSessionDescription)
{
    struct Case {
        const char* cp_media;
        bool v_aac;
        const char* cp_why;
    };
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
        // Each row gets a new message, so no media of an earlier row can answer for a later one.
        ASSERT_EQ(GST_SDP_OK, gst_sdp_message_new(&p_sdp));
        const std::string v_text = sessionDescription(cr_case.cp_media);
        ASSERT_EQ(GST_SDP_OK,
                  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(v_text.data()),
                                               static_cast<guint>(v_text.size()), p_sdp))
            << cr_case.cp_why;
        // EXPECT rather than ASSERT: after a wrong answer the test still goes on to free the
        // message.
        EXPECT_EQ(cr_case.v_aac, SdpAnnouncesAac(p_sdp)) << cr_case.cp_why;
        gst_sdp_message_free(p_sdp);
    }
    // A missing description counts as one without AAC.
    EXPECT_FALSE(SdpAnnouncesAac(nullptr));
}

} // namespace
