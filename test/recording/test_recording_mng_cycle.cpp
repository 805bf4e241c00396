// test_recording_mng_cycle.cpp
// The recording manager's cycle: the data directories, the start checks, the pacing on the
// monotonic clock, the order of the housekeeping calls, the event subscription's upkeep,
// and a cycle step that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/RecorderTestSupport.h"
#include "support/RecordingMngFakes.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rmtest;
using testsupport::WaitUntil;

namespace {

// Queued fault reports by code (the queue keeps one per code).
bool IsQueued(const std::string& cr_code)
{
    ErrorInfo v_info;
    const size_t v_count = FaultReportQueue::GetQueuedCount();
    bool v_found = false;
    for (size_t v_index = 0; v_index < v_count && FaultReportQueue::PeekOldest(v_info); ++v_index) {
        v_found = v_found || (*v_info.mp_items)[FixedString("code")].GetString() == cr_code;
        FaultReportQueue::RemoveOldest();
    }
    return v_found;
}

TEST(RecordingMngPaths, SetRecordingPathRegistersAndCreatesTheThreeDirectoriesUnderBothRoots)
{
    ManagerFixture v_fix;
    v_fix.MakeManager(1000);
    for (const char* cp_sub : {"Movie", "SnapShots", "EventShots"}) {
        EXPECT_TRUE(std::filesystem::is_directory(v_fix.StoragePath() + "/vantrel/" + cp_sub)) << cp_sub;
        EXPECT_TRUE(std::filesystem::is_directory(v_fix.RamPath() + "/vantrel/" + cp_sub)) << cp_sub;
    }
    const struct {
        const FixedString* cp_key;
        const char* cp_sub;
    } v_entries[] = {{&DirPathMngKeyMovie, "Movie"}, {&DirPathMngKeySnap, "SnapShots"}, {&DirPathMngKeyEvent, "EventShots"}};
    for (const auto& cr_entry : v_entries) {
        const std::shared_ptr<DirPathMng> p_mng = CopyDirPathMng(*cr_entry.cp_key);
        ASSERT_NE(p_mng, nullptr) << cr_entry.cp_sub;
        EXPECT_EQ(std::string(p_mng->GetStorageDirPath().ToString(false).GetString()),
                  v_fix.StoragePath() + "/vantrel/" + cr_entry.cp_sub);
        EXPECT_EQ(std::string(p_mng->GetRamDirPath().ToString(false).GetString()),
                  v_fix.RamPath() + "/vantrel/" + cr_entry.cp_sub);
    }
}

TEST(RecordingMngStart, EmptyCameraUserOrPasswordStartsNoThreadAndQueuesOneErrorCamera)
{
    for (const bool v_empty_user : {true, false}) {
        ManagerFixture v_fix;
        (v_empty_user ? v_fix.mp_host->mv_user : v_fix.mp_host->mv_password).clear();
        testsupport::LogCapture v_log(6);
        RecordingMng& r_manager = v_fix.MakeManager(20);
        r_manager.StartRecording();
        EXPECT_FALSE(r_manager.IsRecording());
        EXPECT_FALSE(r_manager.IsThreadRunning());
        EXPECT_GE(v_log.Count("Can not access camera. Invalid ID or Password."), 1u);
        ASSERT_EQ(FaultReportQueue::GetQueuedCount(), 1u);
        ErrorInfo v_info;
        ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
        EXPECT_STREQ((*v_info.mp_items)[FixedString("code")].GetString(), "errorCamera");
        EXPECT_STREQ((*v_info.mp_items)[FixedString("message")].GetString(),
                     "Can not access camera. Invalid ID or Password.");
    }
}

TEST(RecordingMngStart, AStartWhileTheCycleRunsChangesNothingTheCycleReads)
{
    ManagerFixture v_fix;
    testsupport::LogCapture v_log(6);
    v_fix.mp_host->mv_snapshot_uri = "http://127.0.0.1:1/first";
    RecordingMng& r_manager = v_fix.MakeManager(20);
    r_manager.StartRecording();
    ASSERT_TRUE(r_manager.IsRecording());
    v_fix.mp_host->mv_snapshot_uri_result = 1; // a second read would clear the address
    r_manager.StartRecording();
    EXPECT_EQ(v_fix.mp_host->mv_snapshot_uri_calls.load(), 1);
    EXPECT_EQ(v_log.Count("cycleThreadStart() failed (\"RecordingMng (RecordingMng Running)\")"), 1u);
    EXPECT_EQ(v_log.Count("Could not get the Camera URL"), 0u);
    EXPECT_TRUE(r_manager.IsRecording());
    r_manager.StopRecording();
    EXPECT_FALSE(r_manager.IsRecording());
    EXPECT_FALSE(r_manager.IsThreadRunning());
}

TEST(RecordingMngPacing, CyclesStartOneCycleApartOnTheMonotonicClockAndALongCycleIsFollowedAtOnce)
{
    ManagerFixture v_fix; // JPEG mode without a snapshot time: one notification per cycle
    v_fix.mp_uploader->mv_notify_work_ms = 300;
    RecordingMng& r_manager = v_fix.MakeManager(1000);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_uploader->NotifyTimes().size() >= 4; }, 6000));
    v_fix.mp_uploader->mv_notify_work_ms = 1500;
    const size_t v_long_from = v_fix.mp_uploader->NotifyTimes().size();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_uploader->NotifyTimes().size() >= v_long_from + 2; }, 6000));
    r_manager.StopRecording();
    const std::vector<int64_t> v_times = v_fix.mp_uploader->NotifyTimes();
    // Each cycle begins a cycle after the one before began (the first four work 300 ms each),
    // never earlier; a busy machine wakes it late by some ms now and then. Cycles that slept a
    // cycle after their work would begin 1.3 s apart.
    for (size_t v_index = 1; v_index < 4; ++v_index) {
        const int64_t v_gap = v_times[v_index] - v_times[v_index - 1];
        EXPECT_GE(v_gap, 1000 - 5) << "cycle " << v_index;
        EXPECT_LT(v_gap, 1250) << "cycle " << v_index;
    }
    // The cycle that began before the change works 300 ms and sleeps; the next works 1.5 s
    // and is followed at once, not at its next mark (2 s) or after another cycle (2.5 s).
    const int64_t v_long_gap = v_times[v_long_from + 1] - v_times[v_long_from];
    EXPECT_GE(v_long_gap, 1500 - 5);
    EXPECT_LT(v_long_gap, 1950);
}

