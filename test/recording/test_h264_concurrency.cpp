// test_h264_concurrency.cpp
// The recorder's threads together: the recording manager's thread asks for restarts and
// stops and starts the recording while the playlist cycle passes over a playlist that a
// stand-in of hlssink keeps rewriting. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RecorderTestSupport.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

namespace {

TEST(H264MovieConcurrency, RestartRequestsAndStopsWhileTheCyclePasses)
{
    RecorderFixture v_fix;
    v_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 1;
    H264MovieTimings v_timings;
    v_timings.cycle_interval_ms = 5;
    H264Movie v_movie(v_fix.mp_host, v_timings);
    for (int v_round = 0; v_round < 3; ++v_round) {
        v_movie.StartH264Record(RecordSetting(false));
        ASSERT_TRUE(v_movie.IsRecording());
        const std::string v_prefix = v_movie.GetTsPrefix();
        std::atomic<bool> v_stop_writer{false};
        // The stand-in: four too-long entries and one normal one, rewritten all the time.
        std::thread v_writer([&]() {
            for (int v_index = 0; !v_stop_writer.load(); ++v_index) {
                std::string v_text = "#EXTM3U\n";
                for (int v_i = 0; v_i < 5; ++v_i) {
                    const std::string v_name = v_prefix + std::to_string(v_index * 5 + v_i) + ".ts";
                    std::ofstream(v_fix.WorkDir() + "/" + v_name) << "x";
                    v_text += std::string(v_i < 4 ? "#EXTINF:2.5," : "#EXTINF:1,") + "\n" + v_name + "\n";
                }
                std::ofstream(v_fix.WorkDir() + "/playlist.tmp") << v_text;
                std::error_code v_error;
                std::filesystem::rename(v_fix.WorkDir() + "/playlist.tmp", v_fix.WorkDir() + "/playlist.m3u8",
                                        v_error);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        // At least 600 ms of asking while the cycle passes; longer (bounded) until the
        // cycle has seen a pass, which takes a while on a slow machine under the sanitizers.
        bool v_restart = false;
        const auto v_start = std::chrono::steady_clock::now();
        const auto v_least = v_start + std::chrono::milliseconds(600);
        const auto v_most = v_start + std::chrono::seconds(15);
        for (auto v_now = v_start; v_now < v_least || (!v_restart && v_now < v_most);
             v_now = std::chrono::steady_clock::now()) {
            v_restart = v_movie.RestartMe() || v_restart;
            (void)v_movie.GetInvalidTsLengthCount();
            (void)v_movie.IsTsCreated();
        }
        v_movie.StopH264Record();
        v_stop_writer.store(true);
        v_writer.join();
        EXPECT_TRUE(v_restart) << "four too-long entries in a pass";
        EXPECT_FALSE(v_movie.RestartMe()) << "cleared by the stop";
        EXPECT_FALSE(v_movie.IsThreadRunning());
        EXPECT_GT(FilesWithSuffix(v_fix.MovieDir(), ".dts").size() + v_fix.mp_uploader->Backups().size(), 0u);
    }
}

// A recording manager's cycle that its stop left to end by itself may still start or stop
// the recorder while the event thread stops it. Two threads start and stop one recorder
// at once: the recorder takes them one after the other (ThreadSanitizer reports the
// pipeline and the playlist cycle otherwise), and it ends stopped.
TEST(H264MovieConcurrency, StartsAndStopsFromTwoThreadsAtOnceLeaveNoPipelineOrCycle)
{
    RecorderFixture v_fix;
    H264MovieTimings v_timings;
    v_timings.cycle_interval_ms = 5;
    H264Movie v_movie(v_fix.mp_host, v_timings);
    constexpr int ROUNDS = 6;
    std::atomic<bool> v_go{false};
    std::thread v_starter([&]() {
        while (!v_go.load()) {
            std::this_thread::yield();
        }
        for (int v_round = 0; v_round < ROUNDS; ++v_round) {
            v_movie.StartH264Record(RecordSetting(false));
        }
    });
    v_go.store(true);
    for (int v_round = 0; v_round < ROUNDS; ++v_round) {
        v_movie.StopH264Record();
    }
    v_starter.join();
    v_movie.StopH264Record();
    EXPECT_FALSE(v_movie.IsRecording());
    EXPECT_FALSE(v_movie.IsThreadRunning());
}

} // namespace
