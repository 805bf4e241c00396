// test_h264_report_relation.cpp
// What the sender reports tell beside the arrivals (DURedEzo_H264ReportRelation.h), against
// floors fed by a camera whose clock runs 0.4 % fast against the box's, its wall clock with it
// (the levels drift by 4 ms a second): both report clocks step while the audio's level has its
// first report only (the reports between lost), that one a little off. The audio's change,
// read over the 15 s since that report, lies off the video's step by the drift and the first
// report's error; it is the same step either way, not a first report off by the change.
// A stream's first report off by less than the agree limit joins its level, and its report
// clock steps a few reports later: the step is sized against the reports after the first.
// The audio's clock begins anew (hours either way) while its packets are held on their way, and
// the reports held with them are let go after the new clock's first packets: each is read by
// its own clock, so that the reports keep telling how much later the audio comes.
// A first report off within the agree limit, but further from the next than two reports'
// jitter: the difference of two reports of each is unsure, and of three it is read without it
// (reports off by turns either way: unsure until four).
// Reports off by turns either way, on a wall clock set by NTP: the level's line tells no drift.
// The error told with the difference: small over reports off by turns, and covering the
// difference's own deviation over reports jittering at random.
#include "DURedEzo_H264ReportRelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

namespace {

struct FirstOffCase {
    const char* cp_name;
    ReportRelation::Stream v_stream; // whose first report is off, and whose report clock steps
    int64_t v_first_off_ns;          // within the agree limit: it joins the level
    int64_t v_step_ns;
    int64_t v_step_at_ns;            // after three or four of the stream's reports (every 2 s)
    bool v_wall_by_ntp;              // else the camera's wall clock runs with its clock
};

} // namespace

// A stream's first report off by less than the agree limit joins its level; its report clock
// steps a few reports later. The step is sized against the level's reports after the first,
// so that the reports after it tell how much later the audio comes: sized against three with
// the first, it is off by a good part of the first report's error, and so is every report after
// it while the first is kept. Two reports after the first tell no drift of their own: they run
// along the wall clock the whole level's line lies closer to (the smaller of the two readings,
// as for a jitter, is the one that lies off the step by the drift, whichever way it goes).
TEST(ClockModelReports, AFirstReportOffWithinTheAgreeLimitMovesNoStepToldAfterIt)
{
    const FirstOffCase v_cases[] = {
        {"the video's first report 45 ms late, its report clock steps 5 s on after three, wall by NTP",
         ReportRelation::VIDEO, 45 * MS, 5 * SECOND, 6300 * MS, true},
        {"the video's first report right, its report clock steps 700 ms back after three", ReportRelation::VIDEO, 0,
         -700 * MS, 6300 * MS, false},
        {"the audio's first report 45 ms late, its report clock steps a day back after four", ReportRelation::AUDIO,
         45 * MS, -86400 * SECOND, 8000 * MS, false},
    };
    const CameraClockModel::Bounds v_bounds = CameraClockModel::Default();
    for (const FirstOffCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        Stream v_video(90000, 33 * MS, VIDEO_WAY_NS, v_bounds.mv_floor[CameraClockModel::VIDEO]);
        Stream v_audio(16000, 64 * MS, VIDEO_WAY_NS + AUDIO_LATER_NS, v_bounds.mv_floor[CameraClockModel::AUDIO]);
        ReportRelation v_relation(v_bounds.mv_reports);
        int64_t v_worst_ns = 0;
        // Reports every 2 s, the video's at 0.6 s and the audio's at 1.3 s into each.
        for (int64_t v_report = 0; v_report < 24; ++v_report) {
            const ReportRelation::Stream v_stream = v_report % 2 == 0 ? ReportRelation::VIDEO : ReportRelation::AUDIO;
            const int64_t v_at = v_report / 2 * 2 * SECOND + (v_stream == ReportRelation::VIDEO ? 600 : 1300) * MS;
            const int64_t v_came = Stream::CaptureOf(v_at) + 200 * MS;
            v_video.RunTo(v_came);
            v_audio.RunTo(v_came);
            int64_t v_ntp = static_cast<int64_t>(WALL_NS) + (cr_case.v_wall_by_ntp ? Stream::CaptureOf(v_at) : v_at);
            if (v_stream == cr_case.v_stream) {
                v_ntp += v_at < 2 * SECOND ? cr_case.v_first_off_ns : 0;
                v_ntp += v_at > cr_case.v_step_at_ns ? cr_case.v_step_ns : 0;
            }
            const Stream& cr_stream = v_stream == ReportRelation::VIDEO ? v_video : v_audio;
            v_relation.Note(v_stream, static_cast<uint64_t>(v_ntp), cr_stream.FloorMedia(v_at));
            if (v_at > cr_case.v_step_at_ns + 4 * SECOND) { // the step told
                const std::optional<ReportRelation::Told> v_told = v_relation.Relation(v_video.mv_floor, v_audio.mv_floor);
                ASSERT_TRUE(v_told.has_value());
                v_worst_ns = std::max<int64_t>(v_worst_ns, std::llabs(v_told->mv_audio_later_ns - AUDIO_LATER_NS));
            }
        }
        EXPECT_LE(v_worst_ns, 3 * MS);
    }
}

