// test_h264_audio_placement.cpp
// Where the camera's audio goes on the video's timeline, without GStreamer: the camera's
// sender reports, which pair the audio of a moment with the video of the same moment, and
// the placement of each audio packet, decided once and moved only forwards. Each table row
// is a run of packets or reports as they come.
#include "DURedEzo_H264AudioPlacement.h"
#include "DURedEzo_H264SenderReports.h"

#include <gtest/gtest.h>

#include <cstdint>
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
// Until each stream's reports agree the last report of each stands in; then only reports
// from after the last change of either count.
TEST(H264AudioPlacementTest, SenderReportsPairTheAudioWithTheVideoOfTheSameMoment)
{
    constexpr uint64_t S = 1000000000ull;
    constexpr uint64_t NTP = 3900000000ull * S; // a wall clock of the camera
    using Stream = SenderReportClock::Stream;
    struct Report {
        Stream v_stream;
        uint64_t v_ntp_ns;
        uint32_t v_rtp;
    };
    struct Case {
        const char* cp_what;
        std::vector<Report> v_reports;
        uint32_t v_audio_rtp;
        bool v_paired;
        uint32_t v_video_rtp;
    };
    // Video at 90 kHz from RTP 1000 at NTP; audio at 48 kHz from RTP 5000 at NTP.
    auto video = [](uint64_t v_at_s, int64_t v_off_ms) {
        return Report{Stream::Video, NTP + v_at_s * S + static_cast<uint64_t>(v_off_ms * MS_NS),
                      1000u + static_cast<uint32_t>(v_at_s * 90000)};
    };
    auto audio = [](uint64_t v_at_s, int64_t v_off_ms) {
        return Report{Stream::Audio, NTP + v_at_s * S + static_cast<uint64_t>(v_off_ms * MS_NS),
                      5000u + static_cast<uint32_t>(v_at_s * 48000)};
    };
    const Case v_cases[] = {
        {"no report of the video yet", {audio(1, 0), audio(2, 0)}, 5000, false, 0},
        {"one report of each stands in", {video(1, 0), audio(1, 0)}, 5000 + 48000, true, 1000 + 90000},
        {"the first ones off by 150 and 140 ms: they stand in until they agree", {video(1, -150), audio(1, -140)},
         5000 + 48000, true, 1000 + 90000 + 900},
        {"two that agree of each", {video(1, 0), audio(1, 0), video(2, 0), audio(2, 0)}, 5000 + 3 * 48000, true,
         1000 + 3 * 90000},
        {"half a second of audio after its report", {video(1, 0), video(2, 0), audio(1, 0), audio(2, 0)},
         5000 + 2 * 48000 + 24000, true, 1000 + 2 * 90000 + 45000},
        {"the first ones off by 150 ms (a latency settled later), then pairs that agree",
         {video(1, -150), audio(1, -140), video(2, 0), audio(2, 0), video(3, 0), audio(3, 0)}, 5000 + 4 * 48000, true,
         1000 + 4 * 90000},
        {"a trusted pair from before the audio's change counts no more: its last stands in",
         {video(1, -150), audio(1, -140), audio(2, -140), video(2, 0), video(3, 0), audio(3, 0)}, 5000, true, 1000},
        {"the audio's change, then its next that agrees",
         {video(1, -150), audio(1, -140), audio(2, -140), video(2, 0), video(3, 0), audio(3, 0), audio(4, 0)},
         5000 + 4 * 48000, true, 1000 + 4 * 90000},
        {"the audio's RTP time wraps", {video(1, 0), video(2, 0), audio(1, 0), audio(2, 0)},
         5000u + 2 * 48000u + 0xFFFFFFFFu - 47999u, true, 1000 + 2 * 90000 - 90000},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        SenderReportClock v_clock;
        for (const Report& cr_report : cr_case.v_reports) {
            v_clock.Note(cr_report.v_stream, cr_report.v_ntp_ns, cr_report.v_rtp,
                         cr_report.v_stream == Stream::Video ? 90000 : 48000);
        }
        uint32_t v_video_rtp = 0;
        ASSERT_EQ(cr_case.v_paired, v_clock.VideoRtpTimeOf(cr_case.v_audio_rtp, v_video_rtp));
        if (cr_case.v_paired) {
            EXPECT_EQ(cr_case.v_video_rtp, v_video_rtp);
        }
    }
}

} // namespace
