// test_h264_frame_times.cpp
// The bookkeeping of the camera's frame times, without GStreamer: the line on key frames
// that come too far apart, the time of the first key frame (refined by the frames that
// follow it), and the times of a stream by the camera's clock and by arrival. Each table
// row is a run of packets as a camera sends them.
#include "DURedEzo_H264CameraClock.h"
#include "DURedEzo_H264FrameTimes.h"
#include "DURedEzo_H264StreamArrival.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr uint32_t RATE = 90000;
constexpr uint32_t FRAME = 3600; // 25 frames a second
constexpr int64_t MS = 1000;     // microseconds

struct Packet {
    uint32_t v_rtp;
    bool v_key;
    int64_t v_wall_us;
};

// Frames every 40 ms from v_first (RTP) and v_wall_us (arrival), one packet each, v_count
// frames; frame i is a key frame when i % v_gop == v_phase.
std::vector<Packet> frames(uint32_t v_first, int64_t v_wall_us, int v_count, int v_gop, int v_phase = 0)
{
    std::vector<Packet> v_packets;
    for (int v_i = 0; v_i < v_count; ++v_i) {
        v_packets.push_back({v_first + static_cast<uint32_t>(v_i) * FRAME, v_i % v_gop == v_phase,
                             v_wall_us + v_i * 40 * MS});
    }
    return v_packets;
}

TEST(H264FrameTimesTest, KeyFramesTooFarApartAreSaidOnceAndAKeyFrameAtTheLimitIsOnTime)
{
    struct Case {
        const char* cp_what;
        std::vector<Packet> v_packets;
        int v_late_at; // index of the packet at which the line is due; -1: never
    };
    // Limit 2 s: 50 frames. A key frame comes in two packets of its time: the parameter sets
    // (no key frame), then the picture.
    std::vector<Packet> v_split;
    for (const Packet& cr_frame : frames(0, 0, 160, 50)) {
        if (cr_frame.v_key) {
            v_split.push_back({cr_frame.v_rtp, false, cr_frame.v_wall_us});
        }
        v_split.push_back(cr_frame);
    }
    const Case v_cases[] = {
        {"a key frame every 2.00 s, exactly the limit", frames(0, 0, 160, 50), -1},
        {"a key frame every 2.04 s: the frame at 2.00 s is the first past it", frames(0, 0, 160, 51), 51},
        {"the RTP time wraps between two key frames", frames(0xFFFFFFFFu - 20 * FRAME, 0, 160, 50), -1},
        {"the RTP time wraps, key frames 2.04 s apart", frames(0xFFFFFFFFu - 20 * FRAME, 0, 160, 51), 51},
        {"key frames at the limit, their parameter sets in packets of their own", v_split, -1},
        {"no key frame at all: counted from the first frame", frames(0, 0, 60, 1000, 999), 51},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        H264FrameTimes v_times(RATE, 2);
        int v_late_at = -1;
        int v_lines = 0;
        for (size_t v_i = 0; v_i < cr_case.v_packets.size(); ++v_i) {
            const Packet& cr_packet = cr_case.v_packets[v_i];
            if (v_times.NotePacket(cr_packet.v_rtp, cr_packet.v_key, cr_packet.v_wall_us).mv_key_late) {
                v_late_at = v_late_at < 0 ? static_cast<int>(v_i) : v_late_at;
                ++v_lines;
            }
        }
        EXPECT_EQ(cr_case.v_late_at, v_late_at);
        EXPECT_EQ(cr_case.v_late_at < 0 ? 0 : 1, v_lines) << "one line at most";
    }
}

