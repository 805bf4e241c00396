// test_h264_audio_placement.cpp
// Where the camera's audio goes on the video's timeline, without GStreamer: the camera's
// sender reports, which pair the audio of a moment with the video of the same moment, and
// the placement of each audio packet, decided once and moved only forwards. Each table row
// is a run of packets or reports as they come.
#include "DURedEzo_H264AudioPlacement.h"
#include "DURedEzo_H264SenderReports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS_NS = 1000000;

// Audio at 48 kHz, a packet of 20 ms (960 ticks) each. Each step: a packet, where the
// reports (or its arrival) tell it lies, and what becomes of it.
TEST(H264AudioPlacementTest, TheAudioFollowsItsOwnClockAndMovesOnlyForwardsWhenTheReportsSaySo)
{
    struct Step {
        uint32_t v_rtp;
        int64_t v_told_ms;
        bool v_by_reports;
        bool v_keep;        // expected:
        int64_t v_time_ms;  // where it goes (when kept)
        int64_t v_moved_ms; // the move said at it
    };
    struct Case {
        const char* cp_what;
        std::vector<Step> v_steps;
    };
    constexpr uint32_t P = 960; // one packet
    const Case v_cases[] = {
        {"by arrival: the first packet where it came, the rest by the audio's clock",
         {{1000, 500, false, true, 500, 0},
          {1000 + P, 530, false, true, 520, 0},
          {1000 + 2 * P, 510, false, true, 540, 0},
          {1000 + 3 * P, 700, false, true, 560, 0}}},
        {"the reports agree with the arrival within the move limit: nothing moves",
         {{1000, 500, false, true, 500, 0},
          {1000 + P, 535, true, true, 520, 0},
          {1000 + 2 * P, 555, true, true, 540, 0}}},
        {"the reports place it 100 ms later: one gap",
         {{1000, 500, false, true, 500, 0},
          {1000 + P, 520, false, true, 520, 0},
          {1000 + 2 * P, 640, true, true, 640, 100},
          {1000 + 3 * P, 660, true, true, 660, 0},
          {1000 + 4 * P, 681, true, true, 680, 0}}},
        {"the reports place it 50 ms earlier: what would overlap is dropped, then it goes on",
         {{1000, 500, false, true, 500, 0},
          {1000 + P, 520, false, true, 520, 0},
          {1000 + 2 * P, 490, true, false, 0, -50},
          {1000 + 3 * P, 510, true, false, 0, 0},
          {1000 + 4 * P, 530, true, false, 0, 0},
          {1000 + 5 * P, 550, true, true, 550, 0},
          {1000 + 6 * P, 570, true, true, 570, 0}}},
        {"the reports place it a second earlier (audio that lags): a second is dropped",
         {{1000, 1500, false, true, 1500, 0},
          {1000 + P, 500, true, false, 0, -1020},
          {1000 + 26 * P, 1000, true, false, 0, 0},
          {1000 + 51 * P, 1500, true, false, 0, 0},
          {1000 + 52 * P, 1520, true, true, 1520, 0}}},
        {"the audio and video clocks drift 2 ms a packet: one move when it passes the limit",
         {{1000, 0, true, true, 0, 0},
          {1000 + 10 * P, 220, true, true, 200, 0},
          {1000 + 11 * P, 242, true, true, 242, 22},
          {1000 + 12 * P, 264, true, true, 262, 0}}},
        {"a packet again, or out of order: dropped, never back",
         {{1000, 500, true, true, 500, 0},
          {1000 + P, 520, true, true, 520, 0},
          {1000 + P, 520, true, false, 0, 0},
          {1000, 500, true, false, 0, 0},
          {1000 + 2 * P, 540, true, true, 540, 0}}},
        {"the camera's audio clock began anew: placed where told, after what was recorded",
         {{1000, 500, false, true, 500, 0},
          {1000 + P, 520, false, true, 520, 0},
          {900000000, 6000, false, true, 6000, 0},
          {900000000 + P, 6100, false, true, 6020, 0},
          {5000, 100, false, true, 6040, 0}}},
        {"the RTP time wraps", {{0xFFFFFC40u, 500, true, true, 500, 0}, {0xFFFFFC40u + P, 520, true, true, 520, 0}}},
    };
    AudioPlacement v_anew(48000, 20 * MS_NS, 3000 * MS_NS);
    EXPECT_FALSE(v_anew.BeginsAnew(900000000)) << "nothing kept yet";
    (void)v_anew.Next(1000, 500 * MS_NS, false);
    EXPECT_FALSE(v_anew.BeginsAnew(1000 + 139200)) << "2.9 s on";
    EXPECT_TRUE(v_anew.BeginsAnew(1000 + 148800)) << "3.1 s on";
    EXPECT_TRUE(v_anew.BeginsAnew(1000 - 148800)) << "3.1 s back";
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        AudioPlacement v_placement(48000, 20 * MS_NS, 3000 * MS_NS);
        for (size_t v_i = 0; v_i < cr_case.v_steps.size(); ++v_i) {
            const Step& cr_step = cr_case.v_steps[v_i];
            const AudioPlacement::Step v_step = v_placement.Next(cr_step.v_rtp, cr_step.v_told_ms * MS_NS, cr_step.v_by_reports);
            EXPECT_EQ(cr_step.v_keep, v_step.mv_keep) << "step " << v_i;
            if (cr_step.v_keep) {
                EXPECT_EQ(cr_step.v_time_ms * MS_NS, v_step.mv_time_ns) << "step " << v_i;
            }
            EXPECT_EQ(cr_step.v_moved_ms * MS_NS, v_step.mv_moved_ns) << "step " << v_i;
        }
    }
}

