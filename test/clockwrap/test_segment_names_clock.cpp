// The names of recorded segments against steps of the box's wall clock: a step (an NTP
// correction, a clock set by hand) is followed from the next segment on with one line, never
// by skipping or deleting a segment; the names stay with the pictures' capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DURedEzo_H264SegmentNames.h"
#include "clockwrap/WallClockStep.h"
#include "support/CycleRig.h"

namespace {

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

// The two clocks as the namer reads them show the program's wall clock.
TEST(SegmentNamesClockTest, TheNamesReadTheProgramsWallClock)
{
    H264SegmentNames v_names(100 * 1000);
    v_names.Start(1700000000000000, H264SegmentNames::Clocks::Now());
    const int64_t v_first = v_names.Next(true, 324000000, H264SegmentNames::Clocks::Now()).mv_wall_us;
    v_names.Ended(1000000);
    clockwrap::WallClockStep v_ahead(30);
    const H264SegmentNames::Named v_named = v_names.Next(true, 324090000, H264SegmentNames::Clocks::Now());
    EXPECT_NEAR(30000000, v_named.mv_step_us, 50000);
    EXPECT_NEAR(v_first + 31000000, v_named.mv_wall_us, 50000);
}

class SegmentNamesClockCycleTest : public ::testing::Test, protected CycleRig
{
protected:
    void SetUp() override { mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 5; }
};

TEST_F(SegmentNamesClockCycleTest, AStepIsFollowedFromTheNextSegmentWithOneLine)
{
    struct Case {
        const char* cp_why;
        int64_t v_step_s;
    };
    const Case v_cases[] = {
        {"the wall clock set 30 s ahead", 30},
        {"the wall clock set an hour back", -3600},
        {"the wall clock set 3 s back (a skip of the old clock)", -3},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        mv_log.Clear();
        start();
        const std::string v_first = tsSegment(0, 0, mv_start_ms / 1000 + 1);
        playlist({{"#EXTINF:1,", v_first}});
        ASSERT_TRUE(WaitUntil([&]() { return inMovieDir(nameAt(mv_start_ms)); }, 20000)) << mv_log.All();
        {
            clockwrap::WallClockStep v_step(cr_case.v_step_s);
            const std::string v_second = tsSegment(1, 1000, mv_start_ms / 1000 + 2);
            const std::string v_third = tsSegment(2, 2000, mv_start_ms / 1000 + 3);
            playlist({{"#EXTINF:1,", v_first}, {"#EXTINF:1,", v_second}, {"#EXTINF:1,", v_third}});
            ASSERT_TRUE(WaitUntil([&]() { return movedSegments().size() == 3; }, 20000)) << mv_log.All();
            const int64_t v_step_ms = cr_case.v_step_s * 1000;
            std::vector<std::string> v_expected = {nameAt(mv_start_ms), nameAt(mv_start_ms + v_step_ms + 1000),
                                                   nameAt(mv_start_ms + v_step_ms + 2000)};
            std::sort(v_expected.begin(), v_expected.end());
            EXPECT_EQ(v_expected, movedSegments()) << mv_log.All();
            EXPECT_EQ(1u, mv_log.Count("The Next Movie Start Time has been corrected. because difference is " +
                                       std::to_string(-v_step_ms) + " ms"))
                << mv_log.All();
            for (const char* cp_line : {"Skip TS file", "will be skipped", "has been reset"}) {
                EXPECT_EQ(0u, mv_log.Count(cp_line)) << cp_line;
            }
            restart();
        }
    }
}

} // namespace
