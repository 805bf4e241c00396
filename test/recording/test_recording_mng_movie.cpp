// test_recording_mng_movie.cpp
// Movie mode of the recording manager with the real H.264 recorder and its GStreamer
// pipeline against the RTSP server peer (test/peers/rtsp_server.c): the capture schedule
// starts and stops the recording, and a stream that yields no segment is stopped at its
// deadline and started again one cycle later.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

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
        mp_movie = std::make_shared<H264Movie>(mp_recorder_host);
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

} // namespace
