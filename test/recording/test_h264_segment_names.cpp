// test_h264_segment_names.cpp
// The names of a run's segments, without GStreamer or files: each table row is a run of
// segments as the playlist cycle names them, with the presentation time of each segment's
// first picture (or none), its duration, and the two clocks as they read when it is named.
#include "DURedEzo_H264SegmentNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DURedEzo_H264SegmentPictures.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

constexpr int64_t MS = 1000; // microseconds
constexpr int64_t TICKS_PER_MS = 90;
constexpr int64_t STEP_LIMIT_US = 100 * MS;
// The run's first picture: captured at this wall-clock time, which is this far from the
// monotonic clock; its presentation time (one hour, as the multiplexer counts).
constexpr int64_t FIRST_WALL_US = 1700000000000 * MS;
constexpr int64_t OFFSET_US = 1600000000000 * MS;
constexpr uint64_t FIRST_PTS = 3600 * 90000;

struct Segment {
    bool v_pts_known;
    int64_t v_pts_ms;      // its first picture's presentation time, from the first picture's
    int64_t v_duration_ms; // its playlist entry
    int64_t v_named_at_ms; // when the cycle names it (monotonic, from the first picture)
    int64_t v_wall_step_ms; // the wall clock's step (since the run began) when it is named
    int64_t v_name_ms;      // the name it gets, from the first picture's capture
    int64_t v_step_told_ms; // the step told with it
};

struct Case {
    const char* cp_why;
    std::vector<Segment> mv_segments;
    uint64_t v_first_pts = FIRST_PTS;
};

H264SegmentNames::Clocks clocksAt(int64_t v_since_first_ms, int64_t v_wall_step_ms)
{
    H264SegmentNames::Clocks v_clocks;
    v_clocks.mv_monotonic_us = FIRST_WALL_US - OFFSET_US + v_since_first_ms * MS;
    v_clocks.mv_wall_us = v_clocks.mv_monotonic_us + OFFSET_US + v_wall_step_ms * MS;
    return v_clocks;
}

TEST(H264SegmentNamesTest, EachSegmentIsNamedByItsFirstPicturesCapture)
{
    const uint64_t WRAP = TS_PTS_WRAP;
    const Case v_cases[] = {
        {"steady: one-second segments, each named a little after it ended",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 1000, 1000, 2550, 0, 1000, 0}, {true, 2000, 1000, 3700, 0, 2000, 0}}},
        {"the playlist's durations are rounded: the pictures' times stand",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 1040, 1000, 2600, 0, 1040, 0}, {true, 2080, 1000, 3600, 0, 2080, 0}}},
        {"a burst after a stall: five segments finished at once, long after their capture",
         {{true, 0, 1000, 1500, 0, 0, 0},
          {true, 1000, 1000, 6200, 0, 1000, 0},
          {true, 2000, 1000, 6200, 0, 2000, 0},
          {true, 3000, 1000, 6200, 0, 3000, 0},
          {true, 4000, 1000, 6201, 0, 4000, 0},
          {true, 5000, 1000, 6700, 0, 5000, 0}}},
        {"a loaded machine: files written 1.8 s after their content ended",
         {{true, 0, 1000, 2800, 0, 0, 0}, {true, 1000, 1000, 3800, 0, 1000, 0}, {true, 2000, 1000, 4800, 0, 2000, 0}}},
        {"pictures lost between two segments: the next is named by its own",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 3000, 1000, 4600, 0, 3000, 0}}},
        {"a segment whose pictures tell no time is named where the one before ended",
         {{true, 0, 1250, 1600, 0, 0, 0}, {false, 0, 1000, 2600, 0, 1250, 0}, {true, 2250, 1000, 3600, 0, 2250, 0}}},
        {"the first time known counts from where the segments before it ended",
         {{false, 0, 1200, 1600, 0, 0, 0}, {true, 7000, 1000, 2600, 0, 1200, 0}, {true, 8000, 1000, 3600, 0, 2200, 0}}},
        {"the presentation times wrap (after 26.5 hours)",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 1000, 1000, 2600, 0, 1000, 0}, {true, 2000, 1000, 3600, 0, 2000, 0}},
         WRAP - 1500 * TICKS_PER_MS},
        {"the wall clock steps 5 s ahead: followed from the next segment, told once",
         {{true, 0, 1000, 1600, 0, 0, 0},
          {true, 1000, 1000, 2600, 5000, 6000, 5000},
          {true, 2000, 1000, 3600, 5000, 7000, 0}}},
        {"the wall clock steps 30 s back: followed, no segment skipped",
         {{true, 0, 1000, 1600, 0, 0, 0},
          {true, 1000, 1000, 2600, -30000, -29000, -30000},
          {true, 2000, 1000, 3600, -30000, -28000, 0}}},
        {"a step within a burst: the segments named after it show it",
         {{true, 0, 1000, 1600, 0, 0, 0},
          {true, 1000, 1000, 6000, 0, 1000, 0},
          {true, 2000, 1000, 6000, 2000, 4000, 2000},
          {true, 3000, 1000, 6000, 2000, 5000, 0}}},
        {"the clocks read within the step limit apart: taken for jitter, not followed",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 1000, 1000, 2600, 100, 1000, 0}, {true, 2000, 1000, 3600, -60, 2000, 0}}},
        {"just beyond the step limit: followed",
         {{true, 0, 1000, 1600, 0, 0, 0}, {true, 1000, 1000, 2600, 101, 1101, 101}}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        H264SegmentNames v_names(STEP_LIMIT_US);
        EXPECT_FALSE(v_names.Started());
        v_names.Start(FIRST_WALL_US, clocksAt(cr_case.mv_segments.front().v_named_at_ms, 0));
        EXPECT_TRUE(v_names.Started());
        for (size_t v_i = 0; v_i < cr_case.mv_segments.size(); ++v_i) {
            SCOPED_TRACE(v_i);
            const Segment& cr_segment = cr_case.mv_segments[v_i];
            const uint64_t v_pts = (cr_case.v_first_pts + static_cast<uint64_t>(cr_segment.v_pts_ms * TICKS_PER_MS)) %
                                   TS_PTS_WRAP;
            const H264SegmentNames::Named v_named = v_names.Next(
                cr_segment.v_pts_known, v_pts, clocksAt(cr_segment.v_named_at_ms, cr_segment.v_wall_step_ms));
            EXPECT_EQ(FIRST_WALL_US + cr_segment.v_name_ms * MS, v_named.mv_wall_us);
            EXPECT_EQ(cr_segment.v_pts_known, v_named.mv_by_picture);
            EXPECT_EQ(cr_segment.v_step_told_ms * MS, v_named.mv_step_us);
            v_names.Ended(static_cast<uint64_t>(cr_segment.v_duration_ms * MS));
        }
    }
}

