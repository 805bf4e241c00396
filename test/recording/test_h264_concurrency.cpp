// test_h264_concurrency.cpp
// The recorder's threads together: the recording manager's thread asks for restarts and
// stops and starts the recording while the playlist cycle passes over a playlist that a
// stand-in of hlssink keeps rewriting; the stop of a pipeline whose teardown waits for a
// helper. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "DURedEzo_H264PipelineStopper.h"
#include "support/RecorderTestSupport.h"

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
            (void)v_movie.IsFirstSegmentOnItsWay();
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


// The step that a stop gives against its still running pipeline runs on the stop's
// thread only when the teardown has to wait for a helper, and never beside that teardown:
// here the hung teardown ends while the step runs, so its helper is free then and ends
// (nothing is queued); the teardown of this stop starts after the step.
TEST(H264PipelineStopperConcurrency, TheStepBeforeWaitingRunsOnlyWhenTheTeardownWaitsAndNeverBesideIt)
{
    struct Case {
        bool v_cap_reached;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {false, "a helper may start: no step"},
        {true, "the one helper is held by a teardown that hangs: the step runs first"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        H264PipelineStopper v_stopper(1);
        std::promise<void> v_release;
        const std::shared_future<void> v_released = v_release.get_future().share();
        if (cr_case.v_cap_reached) {
            EXPECT_FALSE(v_stopper.Run([v_released]() { (void)v_released.wait_for(std::chrono::seconds(30)); }, 0));
        }
        auto p_in_step = std::make_shared<std::atomic<bool>>(false);
        auto p_torn_down = std::make_shared<std::atomic<int>>(0);
        auto p_beside_step = std::make_shared<std::atomic<bool>>(false);
        int v_steps = 0;
        bool v_helper_ended = false;
        const bool v_ended = v_stopper.Run(
            [p_in_step, p_torn_down, p_beside_step]() {
                p_beside_step->store(p_beside_step->load() || p_in_step->load());
                ++*p_torn_down;
            },
            10000,
            [&](H264PipelineStopper::Clock::time_point) {
                ++v_steps;
                p_in_step->store(true);
                v_release.set_value();
                v_helper_ended = WaitUntil([&]() { return v_stopper.ThreadCount() == 0; }, 10000);
                p_in_step->store(false);
            });
        EXPECT_TRUE(v_ended) << "torn down within the wait";
        EXPECT_EQ(1, p_torn_down->load());
        EXPECT_EQ(cr_case.v_cap_reached ? 1 : 0, v_steps);
        EXPECT_FALSE(p_beside_step->load()) << "the teardown ran while the step was running";
        EXPECT_EQ(cr_case.v_cap_reached, v_helper_ended) << "the free helper found nothing to take";
        EXPECT_TRUE(WaitUntil([&]() { return v_stopper.ThreadCount() == 0; }, 10000));
    }
}

} // namespace
