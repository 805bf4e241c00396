// test_h264_report_relation.cpp
// What the sender reports tell beside the arrivals (DURedEzo_H264ReportRelation.h), against
// floors fed by a camera whose clock runs 0.4 % fast against the box's, its wall clock with it
// (the levels drift by 4 ms a second): both report clocks step while the audio's level has its
// first report only (the reports between lost), that one a little off. The audio's change,
// read over the 15 s since that report, lies off the video's step by the drift and the first
// report's error; it is the same step either way, not a first report off by the change.
#include "DURedEzo_H264ReportRelation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DURedEzo_H264ClockModel.h"
#include "DURedEzo_H264StreamFloor.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t SECOND = 1000 * MS;
constexpr double CAMERA_FAST = 1.004;       // the camera's clock against the box's
constexpr int64_t VIDEO_WAY_NS = 30 * MS;   // the video's packets come this long after capture
constexpr int64_t AUDIO_LATER_NS = 80 * MS; // the audio's this much later still
constexpr uint64_t WALL_NS = 1765000000000000000ull; // the camera's wall clock at media time 0

// A stream of the camera: packets captured at a steady pace from box time 0, its media time
// the camera's clock, each come after a constant way.
struct Stream {
    uint32_t mv_rate;
    int64_t mv_every_ns; // media time between packets
    int64_t mv_way_ns;
    StreamFloor mv_floor;
    uint16_t mv_seq = 0;
    int64_t mv_next_media_ns = 0;

    Stream(uint32_t v_rate, int64_t v_every_ns, int64_t v_way_ns, const StreamFloor::Bounds& cr_bounds)
        : mv_rate(v_rate), mv_every_ns(v_every_ns), mv_way_ns(v_way_ns), mv_floor(v_rate, cr_bounds)
    {
    }
    static int64_t CaptureOf(int64_t v_media_ns) { return static_cast<int64_t>(double(v_media_ns) / CAMERA_FAST); }
    // The packets captured up to box time v_until_ns.
    void RunTo(int64_t v_until_ns)
    {
        while (CaptureOf(mv_next_media_ns) <= v_until_ns) {
            const uint32_t v_rtp = static_cast<uint32_t>(mv_next_media_ns * mv_rate / SECOND);
            mv_floor.NotePacket(CaptureOf(mv_next_media_ns) + mv_way_ns, mv_seq++, v_rtp);
            mv_next_media_ns += mv_every_ns;
        }
    }
    // The floor's media time of the camera's media time v_media_ns.
    int64_t FloorMedia(int64_t v_media_ns) const
    {
        return *mv_floor.MediaOf(static_cast<uint32_t>(v_media_ns * mv_rate / SECOND));
    }
};

struct BothStepCase {
    const char* cp_name;
    int64_t v_step_ns;      // both report clocks step by this at 16 s
    int64_t v_first_off_ns; // the audio's first report is off by this
};

} // namespace

TEST(ClockModelReports, BothReportClocksStepWhileTheAudiosLevelHasItsFirstReportOnly)
{
    const BothStepCase v_cases[] = {
        {"back 700 ms, the first report 45 ms early", -700 * MS, -45 * MS},
        {"back 700 ms, the first report right", -700 * MS, 0},
        {"back 400 ms, the first report 45 ms early", -400 * MS, -45 * MS},
        {"on 700 ms, the first report 45 ms late", 700 * MS, 45 * MS},
    };
    const CameraClockModel::Bounds v_bounds = CameraClockModel::Default();
    for (const BothStepCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        Stream v_video(90000, 33 * MS, VIDEO_WAY_NS, v_bounds.mv_floor[CameraClockModel::VIDEO]);
        Stream v_audio(16000, 64 * MS, VIDEO_WAY_NS + AUDIO_LATER_NS, v_bounds.mv_floor[CameraClockModel::AUDIO]);
        ReportRelation v_relation(v_bounds.mv_reports);
        // Each report tells the camera's wall clock at its media time, come with the packets of then.
        struct Report {
            ReportRelation::Stream mv_stream;
            int64_t mv_media_ns;
        };
        const std::vector<Report> v_reports = {
            {ReportRelation::AUDIO, 2 * SECOND},       {ReportRelation::VIDEO, 3500 * MS},
            {ReportRelation::VIDEO, 8500 * MS},        {ReportRelation::VIDEO, 13500 * MS},
            {ReportRelation::AUDIO, 17 * SECOND},      {ReportRelation::VIDEO, 18500 * MS},
            {ReportRelation::AUDIO, 22 * SECOND},      {ReportRelation::VIDEO, 23500 * MS},
        };
        for (const Report& cr_report : v_reports) {
            const int64_t v_came = Stream::CaptureOf(cr_report.mv_media_ns) + 200 * MS;
            v_video.RunTo(v_came);
            v_audio.RunTo(v_came);
            Stream& r_stream = cr_report.mv_stream == ReportRelation::VIDEO ? v_video : v_audio;
            int64_t v_ntp = static_cast<int64_t>(WALL_NS) + cr_report.mv_media_ns;
            v_ntp += cr_report.mv_media_ns > 16 * SECOND ? cr_case.v_step_ns : 0;
            v_ntp += cr_report.mv_stream == ReportRelation::AUDIO && cr_report.mv_media_ns == 2 * SECOND
                         ? cr_case.v_first_off_ns
                         : 0;
            v_relation.Note(cr_report.mv_stream, static_cast<uint64_t>(v_ntp), r_stream.FloorMedia(cr_report.mv_media_ns));
        }
        const std::optional<ReportRelation::Told> v_told = v_relation.Relation(v_video.mv_floor, v_audio.mv_floor);
        ASSERT_TRUE(v_told.has_value());
        EXPECT_TRUE(v_told->mv_told);
        // Within what the first report's error can move a centre of three (not the step).
        EXPECT_NEAR(double(v_told->mv_audio_later_ns), double(AUDIO_LATER_NS), double(30 * MS));
    }
}