namespace {

struct FirstApartCase {
    const char* cp_name;
    ReportRelation::Stream v_stream; // whose first report is off (by turns: the audio's, which has fewer)
    int64_t v_first_off_ns;          // within the agree limit: it joins the level
    int64_t v_turns_ns;              // every report of both streams off by this, by turns either way
    int64_t v_unsure_below;          // the difference is unsure while the stream has fewer reports
};

} // namespace

// A stream's first report off by less than the agree limit joins its level, and of two
// reports it pulls the difference by half its error: further from the next report than two
// reports' jitter, the difference of two reports of each is unsure (the audio is not placed by
// it), and once the two after the first agree, it is read without the first (of three, the
// first pulled the centre still by a quarter of its error and tilted the level's line). Reports
// off by turns either way lie apart as well: of three, whose centre lies off by half their
// jitter, it is unsure too, and of four it is their midpoint. A first report within the jitter
// leaves the difference of two reports sure.
TEST(ClockModelReports, AFirstReportFurtherFromTheNextThanTheirJitterTellsNoDifference)
{
    const FirstApartCase v_cases[] = {
        {"the video's first report 45 ms late", ReportRelation::VIDEO, 45 * MS, 0, 3},
        {"the audio's first report 40 ms early", ReportRelation::AUDIO, -40 * MS, 0, 3},
        {"reports off by turns 14 ms either way", ReportRelation::AUDIO, 0, 14 * MS, 4},
        {"the audio's first report 6 ms late", ReportRelation::AUDIO, 6 * MS, 0, 0},
        {"the first reports right", ReportRelation::VIDEO, 0, 0, 0},
    };
    const CameraClockModel::Bounds v_bounds = CameraClockModel::Default();
    for (const FirstApartCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        Stream v_video(90000, 33 * MS, VIDEO_WAY_NS, v_bounds.mv_floor[CameraClockModel::VIDEO]);
        Stream v_audio(16000, 64 * MS, VIDEO_WAY_NS + AUDIO_LATER_NS, v_bounds.mv_floor[CameraClockModel::AUDIO]);
        ReportRelation v_relation(v_bounds.mv_reports);
        // Reports every 2 s, the video's at 0.6 s and the audio's at 1.3 s into each.
        for (int64_t v_report = 0; v_report < 14; ++v_report) {
            const ReportRelation::Stream v_stream = v_report % 2 == 0 ? ReportRelation::VIDEO : ReportRelation::AUDIO;
            const int64_t v_at = v_report / 2 * 2 * SECOND + (v_stream == ReportRelation::VIDEO ? 600 : 1300) * MS;
            const int64_t v_came = Stream::CaptureOf(v_at) + 200 * MS;
            v_video.RunTo(v_came);
            v_audio.RunTo(v_came);
            int64_t v_ntp = static_cast<int64_t>(WALL_NS) + v_at;
            v_ntp += v_stream == cr_case.v_stream && v_at < 2 * SECOND ? cr_case.v_first_off_ns : 0;
            v_ntp += ((v_report / 2) % 2 == 0) == (v_stream == ReportRelation::VIDEO) ? cr_case.v_turns_ns : -cr_case.v_turns_ns;
            const Stream& cr_stream = v_stream == ReportRelation::VIDEO ? v_video : v_audio;
            v_relation.Note(v_stream, static_cast<uint64_t>(v_ntp), cr_stream.FloorMedia(v_at));
            const std::optional<ReportRelation::Told> v_told = v_relation.Relation(v_video.mv_floor, v_audio.mv_floor);
            if (v_report < 3) {
                continue; // not two reports of each yet
            }
            SCOPED_TRACE(v_report);
            ASSERT_TRUE(v_told.has_value());
            ASSERT_TRUE(v_told->mv_told);
            const int64_t v_reports = cr_case.v_stream == ReportRelation::VIDEO ? v_report / 2 + 1 : (v_report + 1) / 2;
            EXPECT_EQ(v_told->mv_unsure, v_reports < cr_case.v_unsure_below);
            if (v_told->mv_unsure) {
                continue;
            }
            // Sure: a first report within the jitter pulls it by half its error at most; one off
            // beyond it, and reports by turns, move it no more.
            EXPECT_NEAR(double(v_told->mv_audio_later_ns), double(AUDIO_LATER_NS),
                        double((cr_case.v_unsure_below > 0 ? 0 : std::llabs(cr_case.v_first_off_ns) / 2) + 2 * MS));
        }
    }
}