TEST(RecordingMngCycle, CycleThirtyRunsLivenessStorageAndFaultReportBeforeSubscriptionAndCapture)
{
    ManagerFixture v_fix;
    v_fix.mp_host->mv_sensor_on = true;
    v_fix.mp_host->mv_subscribe_result = 1; // every tenth cycle subscribes again
    RecordingMng& r_manager = v_fix.MakeManager(10);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("notify") >= 31; }, 10000));
    r_manager.StopRecording();
    const std::string v_storage_check = "sdcard:" + v_fix.StoragePath();
    EXPECT_EQ(v_fix.mp_log->CallsOfCycle(30), (std::vector<std::string>{"alive", v_storage_check, "backupcount",
                                                                       "senderror", "subscribe", "term:1", "notify"}));
    EXPECT_EQ(v_fix.mp_log->CallsOfCycle(20),
              (std::vector<std::string>{"alive", v_storage_check, "backupcount", "subscribe", "term:1", "notify"}));
    EXPECT_EQ(v_fix.mp_log->CallsOfCycle(29), (std::vector<std::string>{"notify"}));
    // On the storage card the card check runs instead of the count update.
    v_fix.mp_uploader->mv_on_card = true;
    const size_t v_before = v_fix.mp_log->Count("cardfull");
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("cardfull") > v_before; }, 5000));
    r_manager.StopRecording();
}

// ---- the event subscription ----

TEST(RecordingMngSubscription, AFailedSubscribeIsRetriedEveryTenthCycleAndRenewedAFullPeriodAfterSuccess)
{
    ManagerFixture v_fix;
    v_fix.mp_host->mv_sensor_on = true;
    v_fix.mp_host->mv_subscribe_failures = 4; // preparation, 10, 20, 30; cycle 40 succeeds
    RecordingMng& r_manager = v_fix.MakeManager(5);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("renew") >= 2; }, 10000));
    r_manager.StopRecording();
    const std::vector<size_t> v_subscribes = v_fix.mp_log->CyclesOf("subscribe");
    ASSERT_GE(v_subscribes.size(), 5u);
    EXPECT_EQ(std::vector<size_t>(v_subscribes.begin(), v_subscribes.begin() + 5),
              (std::vector<size_t>{1, 10, 20, 30, 40}));
    EXPECT_EQ(v_subscribes.size(), 5u) << "no subscribe while subscribed";
    // JPEG mode: renewals every 40 cycles after the last success, with a term of 1 minute.
    const std::vector<size_t> v_renews = v_fix.mp_log->CyclesOf("renew");
    EXPECT_EQ(std::vector<size_t>(v_renews.begin(), v_renews.begin() + 2), (std::vector<size_t>{80, 120}));
    EXPECT_EQ(v_fix.mp_log->Count("term:1"), v_fix.mp_log->Count("subscribe") + v_fix.mp_log->Count("renew"));
    EXPECT_EQ(v_fix.mp_log->Count("unsubscribe"), 1u);
    EXPECT_EQ(v_fix.mp_log->Calls().back(), "unsubscribe");
    EXPECT_FALSE(r_manager.IsSubscribed());
}