TEST(H264FrameTimesTest, TheFirstKeyFrameIsTimedByTheFramesThatFollowItInOrder)
{
    struct Case {
        const char* cp_what;
        std::vector<Packet> v_packets;
        int64_t v_first_key_us; // -1: none
    };
    // The first 13 frames read 500 ms late, all at once; the rest as they come.
    std::vector<Packet> v_late_read = frames(1000, 1000 * MS, 40, 25);
    for (size_t v_i = 0; v_i < 13; ++v_i) {
        v_late_read[v_i].v_wall_us = 1500 * MS;
    }
    // Two B-frames between references, sent in decoding order (I0 P3 B1 B2 P6 B4 B5 ...),
    // each as the encoder gives it: a reference picture 80 ms ahead of its time.
    std::vector<Packet> v_bframes;
    const int v_order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (int v_i = 0; v_i < 10; ++v_i) {
        v_bframes.push_back({static_cast<uint32_t>(v_order[v_i]) * FRAME, v_order[v_i] == 0, (1000 + v_i * 40) * MS});
    }
    // The same B-frames, the key frame and the three frames after it read 300 ms late, all at
    // once (the source held them): the B-frames that follow tell, one frame behind their
    // time as the encoder sends them.
    std::vector<Packet> v_bframes_late = v_bframes;
    for (size_t v_i = 0; v_i < 4; ++v_i) {
        v_bframes_late[v_i].v_wall_us = 1300 * MS;
    }
    // A camera that hangs half a second after its third frame; its clock ran 0.3 s further
    // than the wall clock meanwhile (the frames after it would tell 220 ms early).
    std::vector<Packet> v_hang = frames(0, 1000 * MS, 3, 25);
    for (const Packet& cr_frame : frames(15 * FRAME, 1380 * MS, 5, 25, 99)) {
        v_hang.push_back(cr_frame);
    }
    // The camera's clock began anew after two frames (a step back of 10 s).
    std::vector<Packet> v_back = frames(900000, 1000 * MS, 2, 25);
    for (const Packet& cr_frame : frames(0, 580 * MS, 10, 25, 99)) {
        v_back.push_back(cr_frame);
    }
    // Frames read 300 ms late for 2.4 s: only those within 2 s of the key frame count.
    std::vector<Packet> v_window = frames(0, 1000 * MS, 80, 1000);
    for (size_t v_i = 0; v_i < v_window.size(); ++v_i) {
        v_window[v_i].v_wall_us += v_i < 60 ? 300 * MS : 0;
    }
    const Case v_cases[] = {
        {"frames as they come", frames(0, 1000 * MS, 40, 25), 1000 * MS},
        {"the first frames read late: the frames read at once tell", v_late_read, 1000 * MS},
        {"B-frames: a reference sent ahead of its time tells nothing", v_bframes, 1000 * MS},
        {"a camera that hung, its clock run on: a long step ends it", v_hang, 1000 * MS},
        {"B-frames, the first frames read late: the B-frames after them tell", v_bframes_late, 1040 * MS},
        {"the camera's clock began anew: a step back of more than 0.2 s ends it", v_back, 1000 * MS},
        {"frames after 2 s tell nothing", v_window, 1300 * MS},
        {"no key frame", frames(0, 1000 * MS, 20, 1000, 999), -1},
        {"a picture before the first key frame tells nothing", frames(0, 1000 * MS, 40, 25, 1), 1040 * MS},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        H264FrameTimes v_times(RATE, 50);
        for (const Packet& cr_packet : cr_case.v_packets) {
            (void)v_times.NotePacket(cr_packet.v_rtp, cr_packet.v_key, cr_packet.v_wall_us);
        }
        // The first key frame of the run.
        int64_t v_first_key = -1;
        const auto v_key = std::find_if(cr_case.v_packets.begin(), cr_case.v_packets.end(),
                                        [](const Packet& cr_packet) { return cr_packet.v_key; });
        if (v_key != cr_case.v_packets.end() && v_times.KeyWallUs(v_key->v_rtp, v_first_key)) {
            EXPECT_EQ(cr_case.v_first_key_us, v_first_key);
        } else {
            EXPECT_EQ(-1, cr_case.v_first_key_us);
        }
    }
}