namespace {

struct BacklogCase {
    const char* cp_name;
    int64_t v_jump_s;           // the audio's RTP clock jumps this much at 11.66 s
    bool v_reports_after_new;   // the backlog's reports come after the new clock's first packets
};

// A moment of the camera, come at v_arrival_ns; in a backlog (all at once), by v_order_ns.
struct Event {
    int64_t mv_arrival_ns;
    int64_t mv_order_ns;
    bool mv_report;
    CameraClockModel::Stream mv_stream;
    int64_t mv_capture_ns;
    uint16_t mv_seq;
    uint32_t mv_rtp;
};

} // namespace

TEST(ClockModelReports, ReportsLetGoInABacklogAfterANewAudioClocksFirstPacketsAreReadByTheirOwnClock)
{
    constexpr int64_t AUDIO_WAY_NS = 330 * MS;
    constexpr int64_t STALL_FROM_NS = 8800 * MS, STALL_UNTIL_NS = 16800 * MS, JUMP_AT_NS = 11660 * MS;
    constexpr int64_t LENGTH_NS = 24 * SECOND;
    const BacklogCase v_cases[] = {
        {"a day back, its reports after the new clock's first packets", -86400, true},
        {"an hour on, its reports after the new clock's first packets", 3600, true},
        {"a day back, its reports in their order", -86400, false},
    };
    for (const BacklogCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        const auto audioRtp = [&cr_case](int64_t v_capture_ns) {
            int64_t v_ticks = v_capture_ns * 16000 / SECOND + 1000000;
            v_ticks += v_capture_ns >= JUMP_AT_NS ? cr_case.v_jump_s * 16000 : 0;
            return static_cast<uint32_t>(v_ticks);
        };
        const auto audioCame = [](int64_t v_capture_ns) {
            const bool v_held = v_capture_ns >= STALL_FROM_NS && v_capture_ns < STALL_UNTIL_NS;
            return (v_held ? STALL_UNTIL_NS : v_capture_ns) + AUDIO_WAY_NS;
        };
        std::vector<Event> v_events;
        uint16_t v_seq = 0;
        for (int64_t v_at = 0; v_at < LENGTH_NS; v_at += 40 * MS, ++v_seq) {
            v_events.push_back({v_at + VIDEO_WAY_NS, v_at, false, CameraClockModel::VIDEO, v_at, v_seq,
                                static_cast<uint32_t>(v_at * 90 / MS)});
        }
        v_seq = 0;
        for (int64_t v_at = 0; v_at < LENGTH_NS; v_at += 64 * MS, ++v_seq) {
            v_events.push_back({audioCame(v_at), v_at, false, CameraClockModel::AUDIO, v_at, v_seq, audioRtp(v_at)});
        }
        for (int64_t v_at = SECOND; v_at < LENGTH_NS; v_at += 2 * SECOND) {
            v_events.push_back({v_at + VIDEO_WAY_NS, v_at, true, CameraClockModel::VIDEO, v_at, 0,
                                static_cast<uint32_t>(v_at * 90 / MS)});
            const int64_t v_audio_at = v_at + 300 * MS;
            const bool v_after_new = cr_case.v_reports_after_new && audioCame(v_audio_at) == STALL_UNTIL_NS + AUDIO_WAY_NS;
            v_events.push_back({audioCame(v_audio_at), v_after_new ? JUMP_AT_NS + 200 * MS : v_audio_at, true,
                                CameraClockModel::AUDIO, v_audio_at, 0, audioRtp(v_audio_at)});
        }
        std::stable_sort(v_events.begin(), v_events.end(), [](const Event& cr_a, const Event& cr_b) {
            return cr_a.mv_arrival_ns < cr_b.mv_arrival_ns ||
                   (cr_a.mv_arrival_ns == cr_b.mv_arrival_ns && cr_a.mv_order_ns < cr_b.mv_order_ns);
        });
        CameraClockModel v_model;
        int64_t v_worst_ns = 0;
        for (const Event& cr_event : v_events) {
            // The sender times its reports 3 ms early and late by turns.
            const int64_t v_jitter = (cr_event.mv_capture_ns / (2 * SECOND)) % 2 != 0 ? 3 * MS : -3 * MS;
            const uint64_t v_ntp = WALL_NS + static_cast<uint64_t>(cr_event.mv_capture_ns + v_jitter);
            if (cr_event.mv_report) {
                v_model.NoteReport(cr_event.mv_stream, v_ntp, cr_event.mv_rtp, cr_event.mv_arrival_ns);
                continue;
            }
            v_model.NotePacket(cr_event.mv_stream, cr_event.mv_stream == CameraClockModel::VIDEO ? 90000 : 16000,
                               cr_event.mv_arrival_ns, cr_event.mv_seq, cr_event.mv_rtp);
            // Once the reports told how much later the audio comes, each audio packet after the
            // backlog goes with the video captured with it (the arrival alone places it 300 ms off).
            if (cr_event.mv_stream == CameraClockModel::AUDIO && cr_event.mv_arrival_ns > STALL_UNTIL_NS + SECOND) {
                const std::optional<CameraClockModel::AudioPlace> v_place =
                    v_model.PlaceAudio(cr_event.mv_seq, cr_event.mv_rtp, cr_event.mv_arrival_ns);
                ASSERT_TRUE(v_place.has_value());
                v_worst_ns = std::max<int64_t>(v_worst_ns, std::llabs(v_place->mv_video_media_ns - cr_event.mv_capture_ns));
            }
        }
        EXPECT_LE(v_worst_ns, 2 * MS);
    }
}