TEST(H264SegmentNamesTest, WhereTheSegmentBeforeEndedIsTold)
{
    H264SegmentNames v_names(STEP_LIMIT_US);
    v_names.Start(FIRST_WALL_US, clocksAt(1500, 0));
    EXPECT_EQ(FIRST_WALL_US, v_names.Next(true, FIRST_PTS, clocksAt(1500, 0)).mv_expected_wall_us);
    v_names.Ended(1000 * MS);
    // Pictures of 0.5 s are missing before the next segment.
    const H264SegmentNames::Named v_named = v_names.Next(true, FIRST_PTS + 1500 * TICKS_PER_MS, clocksAt(3000, 0));
    EXPECT_EQ(FIRST_WALL_US + 1000 * MS, v_named.mv_expected_wall_us);
    EXPECT_EQ(FIRST_WALL_US + 1500 * MS, v_named.mv_wall_us);
}

// A closer account of the first picture's capture (later key frames of a machine that read
// the first packets late) moves the names that follow earlier, never later; it is read on the
// wall clock as it stands when it is told, also after a step that no name has followed yet.
TEST(H264SegmentNamesTest, CloserAccountsOfTheFirstPictureMoveTheNamesThatFollow)
{
    struct Account {
        const char* cp_why;
        int64_t v_told_ms;      // the account: captured this far from the first one told
        int64_t v_wall_step_ms; // the wall clock's step when it is told (and from then on)
        int64_t v_earlier_ms;   // taken: the names move this much earlier
    };
    const Account v_cases[] = {
        {"300 ms earlier", -300, 0, 300},
        {"later: the earliest stands", 250, 0, 0},
        {"the same", 0, 0, 0},
        {"told after a step of the wall clock that no name has followed yet: read on the clock as it is", -300, 2000,
         300},
    };
    for (const Account& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        H264SegmentNames v_names(STEP_LIMIT_US);
        EXPECT_EQ(0, v_names.Refine(FIRST_WALL_US - 500 * MS, clocksAt(0, 0))) << "nothing before the start";
        v_names.Start(FIRST_WALL_US, clocksAt(1500, 0));
        EXPECT_EQ(FIRST_WALL_US, v_names.Next(true, FIRST_PTS, clocksAt(1500, 0)).mv_wall_us);
        v_names.Ended(1000 * MS);
        // The account as the wall clock reads when it is told.
        const int64_t v_told_us = FIRST_WALL_US + (cr_case.v_told_ms + cr_case.v_wall_step_ms) * MS;
        const H264SegmentNames::Clocks v_when_told = clocksAt(2000, cr_case.v_wall_step_ms);
        EXPECT_EQ(cr_case.v_earlier_ms * MS, v_names.Refine(v_told_us, v_when_told));
        EXPECT_EQ(0, v_names.Refine(v_told_us, v_when_told)) << "told again";
        const H264SegmentNames::Named v_next =
            v_names.Next(true, FIRST_PTS + 2000 * TICKS_PER_MS, clocksAt(3500, cr_case.v_wall_step_ms));
        EXPECT_EQ(FIRST_WALL_US + (2000 + cr_case.v_wall_step_ms - cr_case.v_earlier_ms) * MS, v_next.mv_wall_us);
        EXPECT_EQ(cr_case.v_wall_step_ms * MS, v_next.mv_step_us);
    }
}

TEST(H264SegmentNamesTest, ASecondStartDoesNotMoveTheRun)
{
    H264SegmentNames v_names(STEP_LIMIT_US);
    v_names.Start(FIRST_WALL_US, clocksAt(1500, 0));
    v_names.Start(FIRST_WALL_US + 9000 * MS, clocksAt(1600, 0));
    EXPECT_EQ(FIRST_WALL_US, v_names.Next(true, FIRST_PTS, clocksAt(1700, 0)).mv_wall_us);
}

TEST(H264SegmentNamesTest, BothClocksAreReadTogether)
{
    const H264SegmentNames::Clocks v_first = H264SegmentNames::Clocks::Now();
    const H264SegmentNames::Clocks v_second = H264SegmentNames::Clocks::Now();
    EXPECT_GE(v_second.mv_monotonic_us, v_first.mv_monotonic_us);
    // Without a step of the wall clock between them, the two readings show one difference.
    EXPECT_LT(std::llabs((v_second.mv_wall_us - v_second.mv_monotonic_us) -
                         (v_first.mv_wall_us - v_first.mv_monotonic_us)),
              STEP_LIMIT_US);
}

} // namespace
