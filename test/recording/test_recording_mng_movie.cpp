// test_recording_mng_movie.cpp
// Movie mode of the recording manager with the real H.264 recorder and its GStreamer
// pipeline against the RTSP server peer (test/peers/rtsp_server.c): the capture schedule
// starts and stops the recording, and a stream that yields no segment is stopped at its
// deadline and started again one cycle later. The manager's first-segment check against a
// recorder that answers by a script: it stops a recording without a segment only once the
// recorder says that none is on its way any more.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "DURedEzo_H264Movie.h"
#include "support/RecorderTestSupport.h"
#include "support/RecordingMngFakes.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rmtest;
using rectest::FilesWithSuffix;
using testsupport::WaitUntil;

namespace {

const char* const CAMERA_USER = "cam user";
const char* const CAMERA_PASSWORD = "cam pass";

class MovieModeTest : public ::testing::Test
{
protected:
    // The camera stream and a recorder over the fixture's tree; the schedule follows mv_on.
    void SetUp() override
    {
        ASSERT_TRUE(mv_camera.Start({RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "60", "--user",
                                     CAMERA_USER, "--password", CAMERA_PASSWORD, "--auth", "digest"}));
        mp_recorder_host = std::make_shared<testsupport::FakeHost>();
        mp_recorder_host->mv_user = CAMERA_USER;
        mp_recorder_host->mv_password = CAMERA_PASSWORD;
        mp_recorder_host->mv_uri = "rtsp://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/cam";
        mp_recorder_host->mv_ram_path = mv_fix.RamPath();
        mp_recorder_host->mp_uploader = mv_fix.mp_uploader;
        mp_recorder_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 60; // only the manager's check stops it here
        mv_fix.mp_uploader->mv_move_on_backup = false;
        mv_fix.mp_host->mv_record_setting = rectest::RecordSetting(false);
        mv_fix.mp_host->mv_schedule = [this](const SystemTime& cr_time) {
            SystemTime v_later = cr_time;
            v_later.Plus(0, 0, 30, 0, 0, 0);
            return std::make_shared<SystemTime>(mv_on.load() ? cr_time : v_later);
        };
    }

    RecordingMng& startManager(int64_t v_cycle_ms)
    {
        RecordingMng& r_manager = mv_fix.MakeManager(v_cycle_ms); // registers "Movie" first
        mp_movie = std::make_shared<H264Movie>(mp_recorder_host, mv_recorder_timings);
        mv_fix.mp_host->mp_movie = mp_movie;
        r_manager.StartRecording();
        return r_manager;
    }

    void TearDown() override
    {
        mv_fix.mp_manager.reset();
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }

    testsupport::LogCapture mv_log{6};
    ManagerFixture mv_fix{true};
    testsupport::PeerProcess mv_camera;
    std::shared_ptr<testsupport::FakeHost> mp_recorder_host;
    std::shared_ptr<H264Movie> mp_movie;
    H264MovieTimings mv_recorder_timings;
    std::atomic<bool> mv_on{true};
};

TEST_F(MovieModeTest, ScheduleOnRecordsTheCameraAndOffStopsTheRecorderAndNotifiesTheSender)
{
    // The product's cycle: the manager restarts a recorder that has made no segment 10
    // cycles after its start, and on a busy machine the first segment may take several
    // seconds; a shorter cycle would shorten that deadline too.
    RecordingMng& r_manager = startManager(1000);
    const std::string v_movie_dir = mv_fix.RamPath() + "/vantrel/Movie";
    ASSERT_TRUE(WaitUntil([&] { return FilesWithSuffix(v_movie_dir, ".dts").size() >= 2; }, 20000)) << mv_log.All();
    EXPECT_TRUE(mp_movie->IsRecording());
    EXPECT_EQ(mv_fix.mp_log->Count("startrecord"), 1u) << mv_log.All();
    const size_t v_notifies_on = mv_fix.mp_log->Count("notify");
    mv_on = false;
    ASSERT_TRUE(WaitUntil([&] { return !mp_movie->IsRecording(); }, 10000)) << mv_log.All();
    ASSERT_TRUE(WaitUntil([&] { return mv_fix.mp_log->Count("notify") >= v_notifies_on + 2; }, 10000));
    EXPECT_TRUE(mv_log.Contains("StopH264Record() because recording is running."));
    r_manager.StopRecording();
    EXPECT_EQ(mv_fix.mp_log->Count("startrecord"), 1u) << "no start while the schedule is OFF";
}

TEST_F(MovieModeTest, AStreamWithoutSegmentsIsStoppedAtItsDeadlineAndStartedAgainOneCycleLater)
{
    mp_recorder_host->mv_password = "not the camera's";
    // No video ever comes: the recorder gives its first packet up after the freeze time and
    // its grace (here 1 s and none), before the manager's tenth cycle (2 s).
    mp_recorder_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 1;
    mv_recorder_timings.first_video_grace_ms = 0;
    RecordingMng& r_manager = startManager(200);
    ASSERT_TRUE(WaitUntil([&] { return LoopsOfLine(mv_log, "StartH264Record() because recording is stopped.").size() >= 2; },
                        20000))
        << mv_log.All();
    r_manager.StopRecording();
    const std::vector<size_t> v_starts = LoopsOfLine(mv_log, "StartH264Record() because recording is stopped.");
    const std::vector<size_t> v_stops = LoopsOfLine(mv_log, "StopH264Record() because TS file is not generated for 10 seconds.");
    ASSERT_GE(v_stops.size(), 1u);
    EXPECT_EQ(v_starts[0], 1u);
    EXPECT_EQ(v_stops[0], v_starts[0] + 10);
    EXPECT_EQ(v_starts[1], v_stops[0] + 1);
    EXPECT_TRUE(FilesWithSuffix(mv_fix.RamPath() + "/vantrel/Movie", ".ts").empty());
}

// A recorder that answers by a script of the manager's cycles since its last start (the
// manager asks RestartMe once in every movie-mode cycle, before it starts or checks): its
// first segment has come from cycle v_segment_at on (0: never), and until then one is on its
// way up to cycle v_on_its_way_until. It records the cycles of its starts and stops. The
// manager's thread alone calls it; the test reads it after the manager has stopped.
class ScriptedMovie : public IH264Movie
{
public:
    ScriptedMovie(int v_segment_at, int v_on_its_way_until)
        : mv_segment_at(v_segment_at), mv_on_its_way_until(v_on_its_way_until)
    {
    }
    void StartH264Record(const H264RecordSetting&) override
    {
        mv_started_at = mv_cycle.load();
        mv_starts.push_back(mv_started_at);
        mv_recording = true;
    }
    void StopH264Record() override
    {
        mv_stops.push_back(mv_cycle.load());
        mv_recording = false;
    }
    bool IsRecording() override { return mv_recording; }
    bool RestartMe() override
    {
        ++mv_cycle;
        return false;
    }
    bool IsTsCreated() override { return mv_segment_at > 0 && since() >= mv_segment_at; }
    bool IsFirstSegmentOnItsWay() override { return mv_recording && !IsTsCreated() && since() <= mv_on_its_way_until; }