// The key frame that begins a recording need not be the first whose packets came (a first
// key frame that never came whole): each key frame's time is kept, refined by the frames
// after it, the last few of them.
TEST(H264FrameTimesTest, EachKeyFrameIsTimedAndTheLastFewAreKept)
{
    H264FrameTimes v_times(RATE, 50);
    std::vector<Packet> v_packets = frames(0, 1000 * MS, 250, 25); // a key frame a second
    // The sixth key frame and the two frames after it read 300 ms late, all at once.
    for (size_t v_i = 125; v_i < 128; ++v_i) {
        v_packets[v_i].v_wall_us = 6300 * MS;
    }
    for (const Packet& cr_packet : v_packets) {
        (void)v_times.NotePacket(cr_packet.v_rtp, cr_packet.v_key, cr_packet.v_wall_us);
    }
    int64_t v_wall = 0;
    EXPECT_FALSE(v_times.KeyWallUs(0, v_wall)) << "the first key frame is no longer kept";
    EXPECT_FALSE(v_times.KeyWallUs(FRAME, v_wall)) << "no key frame";
    for (int v_second = 2; v_second < 10; ++v_second) {
        ASSERT_TRUE(v_times.KeyWallUs(static_cast<uint32_t>(v_second * 25) * FRAME, v_wall)) << v_second;
        EXPECT_EQ((1000 + v_second * 1000) * MS, v_wall) << v_second;
    }
}

