// test_recorder_stop.cpp
// The stop of the recorder's playlist cycle waits with a bound: a cycle that waits for the
// movie directory (held by the file sender) is left to end by itself, and it keeps the
// recorder alive until it has, so that the recorder can go meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/RecorderTestSupport.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rectest;

TEST(RecorderStopTest, ACycleThatWaitsForTheMovieDirectoryIsLeftAtTheBoundAndKeepsTheRecorder)
{
    RecorderFixture v_fix;
    v_fix.mp_host->mv_env["VANTREL_GST_TIMEOUT_SEC"] = 5;
    testsupport::LogCapture v_log(6);
    H264MovieTimings v_timings;
    v_timings.cycle_interval_ms = 50;
    v_timings.cycle_stop_wait_ms = 300;
    auto p_movie = std::make_shared<H264Movie>(v_fix.mp_host, v_timings);
    p_movie->StartH264Record(RecordSetting(false));
    ASSERT_TRUE(p_movie->IsRecording()) << v_log.All();

    // The file sender holds the movie directory while the cycle has a finished segment to move.
    const std::shared_ptr<DirPathMng> p_directory = v_fix.MovieManager();
    p_directory->GetMutex().GetLock();
    const std::string v_segment = p_movie->GetTsPrefix() + "00000.ts";
    std::ofstream(v_fix.WorkDir() + "/" + v_segment) << "segment";
    std::ofstream(v_fix.WorkDir() + "/playlist.m3u8") << "#EXTM3U\n#EXTINF:1.0,\n" << v_segment << "\n";
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[MUTEX][WAIT ][H264Movie::procPlaylistContents]"); }, 10000))
        << v_log.All();

    // The stop runs on a thread of its own: one without a bound shows as a failure, not a hang.
    auto p_stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread v_stopper([p_movie, p_stopped] {
        p_movie->StopH264Record();
        p_stopped->store(true);
    });
    const bool v_returned = WaitUntil([&] { return p_stopped->load(); }, 10000);
    EXPECT_TRUE(v_returned) << "the stop waits at most its bound";
    if (!v_returned) {
        p_directory->GetMutex().ReleaseLock();
        v_stopper.join();
        return;
    }
    v_stopper.join();
    EXPECT_TRUE(v_log.Contains("[H264Movie::stopCycleThread] The playlist cycle has not ended within 300 ms; it is left "
                               "to end by itself."))
        << v_log.All();
    EXPECT_FALSE(p_movie->IsRecording());

    const std::weak_ptr<H264Movie> v_observer = p_movie;
    p_movie.reset();
    EXPECT_FALSE(v_observer.expired()) << "the cycle holds the recorder";
    p_directory->GetMutex().ReleaseLock(); // the cycle goes on with the recorder's members
    EXPECT_TRUE(WaitUntil([&] { return v_observer.expired(); }, 10000)) << "released when the cycle ended";
}