// The camera's sender reports: the audio of a moment goes with the video of the same moment.
// Each table row is a run of reports (one of each stream a second); what it tells is read at
// one audio RTP time at the end, with the steps that were said on the way.
TEST(H264AudioPlacementTest, SenderReportsPairTheAudioWithTheVideoOfTheSameMoment)
{
    using Stream = SenderReportClock::Stream;
    struct Report {
        Stream v_stream;
        int64_t v_at_ms;   // the moment, on the camera's clock
        int64_t v_ntp_off_ms; // how far the report's wall clock lies off it
        int64_t v_rtp_off_ms; // how far its RTP time lies off it
    };
    struct Case {
        const char* cp_what;
        std::vector<Report> v_reports;
        int64_t v_audio_at_ms; // the audio's moment read at the end
        bool v_paired;         // expected: a place at all,
        bool v_told;           // told by agreeing pairs,
        int64_t v_video_at_ms; // the video's moment it goes with
        std::vector<int64_t> v_clock_steps_ms;    // steps of a stream's clock said on the way
        std::vector<int64_t> v_relation_steps_ms; // steps of the relation said on the way
        int64_t v_within_ms = 12;                 // how near the video's moment
    };
    // Video at 90 kHz from RTP 1000, audio at 48 kHz from RTP 5000, at the camera's clock
    // NTP; reports of both streams every second from v_from_s to v_to_s, each stream's
    // wall clock and RTP time off by what v_off tells for its moment.
    auto run = [](int v_from_s, int v_to_s, int64_t (*v_video_off)(int64_t), int64_t (*v_audio_off)(int64_t),
                  int64_t (*v_audio_rtp_off)(int64_t)) {
        std::vector<Report> v_list;
        for (int v_s = v_from_s; v_s <= v_to_s; ++v_s) {
            const int64_t v_at = v_s * 1000;
            v_list.push_back({Stream::Video, v_at, v_video_off(v_at), 0});
            v_list.push_back({Stream::Audio, v_at + 300, v_audio_off(v_at + 300), v_audio_rtp_off(v_at + 300)});
        }
        return v_list;
    };
    auto none = [](int64_t) -> int64_t { return 0; };
    const Case v_cases[] = {
        {"no report of the video yet", {{Stream::Audio, 1000, 0, 0}, {Stream::Audio, 2000, 0, 0}}, 2000, false, false, 0,
         {}, {}},
        {"one report of each stands in", {{Stream::Video, 1000, 0, 0}, {Stream::Audio, 1000, 0, 0}}, 1500, true, false,
         1500, {}, {}},
        {"the first ones off by 150 and 140 ms stand in: the pair tells 10 ms",
         {{Stream::Video, 1000, -150, 0}, {Stream::Audio, 1000, -140, 0}}, 1000, true, false, 1010, {}, {}},
        {"after the first ones settled, one pair that agrees stands in",
         {{Stream::Video, 1000, -150, 0},
          {Stream::Audio, 1000, -140, 0},
          {Stream::Video, 2000, 0, 0},
          {Stream::Audio, 2000, 0, 0},
          {Stream::Video, 3000, 0, 0},
          {Stream::Audio, 3000, 0, 0}},
         5000, true, false, 5000, {}, {}},
        {"two pairs that agree tell the relation",
         {{Stream::Video, 1000, -150, 0},
          {Stream::Audio, 1000, -140, 0},
          {Stream::Video, 2000, 0, 0},
          {Stream::Audio, 2000, 0, 0},
          {Stream::Video, 3000, 0, 0},
          {Stream::Audio, 3000, 0, 0},
          {Stream::Video, 4000, 0, 0},
          {Stream::Audio, 4000, 0, 0}},
         5000, true, true, 5000, {}, {}},
        {"reports of both streams every second", run(1, 20, none, none, none), 12345, true, true, 12345, {}, {}},
        {"both clocks set 5 s later, one stream at a time: nothing moves",
         run(1, 40, [](int64_t v_at) -> int64_t { return v_at >= 20000 ? 5000 : 0; },
             [](int64_t v_at) -> int64_t { return v_at >= 22000 ? 5000 : 0; }, none),
         30000, true, true, 30000, {5000, 5000}, {}},
        {"both clocks set 30 s earlier: nothing moves",
         run(1, 40, [](int64_t v_at) -> int64_t { return v_at >= 20000 ? -30000 : 0; },
             [](int64_t v_at) -> int64_t { return v_at >= 20000 ? -30000 : 0; }, none),
         30000, true, true, 30000, {-30000, -30000}, {}},
        {"both clocks set a day later", run(1, 40, [](int64_t v_at) -> int64_t { return v_at >= 20000 ? 86400000 : 0; },
                                             [](int64_t v_at) -> int64_t { return v_at >= 21000 ? 86400000 : 0; }, none),
         30000, true, true, 30000, {86400000, 86400000}, {}},
        {"the video's report clock alone set 5 s later: said, not followed",
         run(1, 40, [](int64_t v_at) -> int64_t { return v_at >= 20000 ? 5000 : 0; }, none, none), 30000, true, true,
         30000, {5000}, {}},
        {"the audio's reports settle 600 ms and again 600 ms later before two pairs agree: a relation step of "
         "1.2 s, said, not followed",
         run(1, 40, none, [](int64_t v_at) -> int64_t { return v_at >= 21000 ? 1200 : v_at >= 20000 ? 600 : 0; }, none),
         30000, true, true, 30000, {}, {1200}},
        {"the audio's reports settle 200 ms later from 20 s on: the agreeing pairs move it",
         run(1, 40, none, [](int64_t v_at) -> int64_t { return v_at >= 20000 ? 200 : 0; }, none), 30000, true, true,
         30200, {}, {}},
        {"the audio's clock drifts 2 ms a second: followed, within the move limit",
         run(1, 60, none, [](int64_t v_at) -> int64_t { return v_at * 2 / 1000; }, none), 60000, true, true, 60120, {},
         {}, 45},
    };
    constexpr uint64_t NTP = 3900000000ull * 1000000000ull;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        SenderReportClock v_clock({50 * MS_NS, 40 * MS_NS, 1000 * MS_NS, 5});
        std::vector<int64_t> v_clock_steps;
        std::vector<int64_t> v_relation_steps;
        for (const Report& cr_report : cr_case.v_reports) {
            const bool v_video = cr_report.v_stream == Stream::Video;
            const uint32_t v_rate = v_video ? 90000 : 48000;
            const int64_t v_rtp_ms = cr_report.v_at_ms + cr_report.v_rtp_off_ms;
            const uint32_t v_rtp = (v_video ? 1000u : 5000u) + static_cast<uint32_t>(v_rtp_ms * v_rate / 1000);
            const SenderReportClock::Noted v_noted = v_clock.Note(
                cr_report.v_stream, NTP + static_cast<uint64_t>((cr_report.v_at_ms + cr_report.v_ntp_off_ms) * MS_NS),
                v_rtp, v_rate);
            if (v_noted.mv_clock_step_ns != 0) {
                v_clock_steps.push_back(v_noted.mv_clock_step_ns / MS_NS);
            }
            if (v_noted.mv_relation_step_ns != 0) {
                v_relation_steps.push_back(v_noted.mv_relation_step_ns / MS_NS);
            }
        }
        uint32_t v_video_rtp = 0;
        bool v_told = false;
        const uint32_t v_audio_rtp = 5000u + static_cast<uint32_t>(cr_case.v_audio_at_ms * 48);
        ASSERT_EQ(cr_case.v_paired, v_clock.VideoRtpTimeOf(v_audio_rtp, v_video_rtp, v_told));
        if (cr_case.v_paired) {
            EXPECT_EQ(cr_case.v_told, v_told);
            const int64_t v_video_at_ms = static_cast<int32_t>(v_video_rtp - 1000u) / 90;
            EXPECT_NEAR(cr_case.v_video_at_ms, v_video_at_ms, cr_case.v_within_ms)
                << "the audio goes with the video of that moment";
        }
        EXPECT_EQ(cr_case.v_clock_steps_ms, v_clock_steps);
        EXPECT_EQ(cr_case.v_relation_steps_ms, v_relation_steps);
    }
}