// The camera's wall clock set by NTP (its levels do not drift) while its media clock runs
// 0.4 % fast; each stream's reports, one every 2 s, off by 12 ms either way in turn (the
// video's first early, the audio's the other way), and the video's report clock steps 5 s at 8 s, once
// its level had four reports. The line through four reports off by turns told a drift as steep
// as the media clock's (the slopes between reports an odd count apart lean one way), the step
// taken along it was 24 ms short, and the relation lay 12 ms off; read along a line that tells
// no drift, the step leaves the relation where it was.
TEST(ClockModelReports, ReportsOffByTurnsTellNoDriftOfTheirLevel)
{
    constexpr int64_t JITTER_NS = 12 * MS;
    const CameraClockModel::Bounds v_bounds = CameraClockModel::Default();
    Stream v_video(90000, 33 * MS, VIDEO_WAY_NS, v_bounds.mv_floor[CameraClockModel::VIDEO]);
    Stream v_audio(16000, 64 * MS, VIDEO_WAY_NS + AUDIO_LATER_NS, v_bounds.mv_floor[CameraClockModel::AUDIO]);
    ReportRelation v_relation(v_bounds.mv_reports);
    int v_count[2] = {0, 0};
    for (int64_t v_at = SECOND; v_at <= 25 * SECOND; v_at += SECOND) {
        // The video's report at odd seconds, the audio's at even ones, each come 200 ms later.
        const ReportRelation::Stream v_which = (v_at / SECOND) % 2 != 0 ? ReportRelation::VIDEO : ReportRelation::AUDIO;
        v_video.RunTo(v_at + 200 * MS);
        v_audio.RunTo(v_at + 200 * MS);
        Stream& r_stream = v_which == ReportRelation::VIDEO ? v_video : v_audio;
        const int64_t v_media = static_cast<int64_t>(double(v_at) * CAMERA_FAST); // captured at v_at
        const bool v_up = (v_count[v_which]++ % 2 == 0) == (v_which == ReportRelation::AUDIO);
        int64_t v_ntp = static_cast<int64_t>(WALL_NS) + v_at + (v_up ? JITTER_NS : -JITTER_NS);
        v_ntp += v_which == ReportRelation::VIDEO && v_at > 8 * SECOND ? 5 * SECOND : 0;
        v_relation.Note(v_which, static_cast<uint64_t>(v_ntp), r_stream.FloorMedia(v_media));
        const std::optional<ReportRelation::Told> v_told = v_relation.Relation(v_video.mv_floor, v_audio.mv_floor);
        if (v_told && v_told->mv_told && v_at >= 18 * SECOND) {
            // Reports that jitter 24 ms apart by turns tell their middle within a few ms (the
            // step is sized against the level's reports after its first, three of them here,
            // whose mean leans a third of the jitter their way).
            EXPECT_NEAR(double(v_told->mv_audio_later_ns), double(AUDIO_LATER_NS), double(8 * MS)) << "at " << v_at / MS << " ms";
        }
    }
}