    std::atomic<int> mv_cycle{0};
    std::vector<int> mv_starts; // cycles
    std::vector<int> mv_stops;  // cycles

private:
    int since() const { return mv_cycle.load() - mv_started_at; }

    const int mv_segment_at;
    const int mv_on_its_way_until;
    int mv_started_at = 0;
    bool mv_recording = false;
};

// The manager checks ten cycles after a start whether the recorder has made a segment; while
// the recorder says that the first one is still on its way (a camera whose key frames come up
// to the freeze time apart), it asks again in every cycle, and it stops the recording (and
// starts it again in the next cycle) only once none is. Cycles counted from the start.
TEST(MovieModeFirstSegmentCheck, StopsARecordingWithoutASegmentOnlyWhenNoneIsOnItsWay)
{
    struct Case {
        const char* cp_what;
        int v_segment_at;       // 0: never
        int v_on_its_way_until; // 0: not at the check
        int v_stop_at;          // 0: never stopped
    };
    const Case v_cases[] = {
        {"no segment, none on its way: stopped at the tenth cycle", 0, 0, 10},
        {"a segment before the check", 4, 0, 0},
        {"a segment at the check", 10, 0, 0},
        {"none yet, one on its way until cycle 14: stopped at cycle 15", 0, 14, 15},
        {"the first segment comes at cycle 13, while one was on its way", 13, 20, 0},
    };
    constexpr int CYCLES = 40;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_what);
        testsupport::LogCapture v_log(LOG_LV_ERROR);
        ManagerFixture v_fix(true);
        auto p_movie = std::make_shared<ScriptedMovie>(cr_case.v_segment_at, cr_case.v_on_its_way_until);
        v_fix.mp_host->mp_movie = p_movie;
        RecordingMng& r_manager = v_fix.MakeManager(20);
        r_manager.StartRecording();
        ASSERT_TRUE(WaitUntil([&] { return p_movie->mv_cycle.load() >= CYCLES; }, 60000));
        ASSERT_TRUE(r_manager.StopRecording());
        ASSERT_FALSE(p_movie->mv_starts.empty());
        const int v_start = p_movie->mv_starts[0];
        const size_t v_lines = v_log.Count("StopH264Record() because TS file is not generated for 10 seconds.");
        if (cr_case.v_stop_at == 0) {
            EXPECT_TRUE(p_movie->mv_stops.empty()) << "stopped at cycle " << p_movie->mv_stops[0] - v_start;
            EXPECT_EQ(1u, p_movie->mv_starts.size());
            EXPECT_EQ(0u, v_lines);
            continue;
        }
        // Each start is checked alike: stopped, started again in the next cycle, stopped again.
        ASSERT_GE(p_movie->mv_stops.size(), 2u);
        ASSERT_GE(p_movie->mv_starts.size(), 2u);
        EXPECT_EQ(cr_case.v_stop_at, p_movie->mv_stops[0] - v_start);
        EXPECT_EQ(p_movie->mv_stops[0] + 1, p_movie->mv_starts[1]) << "started again in the next cycle";
        EXPECT_EQ(cr_case.v_stop_at, p_movie->mv_stops[1] - p_movie->mv_starts[1]);
        EXPECT_EQ(p_movie->mv_stops.size(), v_lines) << "one level-2 line for each stop";
    }
}

} // namespace