// Reports whose wall clocks are a few milliseconds off each (a sender that times them
// loosely) never move the audio: what the agreeing pairs told stays, in turn or at random.
TEST(H264AudioPlacementTest, SenderReportsThatJitterNeverMoveTheAudio)
{
    using Stream = SenderReportClock::Stream;
    constexpr uint64_t NTP = 3900000000ull * 1000000000ull;
    struct Case {
        const char* cp_what;
        bool v_random;
        int64_t v_off_ms;
    };
    const Case v_cases[] = {
        {"+15 / -15 ms in turn, the streams opposite", false, 15},
        {"each report up to 15 ms either way", true, 15},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        SenderReportClock v_clock({50 * MS_NS, 40 * MS_NS, 1000 * MS_NS, 5});
        std::mt19937 v_random(7);
        std::uniform_int_distribution<int64_t> v_jitter(-cr_case.v_off_ms, cr_case.v_off_ms);
        bool v_have_told = false;
        uint32_t v_first_told = 0;
        size_t v_moves = 0;
        for (int64_t v_s = 1; v_s <= 3000; ++v_s) {
            const int64_t v_sign = v_s % 2 == 0 ? 1 : -1;
            const int64_t v_video_off = cr_case.v_random ? v_jitter(v_random) : v_sign * cr_case.v_off_ms;
            const int64_t v_audio_off = cr_case.v_random ? v_jitter(v_random) : -v_sign * cr_case.v_off_ms;
            (void)v_clock.Note(Stream::Video, NTP + static_cast<uint64_t>((v_s * 1000 + v_video_off) * MS_NS),
                               1000u + static_cast<uint32_t>(v_s * 90000), 90000);
            (void)v_clock.Note(Stream::Audio, NTP + static_cast<uint64_t>((v_s * 1000 + 300 + v_audio_off) * MS_NS),
                               5000u + static_cast<uint32_t>(v_s * 48000 + 300 * 48), 48000);
            uint32_t v_video_rtp = 0;
            bool v_told = false;
            ASSERT_TRUE(v_clock.VideoRtpTimeOf(5000u, v_video_rtp, v_told));
            if (v_told && !v_have_told) {
                v_have_told = true;
                v_first_told = v_video_rtp;
            } else if (v_told && v_video_rtp != v_first_told) {
                ++v_moves;
                v_first_told = v_video_rtp;
            }
        }
        EXPECT_TRUE(v_have_told);
        EXPECT_EQ(0u, v_moves);
    }
}