namespace {

struct JitterCase {
    const char* cp_name;
    bool v_by_turns;        // off by +14 and -14 ms by turns (else at random within 15 ms either way)
    int64_t v_error_most_ns; // the error told may be at most this
};

// The sender's wall clock jittered about each report's moment (a fixed sequence at random).
int64_t randomJitter(uint64_t& r_state)
{
    r_state = r_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int64_t>((r_state >> 33) % (30 * MS + 1)) - 15 * MS;
}

} // namespace

// How closely the reports tell the audio's difference: reports off by turns either way tell
// their midpoint exactly, and so tell a small error (their spread shared among them told 9 ms,
// so that a difference of 25-35 ms never placed the audio); over reports jittering at random,
// the difference lies within a few of the errors told from the truth (an error that tells
// too little would place the audio by their jitter).
TEST(ClockModelReports, TheErrorTellsHowCloselyTheReportsCentreIsKnown)
{
    const JitterCase v_cases[] = {
        {"off by 14 ms by turns", true, 2 * MS},
        {"at random within 15 ms", false, 15 * MS},
    };
    const CameraClockModel::Bounds v_bounds = CameraClockModel::Default();
    for (const JitterCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_name);
        int v_outside = 0;
        constexpr int RUNS = 40;
        for (int v_run = 0; v_run < RUNS; ++v_run) {
            uint64_t v_state = 977u + uint64_t(v_run);
            Stream v_video(90000, 33 * MS, VIDEO_WAY_NS, v_bounds.mv_floor[CameraClockModel::VIDEO]);
            Stream v_audio(16000, 64 * MS, VIDEO_WAY_NS + AUDIO_LATER_NS, v_bounds.mv_floor[CameraClockModel::AUDIO]);
            ReportRelation v_relation(v_bounds.mv_reports);
            // A report of each stream every second (the audio's 300 ms after the video's), ten of each.
            for (int v_report = 1; v_report <= 10; ++v_report) {
                for (const ReportRelation::Stream v_stream : {ReportRelation::VIDEO, ReportRelation::AUDIO}) {
                    const int64_t v_media = v_report * SECOND + (v_stream == ReportRelation::AUDIO ? 300 * MS : 0);
                    const int64_t v_came = Stream::CaptureOf(v_media) + 200 * MS;
                    v_video.RunTo(v_came);
                    v_audio.RunTo(v_came);
                    Stream& r_stream = v_stream == ReportRelation::VIDEO ? v_video : v_audio;
                    const int64_t v_turn = (v_report + v_run) % 2 != 0 ? 14 * MS : -14 * MS;
                    const int64_t v_off =
                        cr_case.v_by_turns ? (v_stream == ReportRelation::AUDIO ? v_turn : 0) : randomJitter(v_state);
                    v_relation.Note(v_stream, WALL_NS + static_cast<uint64_t>(v_media + v_off), r_stream.FloorMedia(v_media));
                }
            }
            const std::optional<ReportRelation::Told> v_told = v_relation.Relation(v_video.mv_floor, v_audio.mv_floor);
            ASSERT_TRUE(v_told.has_value());
            ASSERT_TRUE(v_told->mv_told);
            EXPECT_LE(v_told->mv_error_ns, cr_case.v_error_most_ns) << "run " << v_run;
            const int64_t v_off = std::llabs(v_told->mv_audio_later_ns - AUDIO_LATER_NS);
            v_outside += v_off > 3 * v_told->mv_error_ns + MS ? 1 : 0;
            if (cr_case.v_by_turns) {
                EXPECT_LE(v_off, 2 * MS) << "run " << v_run;
            }
        }
        // Beyond three errors rarely (about once in a hundred, were the error exact).
        EXPECT_LE(v_outside, RUNS / 10);
    }
}
