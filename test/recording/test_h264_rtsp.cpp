// test_h264_rtsp.cpp
// The recorder against a real RTSP camera stream (test/peers/rtsp_server.c on
// gst-rtsp-server, on loopback): segments, their contents as ffprobe reads them, the pairs
// in the live movie directory, a refused password, a camera that dies, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "RecorderTestSupport.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

const char* const CAMERA_USER = "cam user";
const char* const CAMERA_PASSWORD = "p \"w\"! x";

// The codec names ffprobe finds in a file, one per stream.
std::set<std::string> probeCodecs(const std::string& cr_path)
{
    const std::string v_command = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + cr_path + "'";
    std::set<std::string> v_codecs;
    FILE* p_pipe = ::popen(v_command.c_str(), "r");
    if (p_pipe == nullptr) {
        return v_codecs;
    }
    char v_line[256];
    while (std::fgets(v_line, sizeof(v_line), p_pipe) != nullptr) {
        std::string v_codec(v_line);
        v_codec.erase(std::remove(v_codec.begin(), v_codec.end(), '\n'), v_codec.end());
        if (!v_codec.empty()) {
            v_codecs.insert(v_codec);
        }
    }
    ::pclose(p_pipe);
    return v_codecs;
}

// Milliseconds since the epoch that a data file name "YYYYMMDD_hhmmss_mmm.ts" names.
int64_t nameTime(const std::string& cr_name)
{
    auto v_field = [&cr_name](size_t v_at, size_t v_length) { return std::stoi(cr_name.substr(v_at, v_length)); };
    const SystemTime v_time(static_cast<uint16_t>(v_field(0, 4)), static_cast<uint8_t>(v_field(4, 2)),
                            static_cast<uint8_t>(v_field(6, 2)), static_cast<uint8_t>(v_field(9, 2)),
                            static_cast<uint8_t>(v_field(11, 2)), static_cast<uint8_t>(v_field(13, 2)),
                            static_cast<uint16_t>(v_field(16, 3)), 0);
    return v_time.ToEpochMilliSeconds();
}

size_t playlistSegments(const std::string& cr_path)
{
    std::ifstream v_in(cr_path);
    std::string v_line;
    size_t v_count = 0;
    while (std::getline(v_in, v_line)) {
        v_count += v_line.size() > 3 && v_line.compare(v_line.size() - 3, 3, ".ts") == 0 ? 1 : 0;
    }
    return v_count;
}

class H264RtspTest : public ::testing::Test
{
protected:
    // Starts the camera stream; false when it did not come up.
    bool startCamera(bool v_audio, const char* cp_auth, const char* cp_password)
    {
        std::vector<std::string> v_argv = {RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "60",
                                           "--user", CAMERA_USER, "--password", cp_password, "--auth", cp_auth};
        if (v_audio) {
            v_argv.push_back("--audio");
        }
        if (!mv_camera.Start(v_argv) || mv_camera.Port() <= 0) {
            return false;
        }
        mv_fix.mp_host->mv_user = CAMERA_USER;
        mv_fix.mp_host->mv_password = CAMERA_PASSWORD;
        mv_fix.mp_host->mv_uri = "rtsp://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/cam";
        mv_fix.mp_uploader->mv_move_on_backup = false; // the pairs stay in the live directory
        return true;
    }

    void startRecorder(bool v_audio, int64_t v_interval_ms = 500)
    {
        H264MovieTimings v_timings;
        v_timings.cycle_interval_ms = v_interval_ms;
        mp_movie = std::make_unique<H264Movie>(mv_fix.mp_host, v_timings);
        mp_movie->StartH264Record(RecordSetting(v_audio));
        ASSERT_TRUE(mp_movie->IsRecording()) << mv_log.All();
    }

    // Stops the recorder; the time the stop took.
    std::chrono::milliseconds stopRecorder()
    {
        const auto v_begin = std::chrono::steady_clock::now();
        mp_movie->StopH264Record();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_begin);
    }

    void TearDown() override
    {
        if (mp_movie) {
            mp_movie->StopH264Record();
        }
    }

    testsupport::LogCapture mv_log{5};
    RecorderFixture mv_fix;
    testsupport::PeerProcess mv_camera;
    std::unique_ptr<H264Movie> mp_movie;
};