// The camera's audio clock began anew: the reports of the old one place nothing.
TEST(H264AudioPlacementTest, AnAudioClockThatBeganAnewForgetsWhatItsReportsTold)
{
    using Stream = SenderReportClock::Stream;
    constexpr uint64_t NTP = 3900000000ull * 1000000000ull;
    SenderReportClock v_clock({50 * MS_NS, 40 * MS_NS, 1000 * MS_NS, 5});
    for (uint32_t v_s = 1; v_s <= 5; ++v_s) {
        (void)v_clock.Note(Stream::Video, NTP + v_s * 1000000000ull, 1000u + v_s * 90000u, 90000);
        (void)v_clock.Note(Stream::Audio, NTP + v_s * 1000000000ull, 5000u + v_s * 48000u, 48000);
    }
    uint32_t v_video_rtp = 0;
    bool v_told = false;
    ASSERT_TRUE(v_clock.VideoRtpTimeOf(5000u + 6 * 48000u, v_video_rtp, v_told));
    EXPECT_TRUE(v_told);
    EXPECT_EQ(1000u + 6 * 90000u, v_video_rtp);
    v_clock.ForgetAudio();
    EXPECT_FALSE(v_clock.VideoRtpTimeOf(5000u + 6 * 48000u, v_video_rtp, v_told)) << "no audio report of the new clock";
    // The new clock counts from RTP 900000 at 7 s.
    (void)v_clock.Note(Stream::Audio, NTP + 7000000000ull, 900000u, 48000);
    ASSERT_TRUE(v_clock.VideoRtpTimeOf(900000u + 48000u, v_video_rtp, v_told));
    EXPECT_FALSE(v_told) << "one report of the new clock stands in";
    EXPECT_EQ(1000u + 8 * 90000u, v_video_rtp);
}

} // namespace
