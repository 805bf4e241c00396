// test_h264_arrivals.cpp
// What the camera's packets tell as they come into the source, without GStreamer: which
// stream a sender report belongs to (kept until its sender's packets come), when each video
// packet came, where the streams' arrival places the audio on the video's times, and when
// the packets that came tell it as closely as they will. Each table row is a run of packets
// and reports as they come.
#include "DURedEzo_H264Arrivals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS_NS = 1000000;
constexpr uint32_t VIDEO_SSRC = 0x1111;
constexpr uint32_t AUDIO_SSRC = 0x2222;

Arrivals::Bounds bounds(size_t v_pending_max = 8, size_t v_video_kept = 16)
{
    return {{2000 * MS_NS, 3000 * MS_NS, 5 * MS_NS, 5}, v_pending_max, v_video_kept};
}

SenderReport report(uint32_t v_ssrc, uint32_t v_rtp)
{
    return {v_ssrc, 3900000000ull * 1000000000ull, v_rtp};
}

TEST(H264ArrivalsTest, ReportsOfASenderWhosePacketsHaveNotComeAreKeptForThem)
{
    Arrivals v_arrivals(bounds(3));
    Arrivals::Stream v_stream = Arrivals::VIDEO;
    uint32_t v_rate = 0;
    EXPECT_FALSE(v_arrivals.StreamOfReport(report(AUDIO_SSRC, 1), v_stream, v_rate)) << "no packet of it yet";
    EXPECT_FALSE(v_arrivals.StreamOfReport(report(0x9999, 2), v_stream, v_rate)) << "a sender that never sends";
    EXPECT_FALSE(v_arrivals.StreamOfReport(report(AUDIO_SSRC, 3), v_stream, v_rate));

    const std::vector<SenderReport> v_video_known =
        v_arrivals.NotePacket(Arrivals::VIDEO, 90000, 0, 0, VIDEO_SSRC, 10, 1000);
    EXPECT_TRUE(v_video_known.empty()) << "none of the video's";
    const std::vector<SenderReport> v_audio_known =
        v_arrivals.NotePacket(Arrivals::AUDIO, 48000, 0, 0, AUDIO_SSRC, 20, 5000);
    ASSERT_EQ(2u, v_audio_known.size()) << "the audio's, in the order they came";
    EXPECT_EQ(1u, v_audio_known[0].mv_rtp_time);
    EXPECT_EQ(3u, v_audio_known[1].mv_rtp_time);
    EXPECT_TRUE(v_arrivals.NotePacket(Arrivals::AUDIO, 48000, 0, 0, AUDIO_SSRC, 21, 5960).empty()) << "handed once";

    ASSERT_TRUE(v_arrivals.StreamOfReport(report(AUDIO_SSRC, 4), v_stream, v_rate));
    EXPECT_EQ(Arrivals::AUDIO, v_stream);
    EXPECT_EQ(48000u, v_rate);
    ASSERT_TRUE(v_arrivals.StreamOfReport(report(VIDEO_SSRC, 5), v_stream, v_rate));
    EXPECT_EQ(Arrivals::VIDEO, v_stream);
    EXPECT_EQ(90000u, v_rate);

    // Only the last few are kept.
    Arrivals v_few(bounds(2));
    for (uint32_t v_rtp = 1; v_rtp <= 4; ++v_rtp) {
        (void)v_few.StreamOfReport(report(AUDIO_SSRC, v_rtp), v_stream, v_rate);
    }
    const std::vector<SenderReport> v_last = v_few.NotePacket(Arrivals::AUDIO, 48000, 0, 0, AUDIO_SSRC, 1, 0);
    ASSERT_EQ(2u, v_last.size());
    EXPECT_EQ(3u, v_last[0].mv_rtp_time);
    EXPECT_EQ(4u, v_last[1].mv_rtp_time);
}

TEST(H264ArrivalsTest, WhenAVideoPacketCameIsKeptBySequenceNumber)
{
    Arrivals v_arrivals(bounds(8, 16));
    struct Case {
        uint16_t v_seq;
        int64_t v_came_us; // expected; -1: not known
    };
    // Packets 65530..65535 and 0..13 came (the numbers wrap), each at 1000 us + its number; the
    // last 16 are kept.
    for (uint32_t v_i = 0; v_i < 20; ++v_i) {
        const uint16_t v_seq = static_cast<uint16_t>(65530u + v_i);
        (void)v_arrivals.NotePacket(Arrivals::VIDEO, 90000, 0, 1000 + v_seq, VIDEO_SSRC, v_seq, 0);
    }
    const Case v_cases[] = {
        {13, 1013}, {0, 1000}, {65535, 66535}, {65534, 66534}, {65533, -1}, {65530, -1}, {14, -1},
    };
    for (const Case& cr_case : v_cases) {
        EXPECT_EQ(cr_case.v_came_us, v_arrivals.VideoCameUs(cr_case.v_seq, -1)) << cr_case.v_seq;
    }
}