TEST_F(H264RtspTest, RecordsOneSecondSegmentsOfTheCamera)
{
    struct Case {
        bool v_audio;
        const char* cp_auth;
        std::set<std::string> v_codecs;
    };
    const Case v_cases[] = {
        {false, "basic", {"h264"}},
        {true, "digest", {"h264", "aac"}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.cp_auth) + (cr_case.v_audio ? " with audio" : " video only"));
        ASSERT_TRUE(startCamera(cr_case.v_audio, cr_case.cp_auth, CAMERA_PASSWORD));
        startRecorder(cr_case.v_audio);
        const std::string v_playlist = mv_fix.WorkDir() + "/playlist.m3u8";
        EXPECT_TRUE(WaitUntil([&]() { return playlistSegments(v_playlist) >= 3; }, 6000))
            << "three segments within 6 s of the start\n"
            << mv_log.All();
        ASSERT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= 4; }, 4000));

        const std::vector<std::string> v_segments = FilesWithSuffix(mv_fix.MovieDir(), ".ts");
        ASSERT_GE(v_segments.size(), 4u);
        for (size_t v_i = 0; v_i < v_segments.size(); ++v_i) {
            EXPECT_EQ(cr_case.v_codecs, probeCodecs(mv_fix.MovieDir() + "/" + v_segments[v_i])) << v_segments[v_i];
            const std::string v_side = v_segments[v_i].substr(0, v_segments[v_i].size() - 2) + "dts";
            EXPECT_EQ(32u, ReadFileBytes(mv_fix.MovieDir() + "/" + v_side).size()) << v_side;
            // The clock starts with the pipeline, before the camera answers; it may be set
            // to the first segment's file time once. From then on the names step by seconds.
            if (v_i > 1) {
                const int64_t v_step = nameTime(v_segments[v_i]) - nameTime(v_segments[v_i - 1]);
                EXPECT_TRUE(v_step >= 500 && v_step <= 1500) << v_segments[v_i - 1] << " -> " << v_segments[v_i];
            }
        }
        EXPECT_GE(mv_fix.mp_uploader->mv_notifies.load(), 1);
        EXPECT_FALSE(mp_movie->RestartMe());

        EXPECT_LT(stopRecorder(), std::chrono::milliseconds(2000));
        EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty());
        EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".m3u8").empty());
        mp_movie.reset();
        mv_camera.Stop();
        std::filesystem::remove_all(mv_fix.MovieDir());
        std::filesystem::create_directories(mv_fix.MovieDir());
    }
}

TEST_F(H264RtspTest, WrongPasswordGivesNoSegment)
{
    ASSERT_TRUE(startCamera(false, "digest", "the right one"));
    startRecorder(false);
    EXPECT_TRUE(WaitUntil([&]() { return mv_log.Contains("[GStreamer] Error from"); }, 5000)) << mv_log.All();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(FilesWithSuffix(mv_fix.WorkDir(), ".ts").empty());
    EXPECT_TRUE(FilesWithSuffix(mv_fix.MovieDir(), ".ts").empty());
    EXPECT_FALSE(mp_movie->IsTsCreated());
    EXPECT_LT(stopRecorder(), std::chrono::milliseconds(2000));
}

TEST_F(H264RtspTest, CameraThatDiesRequestsARestart)
{
    const int64_t v_timeout_s = 2;
    mv_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = v_timeout_s;
    ASSERT_TRUE(startCamera(false, "basic", CAMERA_PASSWORD));
    startRecorder(false, 200);
    ASSERT_TRUE(WaitUntil([&]() { return FilesWithSuffix(mv_fix.MovieDir(), ".dts").size() >= 2; }, 8000))
        << mv_log.All();
    EXPECT_FALSE(mp_movie->RestartMe());
    ::kill(mv_camera.Pid(), SIGKILL);
    const auto v_killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&]() { return mp_movie->RestartMe(); }, static_cast<int>(v_timeout_s * 1000 + 1000)))
        << "within the time-out and one second";
    EXPECT_LT(std::chrono::steady_clock::now() - v_killed, std::chrono::seconds(v_timeout_s + 1));
    EXPECT_LT(stopRecorder(), std::chrono::milliseconds(2000));
}

} // namespace
