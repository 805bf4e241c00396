// test_recording_mng_concurrency.cpp
// Stops of the recording manager that must not hang: a snapshot download from a stalled
// camera, and the event thread that holds its processing mutex while it stops the manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "support/RecorderTestSupport.h"
#include "support/RecordingMngFakes.h"
#include "support/HttpPeer.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rmtest;
using rectest::FilesWithSuffix;
using testsupport::WaitUntil;

namespace {

TEST(RecordingMngConcurrency, StopDuringAStalledSnapshotReturnsWithinASecondOrTwo)
{
    ManagerFixture v_fix;
    testsupport::HttpPeer v_camera;
    ASSERT_TRUE(v_camera.Start());
    v_fix.mp_host->mv_snapshot_uri = "http://" + v_camera.Address("/silent");
    v_fix.mp_owner->SetSnapshotTime(SystemTime());
    RecordingMng& r_manager = v_fix.MakeManager(1000); // product timings: 15 s for a download
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_camera.RequestCount() >= 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the transfer waits for the camera
    const auto v_begin = std::chrono::steady_clock::now();
    r_manager.StopRecording();
    const auto v_took = std::chrono::steady_clock::now() - v_begin;
    EXPECT_LT(v_took, std::chrono::milliseconds(2500)) << "well within the 15 s download time-out";
    EXPECT_FALSE(r_manager.IsThreadRunning());
    EXPECT_TRUE(FilesWithSuffix(v_fix.SnapRamDir(), ".jpg").empty());
}

TEST(RecordingMngConcurrency, TheEventThreadHoldingItsMutexStopsTheManagerWhileEventsArePending)
{
    ManagerFixture v_fix;
    testsupport::HttpPeer v_camera;
    const std::string v_jpeg = MakeJpegBytes(1000);
    std::ofstream(v_fix.mv_tmp.File("camera.jpg"), std::ios::binary) << v_jpeg;
    ASSERT_TRUE(v_camera.Start({"--jpeg-file", v_fix.mv_tmp.File("camera.jpg")}));
    v_fix.mp_host->mv_snapshot_uri = "http://" + v_camera.Address("/jpeg");
    v_fix.mp_owner->SetSnapshotTime(SystemTime()); // the cycle wants the processing mutex too
    v_fix.mp_host->mv_interval_sec = 0;            // in every cycle
    RecordingMng& r_manager = v_fix.MakeManager(50);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("setsnapshot") >= 3; }, 5000));

    // The event thread: holds the processing mutex while an event runs, the camera events
    // arrive meanwhile, and the event stops the manager.
    std::promise<void> v_stopped;
    std::future<void> v_stopped_future = v_stopped.get_future();
    std::promise<void> v_release;
    std::thread v_event_thread([&] {
        MutexLocker v_lock(v_fix.mp_owner->GetProcessingMutex());
        for (uint8_t v_seed : {1, 2}) {
            v_fix.mp_owner->AddCameraEvent(AxisRecord(v_seed));
        }
        r_manager.StopRecording();
        v_stopped.set_value();
        v_release.get_future().wait();
    });
    const bool v_returned = v_stopped_future.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!v_returned) {
        // The two threads wait for each other for good: nothing can be cleaned up.
        std::fprintf(stderr, "StopRecording did not return within 2 s (the cycle waits for the event thread)\n");
        std::_Exit(1);
    }
    v_release.set_value();
    v_event_thread.join();
    ASSERT_TRUE(v_returned) << "StopRecording did not return within 2 s";
    EXPECT_FALSE(r_manager.IsThreadRunning());

    // Not lost: the events are handled at the latest after the next start.
    r_manager.StartRecording();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return FilesWithSuffix(v_fix.EventRamDir(), ".dat").size() + FilesWithSuffix(v_fix.BackupDir(), ".dat").size() == 2;
        },
        5000));
    r_manager.StopRecording();
    EXPECT_EQ(v_fix.mp_owner->PendingCameraEvents(), 0u);
}

} // namespace