TEST(RecordingMngSubscription, AFailedRenewalSubscribesAgainAtTheNextTenthCycle)
{
    ManagerFixture v_fix;
    v_fix.mp_host->mv_sensor_on = true;
    v_fix.mp_host->mv_renew_result = 1;
    RecordingMng& r_manager = v_fix.MakeManager(5);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("subscribe") >= 2; }, 10000));
    r_manager.StopRecording();
    EXPECT_EQ(v_fix.mp_log->CyclesOf("renew").front(), 41u);
    EXPECT_EQ(v_fix.mp_log->CyclesOf("subscribe")[1], 50u);
}

TEST(RecordingMngSubscription, MovieModeSubscribesForSixtyMinutesAndTheSensorSwitchOffSendsNoEventRequest)
{
    {
        ManagerFixture v_fix(true);
        v_fix.mp_host->mv_sensor_on = true;
        v_fix.mp_host->mv_schedule = nullptr; // no schedule: OFF, one notification per cycle
        RecordingMng& r_manager = v_fix.MakeManager(5);
        r_manager.StartRecording();
        ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("notify") >= 3; }, 5000));
        r_manager.StopRecording();
        EXPECT_EQ(v_fix.mp_log->CyclesOf("term:60"), (std::vector<size_t>{1}));
    }
    ManagerFixture v_fix;
    v_fix.mp_host->mv_sensor_on = false;
    RecordingMng& r_manager = v_fix.MakeManager(5);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("notify") >= 45; }, 10000));
    r_manager.StopRecording();
    EXPECT_EQ(v_fix.mp_log->Count("subscribe") + v_fix.mp_log->Count("renew") + v_fix.mp_log->Count("unsubscribe"), 0u);
}

// ---- failures inside the cycle ----

TEST(RecordingMngCycle, AnExceptionInACycleStepIsLoggedReportedAndTheCycleGoesOn)
{
    ManagerFixture v_fix;
    testsupport::LogCapture v_log(2);
    v_fix.mp_owner->mv_on_check_alive = [] { throw std::runtime_error("liveness broke"); };
    RecordingMng& r_manager = v_fix.MakeManager(5);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("alive") >= 2; }, 5000));
    r_manager.StopRecording();
    EXPECT_GE(v_log.Count("An error occurred in RecordingMng::threadProc. (liveness broke)"), 2u) << v_log.All();
    EXPECT_TRUE(IsQueued("errorSoftException"));
    // The cycle went on after the failing step: the capture of cycle 10 still ran.
    EXPECT_EQ(v_fix.mp_log->CallsOfCycle(10), (std::vector<std::string>{"alive", "notify"}));
}

TEST(RecordingMngCycle, WithoutAFileSenderNothingIsCapturedAndTheCameraEventsWait)
{
    ManagerFixture v_fix;
    testsupport::LogCapture v_log(5);
    v_fix.mp_owner->SetUploader(nullptr);
    v_fix.mp_owner->AddCameraEvent(AxisRecord(1));
    RecordingMng& r_manager = v_fix.MakeManager(5);
    r_manager.StartRecording();
    ASSERT_TRUE(WaitUntil([&] { return v_log.Count("FileServerCommDriver is not running !") >= 12; }, 5000));
    r_manager.StopRecording();
    EXPECT_EQ(v_fix.mp_owner->PendingCameraEvents(), 1u);
    EXPECT_EQ(v_fix.mp_log->Count("notify"), 0u);
    EXPECT_GE(v_fix.mp_log->Count("alive"), 1u) << "the liveness check does not need the file sender";
}

} // namespace

namespace {

TEST(RecordingMngCycle, DestroyingARunningManagerStopsItsCycleBeforeItsMembersGo)
{
    ManagerFixture v_fix;
    v_fix.mp_uploader->mv_notify_work_ms = 200; // the cycle is inside the file sender at the destruction
    v_fix.MakeManager(5).StartRecording();
    std::weak_ptr<FakeRecordingHost> p_host = v_fix.mp_host;
    v_fix.mp_host.reset(); // the manager holds the host alone now
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_log->Count("notify") >= 1; }, 5000));
    v_fix.mp_manager.reset();
    EXPECT_TRUE(p_host.expired());
    // Nothing runs on: no call after the destruction.
    const size_t v_calls = v_fix.mp_log->Calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(v_fix.mp_log->Calls().size(), v_calls);
}

} // namespace