TEST(H264CameraClockTimelineTest, KeepsTheCamerasTimesWhateverTheSourceMoved)
{
    struct Step {
        uint32_t v_rtp;
        int64_t v_source_ns;
        int64_t v_camera_ns; // expected
    };
    struct Case {
        const char* cp_what;
        uint32_t v_rate;
        std::vector<Step> v_steps;
    };
    constexpr int64_t MS_NS = 1000000;
    const Case v_cases[] = {
        {"the source's own times", RATE,
         {{0, 100 * MS_NS, 100 * MS_NS}, {3600, 140 * MS_NS, 140 * MS_NS}, {7200, 180 * MS_NS, 180 * MS_NS}}},
        {"the lip sync moves the stream 130 ms later", RATE,
         {{0, 100 * MS_NS, 100 * MS_NS}, {3600, 270 * MS_NS, 140 * MS_NS}, {7200, 310 * MS_NS, 180 * MS_NS}}},
        {"a B-frame shown before the reference sent ahead of it", RATE,
         {{0, 100 * MS_NS, 100 * MS_NS}, {10800, 220 * MS_NS, 220 * MS_NS}, {3600, 220 * MS_NS, 140 * MS_NS}}},
        {"the RTP time wraps", RATE,
         {{0xFFFFF000u, 100 * MS_NS, 100 * MS_NS},
          {0xFFFFF000u + 3600u, 140 * MS_NS, 140 * MS_NS},
          {0xFFFFF000u + 7200u, 180 * MS_NS, 180 * MS_NS}}},
        {"the camera's clock began anew: counted from there", RATE,
         {{500000, 100 * MS_NS, 100 * MS_NS}, {3600, 140 * MS_NS, 140 * MS_NS}, {7200, 180 * MS_NS, 180 * MS_NS}}},
        {"audio at 48 kHz", 48000, {{1000, 50 * MS_NS, 50 * MS_NS}, {1000 + 48000, 1050 * MS_NS + 2 * MS_NS, 1050 * MS_NS}}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        CameraClockTimeline v_timeline(cr_case.v_rate, 3000 * MS_NS);
        for (const Step& cr_step : cr_case.v_steps) {
            EXPECT_EQ(cr_step.v_camera_ns, v_timeline.Place(cr_step.v_rtp, cr_step.v_source_ns)) << cr_step.v_rtp;
            int64_t v_time = 0;
            ASSERT_TRUE(v_timeline.TimeOf(cr_step.v_rtp, v_time));
            EXPECT_EQ(cr_step.v_camera_ns, v_time) << cr_step.v_rtp;
            uint32_t v_rtp = 0;
            ASSERT_TRUE(v_timeline.RtpTimeOf(cr_step.v_camera_ns, v_rtp));
            EXPECT_EQ(cr_step.v_rtp, v_rtp);
        }
    }
}

TEST(H264StreamArrivalTest, AStreamsLatenessIsJudgedByItsPacketsThatCamePromptly)
{
    constexpr int64_t MS_NS = 1000000;
    struct Arrival {
        int64_t v_arrival_ns;
        uint32_t v_rtp;
    };
    struct Case {
        const char* cp_what;
        std::vector<Arrival> v_arrivals;
        int64_t v_source_ns; // the source's time of the first packet (RTP 48000)
        int64_t v_late_ns;
    };
    // 48 kHz audio, a packet every 20 ms (960 ticks) from RTP time 48000; the first
    // v_late_count packets read v_late_ns late, each (v_burst false) or all at the time the
    // first one is read (v_burst true).
    auto packets = [](int64_t v_first_ns, int v_count, int64_t v_late_ns, int v_late_count, bool v_burst) {
        std::vector<Arrival> v_list;
        for (int v_i = 0; v_i < v_count; ++v_i) {
            const int64_t v_on_time = v_first_ns + v_i * 20 * MS_NS;
            const int64_t v_late = v_burst ? v_first_ns + v_late_ns : v_on_time + v_late_ns;
            v_list.push_back({v_i < v_late_count ? v_late : v_on_time, 48000u + static_cast<uint32_t>(v_i) * 960u});
        }
        return v_list;
    };
    const Case v_cases[] = {
        {"read as it came, timed by its arrival", packets(1000 * MS_NS, 50, 0, 0, false), 1000 * MS_NS, 0},
        {"the first packets read 500 ms late all at once, timed by that", packets(1000 * MS_NS, 100, 500 * MS_NS, 26, true),
         1500 * MS_NS, 500 * MS_NS},
        {"timed 6 s early (the session's first packet over TCP)", packets(7000 * MS_NS, 50, 0, 0, false), 1000 * MS_NS,
         -6000 * MS_NS},
        {"a prompter packet after the first 2 s tells nothing", packets(1000 * MS_NS, 200, 300 * MS_NS, 120, false),
         1300 * MS_NS, 0},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        StreamArrival v_stream(48000, {2000 * MS_NS, 3000 * MS_NS, 5 * MS_NS, 5});
        int64_t v_late = 0;
        EXPECT_FALSE(v_stream.Lateness(v_late)) << "nothing known yet";
        uint16_t v_seq = 0;
        for (const Arrival& cr_arrival : cr_case.v_arrivals) {
            v_stream.NoteArrival(cr_arrival.v_arrival_ns, v_seq++, cr_arrival.v_rtp);
        }
        EXPECT_FALSE(v_stream.Lateness(v_late)) << "no time of the source yet";
        v_stream.NoteSourceTime(cr_case.v_source_ns, 48000);
        v_stream.NoteSourceTime(cr_case.v_source_ns + 999 * MS_NS, 48960); // only the first counts
        ASSERT_TRUE(v_stream.Lateness(v_late));
        EXPECT_EQ(cr_case.v_late_ns, v_late);
    }
}

// A stream's packets as the camera sent them, in sequence order, each taking its own time on
// the way (a network that reorders them from the stream's first packet on).
struct Sent {
    uint32_t v_rtp;
    int64_t v_sent_ms;
    int64_t v_delay_ms;
};

struct Came {
    int64_t v_arrival_ns;
    uint16_t v_seq;
    uint32_t v_rtp;
};

// The packets in the order they came (those that came at once in the order they were sent).
std::vector<Came> inTheOrderTheyCame(const std::vector<Sent>& cr_sent)
{
    constexpr int64_t MS_NS = 1000000;
    std::vector<Came> v_came;
    for (size_t v_i = 0; v_i < cr_sent.size(); ++v_i) {
        v_came.push_back({(cr_sent[v_i].v_sent_ms + cr_sent[v_i].v_delay_ms) * MS_NS, static_cast<uint16_t>(65500 + v_i),
                          cr_sent[v_i].v_rtp});
    }
    std::stable_sort(v_came.begin(), v_came.end(),
                     [](const Came& cr_a, const Came& cr_b) { return cr_a.v_arrival_ns < cr_b.v_arrival_ns; });
    return v_came;
}

// Delays of 0..300 ms that change from packet to packet as a reordering network's do.
int64_t scatteredDelayMs(size_t v_i)
{
    return static_cast<int64_t>((v_i * 131 + 57) % 301);
}

TEST(H264StreamArrivalTest, PacketsReorderedFromTheFirstOneOnTellTheLatenessByTheOneThatCameSoonest)
{
    constexpr int64_t MS_NS = 1000000;
    constexpr int64_t LATE_MS = 250; // the source's times lie this late against the sending
    struct Case {
        const char* cp_what;
        uint32_t v_rate;
        std::vector<Sent> v_sent;
        int64_t v_source_rtp_ms; // the RTP time of the packet that leaves the source first, in ms
        int64_t v_offset_ms;     // the camera sent a frame this long after its RTP time (B-frames: one frame)
    };
    // AAC audio, a packet every 20 ms; one of them came at once (the 38th).
    std::vector<Sent> v_audio;
    for (size_t v_i = 0; v_i < 100; ++v_i) {
        v_audio.push_back({static_cast<uint32_t>(v_i * 960), 1000 + static_cast<int64_t>(v_i) * 20,
                           v_i == 37 ? 0 : scatteredDelayMs(v_i)});
    }
    // Pictures at 25 a second, two packets each, in decoding order: a reference picture sent
    // two frames ahead of its time, then the two B-frames shown before it, sent a frame after
    // theirs. The reference pictures came at once, as did one B-frame (the 20th picture).
    std::vector<Sent> v_video;
    for (size_t v_slot = 0; v_slot < 45; ++v_slot) {
        const size_t v_shown = v_slot % 3 == 0 ? v_slot + 2 : v_slot - 1;
        const bool v_reference = v_slot % 3 == 0;
        for (size_t v_part = 0; v_part < 2; ++v_part) {
            const int64_t v_delay = v_reference || v_slot == 20 ? 0 : scatteredDelayMs(v_video.size());
            v_video.push_back({static_cast<uint32_t>(v_shown * 3600), 1000 + static_cast<int64_t>(v_slot) * 40, v_delay});
        }
    }
    const Case v_cases[] = {
        {"audio", 48000, v_audio, 0, 0},
        {"B-frames: the reference pictures sent ahead tell nothing", 90000, v_video, 0, 40},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        StreamArrival v_stream(cr_case.v_rate, {2000 * MS_NS, 3000 * MS_NS, 5 * MS_NS, 5});
        for (const Came& cr_came : inTheOrderTheyCame(cr_case.v_sent)) {
            v_stream.NoteArrival(cr_came.v_arrival_ns, cr_came.v_seq, cr_came.v_rtp);
        }
        v_stream.NoteSourceTime((cr_case.v_source_rtp_ms + 1000 + cr_case.v_offset_ms + LATE_MS) * MS_NS, 0);
        int64_t v_late = 0;
        ASSERT_TRUE(v_stream.Lateness(v_late));
        EXPECT_EQ(LATE_MS * MS_NS, v_late);
    }
}

TEST(H264StreamArrivalTest, TheLatenessIsSettledOnceThePacketsTellItCloselyOrTheFirstSecondsAreOver)
{
    constexpr int64_t MS_NS = 1000000;
    struct Case {
        const char* cp_what;
        std::vector<Sent> v_sent; // audio, a packet every 20 ms from 1000 ms on
        int64_t v_now_ms;         // the packets that came by then are noted
        bool v_settled;
    };
    auto audio = [](size_t v_count, bool v_scattered) {
        std::vector<Sent> v_list;
        for (size_t v_i = 0; v_i < v_count; ++v_i) {
            v_list.push_back({static_cast<uint32_t>(v_i * 960), 1000 + static_cast<int64_t>(v_i) * 20,
                              v_scattered ? scatteredDelayMs(v_i) : 3});
        }
        return v_list;
    };
    const Case v_cases[] = {
        {"nothing came", {}, 5000, false},
        {"prompt, four frames told", audio(5, false), 1200, false},
        {"prompt, five frames told", audio(6, false), 1200, true},
        {"reordered by up to 300 ms, after half a second", audio(200, true), 1500, false},
        {"reordered by up to 300 ms, after a second", audio(200, true), 2000, false},
        {"reordered by up to 300 ms, the first seconds over", audio(200, true), 3100, true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        StreamArrival v_stream(48000, {2000 * MS_NS, 3000 * MS_NS, 5 * MS_NS, 5});
        for (const Came& cr_came : inTheOrderTheyCame(cr_case.v_sent)) {
            if (cr_came.v_arrival_ns <= cr_case.v_now_ms * MS_NS) {
                v_stream.NoteArrival(cr_came.v_arrival_ns, cr_came.v_seq, cr_came.v_rtp);
            }
        }
        EXPECT_EQ(cr_case.v_settled, v_stream.Settled(cr_case.v_now_ms * MS_NS));
    }
}

} // namespace