TEST(H264ArrivalsTest, TheAudioIsPlacedByHowLateTheSourceTimesEachStreamAgainstItsArrival)
{
    struct Packet {
        Arrivals::Stream v_stream;
        int64_t v_arrival_ms; // when it was read into the source; -1: only leaves it now
        uint32_t v_rtp;
        int64_t v_source_ms; // when it left the source (the source's time); -1: still in it
    };
    struct Case {
        const char* cp_what;
        std::vector<Packet> v_packets;
        int64_t v_audio_source_ms; // the audio packet to place
        int64_t v_placed_ms;       // expected
    };
    const Arrivals::Stream V = Arrivals::VIDEO;
    const Arrivals::Stream A = Arrivals::AUDIO;
    // A stream's packets that came every v_step_ms from 100 ms on (RTP v_ticks apart), the
    // first of them read at v_read_ms at once, timed by the source from its first reading.
    auto stream = [](Arrivals::Stream v_stream, int v_count, int64_t v_step_ms, uint32_t v_ticks, int64_t v_read_ms) {
        std::vector<Packet> v_list;
        for (int v_i = 0; v_i < v_count; ++v_i) {
            const int64_t v_came = 100 + v_i * v_step_ms;
            v_list.push_back({v_stream, std::max(v_came, v_read_ms), static_cast<uint32_t>(v_i) * v_ticks,
                              std::max<int64_t>(100, v_read_ms) + v_i * v_step_ms});
        }
        return v_list;
    };
    auto both = [](std::vector<Packet> v_first, const std::vector<Packet>& cr_second) {
        v_first.insert(v_first.end(), cr_second.begin(), cr_second.end());
        return v_first;
    };
    constexpr uint32_t NEW = 192000; // 4 s of the audio's clock
    const Case v_cases[] = {
        {"nothing known: as the source timed it", {}, 700, 700},
        {"both timed by their arrival", both(stream(V, 10, 40, 3600, 0), stream(A, 20, 20, 960, 0)), 180, 180},
        {"the audio's first packets read 300 ms late at once: placed 300 ms earlier",
         both(stream(V, 10, 40, 3600, 0), stream(A, 20, 20, 960, 400)), 480, 180},
        {"the video's first packets read 200 ms late at once: the audio placed 200 ms later with it",
         both(stream(V, 10, 40, 3600, 300), stream(A, 20, 20, 960, 0)), 120, 320},
        {"the audio's clock began anew (+4 s of RTP in 20 ms): judged afresh from there",
         {{A, 100, 0, 100},
          {A, 120, 960, 120},
          {A, 140, NEW + 1920, -1},
          {A, 160, NEW + 2880, -1},
          {A, 180, NEW + 3840, -1},
          {A, -1, 1920, 140}, // the old clock's last packet leaves the source after the new clock came
          {A, -1, NEW + 1920, 4140}},
         4140, 140},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        Arrivals v_arrivals(bounds());
        uint16_t v_seq = 0;
        for (const Packet& cr_packet : cr_case.v_packets) {
            const uint32_t v_rate = cr_packet.v_stream == V ? 90000 : 48000;
            if (cr_packet.v_arrival_ms >= 0) {
                (void)v_arrivals.NotePacket(cr_packet.v_stream, v_rate, cr_packet.v_arrival_ms * MS_NS, 0,
                                            cr_packet.v_stream == V ? VIDEO_SSRC : AUDIO_SSRC, v_seq++, cr_packet.v_rtp);
            }
            if (cr_packet.v_source_ms >= 0) {
                v_arrivals.NoteSourceTime(cr_packet.v_stream, v_rate, cr_packet.v_source_ms * MS_NS, cr_packet.v_rtp);
            }
        }
        EXPECT_EQ(cr_case.v_placed_ms * MS_NS, v_arrivals.PlaceAudio(cr_case.v_audio_source_ms * MS_NS));
    }
}

TEST(H264ArrivalsTest, TheArrivalIsSettledOnceBothStreamsHaveLeftTheSourceAndTellTheirLateness)
{
    struct Case {
        const char* cp_what;
        int v_video_packets; // a frame every 40 ms, from 100 ms on
        int v_audio_packets; // a frame every 20 ms, from 100 ms on
        bool v_video_left;   // the video's first packet has left the source
        int64_t v_now_ms;
        bool v_settled;
    };
    const Case v_cases[] = {
        {"both told by their frames", 10, 20, true, 600, true},
        {"the video not out of the source yet", 10, 20, false, 600, false},
        {"the video not out of the source after the first seconds", 10, 20, false, 5000, false},
        {"no video yet", 0, 20, false, 600, false},
        {"too few video frames yet", 3, 20, true, 250, false},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        Arrivals v_arrivals(bounds());
        for (int v_i = 0; v_i < cr_case.v_video_packets; ++v_i) {
            (void)v_arrivals.NotePacket(Arrivals::VIDEO, 90000, (100 + v_i * 40) * MS_NS, 0, VIDEO_SSRC,
                                        static_cast<uint16_t>(v_i), static_cast<uint32_t>(v_i) * 3600);
        }
        for (int v_i = 0; v_i < cr_case.v_audio_packets; ++v_i) {
            (void)v_arrivals.NotePacket(Arrivals::AUDIO, 48000, (100 + v_i * 20) * MS_NS, 0, AUDIO_SSRC,
                                        static_cast<uint16_t>(v_i), static_cast<uint32_t>(v_i) * 960);
        }
        v_arrivals.NoteSourceTime(Arrivals::AUDIO, 48000, 100 * MS_NS, 0);
        if (cr_case.v_video_left) {
            v_arrivals.NoteSourceTime(Arrivals::VIDEO, 90000, 100 * MS_NS, 0);
        }
        EXPECT_EQ(cr_case.v_settled, v_arrivals.Settled(cr_case.v_now_ms * MS_NS));
    }
}

} // namespace
