// test_mainevent.cpp
// The event loop of MainEventThread: the basic information before the first event, one
// event at a time, failures that never stop the loop, the stop with events still queued,
// the driver accessors and the stop of the drivers.
#include "DURedEzo_AplEventMediator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "DURedEzo_Customize.h"
#include "support/CamDriverFake.h"
#include "support/MainEventFixture.h"

using namespace maineventtest;

namespace {

// The codes of the queued fault reports, oldest first (empties the queue).
std::vector<std::string> DrainFaultCodes()
{
    std::vector<std::string> v_codes;
    ErrorInfo v_info;
    while (FaultReportQueue::PeekOldest(v_info)) {
        v_codes.push_back((*v_info.mp_items)[FixedString("code")].GetString());
        FaultReportQueue::RemoveOldest();
    }
    return v_codes;
}

} // namespace

TEST(MainEventThreadConcurrency, BasicInfoReachesTheHostBeforeTheFirstEvent)
{
    EventThreadFixture v_fix;
    ASSERT_TRUE(v_fix.StartHost());
    MainEventThread& r_thread = v_fix.Build();
    // Posted before the thread starts: it must still run after the basic information.
    r_thread.EnqueueRequest(std::make_shared<FuncEvent>([](MainEventThread& r_mother) {
        r_mother.StatusNotice(DURedEzo_Common::GwStatus::ERequest_GwSts, [](DURedEzo_Common::GwStatus& r_status) {
            MainEventThread::SetStatusState(r_status, DURedEzo_Common::GwStatus::EGwStaus_Connecting);
        });
    }));
    v_fix.Start();

    const std::string v_first = v_fix.WaitTaken(1);
    EXPECT_EQ("CameraID=\nLICENSE=oss-license-text\nREQUEST=BASIC_INFO_NOTIFY\nTenantID=tenant1\n", v_first);
    const std::string v_second = v_fix.WaitTaken(2);
    EXPECT_EQ("GW_STATUS=Connecting\nLatestGWConnFailCodeAndReason=\nREQUEST=GW_STS\n", v_second);
}

TEST(MainEventThreadConcurrency, BlockingEventThatThrowsReleasesItsPosterAndTheNextEventRuns)
{
    testsupport::LogCapture v_log(6); // outlives the event thread, which logs to it
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();

    auto p_failing = std::make_shared<BlockingFuncEvent>([](MainEventThread&) { throw std::runtime_error("boom"); });
    EXPECT_TRUE(r_thread.PostAndWait(p_failing));
    EXPECT_TRUE(v_log.Contains("[AplEventBlockProcBase] An error occurred in 'procImpl()'. (boom)"));

    std::atomic<int> v_runs{0};
    auto p_next = std::make_shared<BlockingFuncEvent>([&v_runs](MainEventThread&) { ++v_runs; });
    EXPECT_TRUE(r_thread.PostAndWait(p_next));
    EXPECT_EQ(1, v_runs.load());
}

TEST(MainEventThreadConcurrency, PlainEventFailuresAreLoggedReportedAndTheLoopGoesOn)
{
    struct Case {
        const char* why;
        std::function<void()> throw_it;
        const char* line;
        const char* code;
    };
    const Case v_cases[] = {
        {"standard exception", [] { throw std::runtime_error("plain failure"); },
         "An error occurred in processing an Application Event(Kind: 3). (plain failure)", "errorSoftException"},
        {"memory exhausted", [] { throw std::bad_alloc(); }, "Bad Alloc!!", "errorMemResource"},
        {"not a standard exception", [] { throw 42; },
         "An unknown error occurred in processing an Application Event(Kind: 3).", "errorSoftException"},
    };
    testsupport::LogCapture v_log(6); // outlives the event thread, which logs to it
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        FaultReportQueue::ClearForTest();
        v_log.Clear();
        r_thread.EnqueueRequest(std::make_shared<FuncEvent>([&cr_case](MainEventThread&) { cr_case.throw_it(); }));
        auto p_next = std::make_shared<BlockingFuncEvent>([](MainEventThread&) {});
        EXPECT_TRUE(r_thread.PostAndWait(p_next));
        size_t v_own_lines = 0; // the loop's line, not the fault queue's echo of it
        for (const std::string& cr_line : v_log.Matching(cr_case.line)) {
            v_own_lines += cr_line.find("Error Info.") == std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, v_own_lines);
        EXPECT_EQ(std::vector<std::string>{cr_case.code}, DrainFaultCodes());
    }
}

TEST(MainEventThreadConcurrency, StopWithThreeEventsQueuedRunsNoneAndReleasesEveryPoster)
{
    testsupport::LogCapture v_log(6); // outlives the event thread, which logs to it
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();

    BinSemaphore v_gate;
    std::atomic<bool> v_gate_entered{false};
    r_thread.EnqueueRequest(std::make_shared<FuncEvent>([&](MainEventThread&) {
        v_gate_entered = true;
        v_gate.WaitSignalFor(5000);
    }));
    ASSERT_TRUE(WaitUntil([&] { return v_gate_entered.load(); }));

    std::atomic<int> v_runs{0};
    BinSemaphore v_starter;
    auto p_start = std::make_shared<AplEvent_Start>(&v_starter);
    auto p_blocking = std::make_shared<BlockingFuncEvent>([&v_runs](MainEventThread&) { ++v_runs; });
    r_thread.EnqueueRequest(p_start);
    r_thread.EnqueueRequest(p_blocking);
    r_thread.EnqueueRequest(std::make_shared<FuncEvent>([&v_runs](MainEventThread&) { ++v_runs; }));

    r_thread.RequestStop();
    v_gate.SetSignalOn();
    ASSERT_TRUE(r_thread.WaitThreadEndFor(5000));

    EXPECT_EQ(0, v_runs.load());
    EXPECT_EQ(3u, v_log.Count("[MainEventThread] Rest element in the request queue. (Kind : "));
    EXPECT_EQ(1u, v_log.Count("Rest element in the request queue. (Kind : 0)"));
    EXPECT_TRUE(p_blocking->WaitProcDoneFor(1000)) << "the poster of the blocking event is released";
    EXPECT_TRUE(p_blocking->WasAbandoned());
    EXPECT_FALSE(p_blocking->WasProcessed());
    EXPECT_TRUE(v_starter.WaitSignalFor(1000)) << "the starter of the start event is released";

    // Posted after the stop: dropped at once, its poster released.
    auto p_late = std::make_shared<BlockingFuncEvent>([&v_runs](MainEventThread&) { ++v_runs; });
    EXPECT_FALSE(r_thread.PostAndWait(p_late));
    EXPECT_TRUE(p_late->WasAbandoned());
}

TEST(MainEventThreadConcurrency, HeartbeatIsWrittenAndReadAcrossThreads)
{
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    EXPECT_FALSE(r_thread.GetHeartbeat());
    std::atomic<bool> v_stop{false};
    std::vector<std::thread> v_writers;
    for (int v_i = 0; v_i < 3; ++v_i) {
        v_writers.emplace_back([&] {
            while (!v_stop) {
                r_thread.UpdateHeartbeat();
            }
        });
    }
    int64_t v_last = 0;
    for (int v_i = 0; v_i < 2000; ++v_i) {
        std::shared_ptr<const Heartbeat> p_beat = r_thread.GetHeartbeat();
        if (p_beat) {
            EXPECT_GE(p_beat->mv_monotonic_ms, v_last - 1000);
            v_last = p_beat->mv_monotonic_ms;
        }
    }
    v_stop = true;
    for (auto& r_writer : v_writers) {
        r_writer.join();
    }
    r_thread.UpdateHeartbeat();
    EXPECT_TRUE(r_thread.GetHeartbeat());
    r_thread.ClearHeartbeat();
    EXPECT_FALSE(r_thread.GetHeartbeat());
}

TEST(MainEventThreadTest, CameraCategoryFromTheBuiltInText)
{
    struct Case {
        const char* text;
        int32_t category;
    };
    const Case v_cases[] = {
        {"i-PRO", CAMERA_CATEGORY_IPRO}, {"Axis", CAMERA_CATEGORY_AXIS}, {"axis", CAMERA_CATEGORY_OTHER},
        {"i-pro", CAMERA_CATEGORY_OTHER}, {"", CAMERA_CATEGORY_OTHER},   {"Axis ", CAMERA_CATEGORY_OTHER},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.text);
        EXPECT_EQ(cr_case.category, MainEventThread::CameraCategoryFromText(FixedString(cr_case.text)));
    }
    testsupport::LogCapture v_log(6); // outlives the status writer thread, which logs to it
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    EXPECT_EQ(CAMERA_CATEGORY_AXIS, r_thread.GetCameraCategory()) << "the built-in table says \"Axis\"";
    EXPECT_TRUE(v_log.Contains("[MainEventThread::MainEventThread()] Camera Category: \"Axis\""));
}

TEST(MainEventThreadTest, MissingDriverThroughItsAccessorThrowsAndQueuesOneReport)
{
    struct Case {
        const char* expression;
        std::function<void(MainEventThread&)> access;
    };
    const Case v_cases[] = {
        {"(this->mp_onvif_inst) != nullptr", [](MainEventThread& r_t) { r_t.GetOnvifInst(); }},
        {"this->mp_telk_cam_driver.get() != nullptr", [](MainEventThread& r_t) { r_t.GetTelkCamDriver(); }},
        {"this->mp_server_comm_driver.get() != nullptr",
         [](MainEventThread& r_t) { r_t.RequireVantrelServerCommDriver(); }},
        {"this->mp_data_uploader.get() != nullptr", [](MainEventThread& r_t) { r_t.GetDataUploader(); }},
    };
    testsupport::LogCapture v_log(6); // outlives the status writer thread, which logs to it
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.expression);
        FaultReportQueue::ClearForTest();
        try {
            cr_case.access(r_thread);
            ADD_FAILURE() << "no exception";
        } catch (const AssertFailedException& cr_e) {
            EXPECT_NE(nullptr, std::strstr(cr_e.what(), cr_case.expression)) << cr_e.what();
        }
        EXPECT_EQ(std::vector<std::string>{"errorSoftException"}, DrainFaultCodes());
    }
    EXPECT_FALSE(r_thread.VantrelServerCommDriverExists());
    EXPECT_FALSE(r_thread.GetVantrelServerCommDriver());
    EXPECT_FALSE(r_thread.FileServerCommDriverExists());
    EXPECT_FALSE(r_thread.GetH264Movie());
    v_log.Clear();
    EXPECT_TRUE(r_thread.IsOnvifInstNull());
    EXPECT_TRUE(v_log.Contains("mp_onvif_inst nullptr"));
}

TEST(MainEventThreadConcurrency, RecordingSideTryLocksTheProcessingMutexAndNeverWaits)
{
    testsupport::LogCapture v_log(6);
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    IRecordingOwner& r_owner = r_thread; // what the recording cycle sees

    // An event (so under the processing mutex) queues a camera event, then stays busy.
    BinSemaphore v_busy;
    BinSemaphore v_gate;
    r_thread.EnqueueRequest(std::make_shared<FuncEvent>([&](MainEventThread& r_mother) {
        r_mother.AppendCameraEvent(std::make_shared<const CameraEventBytes>(CameraEventBytes{0x00, 0x05}));
        v_busy.SetSignalOn();
        v_gate.WaitSignalFor(10000);
    }));
    ASSERT_TRUE(v_busy.WaitSignalFor(5000));

    const auto v_start = std::chrono::steady_clock::now();
    {
        MutexLocker v_lock(r_owner.GetProcessingMutex(), MutexLocker::TryLock{});
        EXPECT_FALSE(v_lock.IsLocked()) << "the event runs: the mutex is busy";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - v_start, std::chrono::milliseconds(2000)) << "the try-lock waited";
    // The pending camera events have a lock of their own: the cycle takes them while the
    // event still runs.
    const auto v_take_start = std::chrono::steady_clock::now();
    CameraEventList v_taken = r_owner.TakeCameraEvents();
    EXPECT_LT(std::chrono::steady_clock::now() - v_take_start, std::chrono::milliseconds(2000)) << "the take waited";
    ASSERT_EQ(1U, v_taken.size());
    EXPECT_EQ((CameraEventBytes{0x00, 0x05}), *v_taken.front());
    EXPECT_TRUE(r_owner.TakeCameraEvents().empty());

    v_gate.SetSignalOn();
    ASSERT_TRUE(r_thread.PostAndWait(std::make_shared<BlockingFuncEvent>([](MainEventThread&) {})));
    // The loop lets the mutex go just after its poster was released: the cycle takes it
    // on one of its next turns.
    std::unique_ptr<MutexLocker> p_lock;
    ASSERT_TRUE(WaitUntil([&] {
        p_lock = std::make_unique<MutexLocker>(r_owner.GetProcessingMutex(), MutexLocker::TryLock{});
        return p_lock->IsLocked();
    })) << "no event runs, yet the mutex stays busy";
    // The snapshot time is changed while the try-lock is held: no wait, no deadlock.
    const SystemTime v_next(2024, 1, 7, 10, 0, 0, 0, 0);
    r_owner.SetSnapshotTime(v_next);
    ASSERT_NE(nullptr, r_owner.GetSnapshotTime());
    EXPECT_EQ(v_next.ToEpochMilliSeconds(), r_owner.GetSnapshotTime()->ToEpochMilliSeconds());
    r_owner.ClearSnapshotTime();
    EXPECT_EQ(nullptr, r_owner.GetSnapshotTime());
}

namespace {

// Fake drivers that write their stops into one shared list.
struct StopLog {
    std::mutex mv_mutex;
    std::vector<std::string> mv_steps;
    void Add(const char* cp_step)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_steps.emplace_back(cp_step);
    }
};

struct FakeRecording : IRecordingMng {
    explicit FakeRecording(StopLog& r_log) : mr_log(r_log) {}
    void StartRecording() override { mr_log.Add("recording start"); }
    bool StopRecording() override
    {
        mr_log.Add("recording stop");
        return true;
    }
    bool IsRecording() const override { return false; }
    StopLog& mr_log;
};
struct FakeCamDriver : camdrivertest::NullCamDriver {
    explicit FakeCamDriver(StopLog& r_log) : mr_log(r_log) {}
    ~FakeCamDriver() override { mr_log.Add("camera driver released"); }
    StopLog& mr_log;
};
struct FakeUploader : IFileServerCommDriver {
    explicit FakeUploader(StopLog& r_log) : mr_log(r_log) {}
    bool StartThread(bool) override { return true; }
    void StopThread() override { mr_log.Add("uploader stop"); }
    bool IsThreadRunning() override { return true; }
    void NotifyFileSend() override {}
    bool IsH264Mode() const override { return true; }
    bool isDirectoryOnSDCard(const IFixedString&) override { return false; }
    void updateSDCardFull() override {}
    void updateBackupFileCount() override {}
    void DeleteOldFilesIfNeeded(const IFixedString&, int64_t) override {}
    bool BackupDataFile(const FilePath&) override { return false; }
    StopLog& mr_log;
};
struct FakeMovie : IH264Movie {
    explicit FakeMovie(StopLog& r_log) : mr_log(r_log) {}
    void StartH264Record(const H264RecordSetting&) override {}
    void StopH264Record() override { mr_log.Add("recorder stop"); }
    bool IsRecording() override { return false; }
    bool RestartMe() override { return false; }
    bool IsTsCreated() override { return false; }
    bool IsFirstSegmentOnItsWay() override { return false; }
    StopLog& mr_log;
};

} // namespace

TEST(MainEventThreadConcurrency, EndEventStopsTheDriversInOrder)
{
    StopLog v_stops; // first: the event thread's destructor stops the fakes too
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    r_thread.SetRecordingMng(std::make_shared<FakeRecording>(v_stops));
    r_thread.SetTelkCamDriver(std::make_shared<FakeCamDriver>(v_stops));
    r_thread.SetDataUploader(std::make_shared<FakeUploader>(v_stops));
    r_thread.SetH264Movie(std::make_shared<FakeMovie>(v_stops));

    EXPECT_TRUE(r_thread.PostAndWait(std::make_shared<AplEvent_End>()));

    const std::vector<std::string> v_expected = {"recording stop", "camera driver released", "uploader stop",
                                                 "recorder stop"};
    EXPECT_EQ(v_expected, v_stops.mv_steps);
    EXPECT_FALSE(r_thread.GetH264Movie()) << "the recorder is dropped";
    EXPECT_TRUE(r_thread.GetRecordingMng()) << "the recording manager stays held";
    EXPECT_TRUE(r_thread.FileServerCommDriverExists()) << "the file sender stays held";
}

TEST(AplEventTest, StartEventReleasesItsStarterExactlyOnce)
{
    {
        BinSemaphore v_starter;
        {
            AplEvent_Start v_event(&v_starter);
            v_event.AllowStartEventLoop();
            v_event.AllowStartEventLoop();
            EXPECT_TRUE(v_starter.TryWaitSignal());
        } // the destructor finds nothing left to release
        EXPECT_FALSE(v_starter.TryWaitSignal());
    }
    {
        BinSemaphore v_starter;
        { AplEvent_Start v_unrun(&v_starter); }
        EXPECT_TRUE(v_starter.TryWaitSignal()) << "destroyed without having run, it still releases";
    }
}

TEST(AplEventTest, KindNamesComeFromTheTable)
{
    struct Case {
        int32_t kind;
        const char* name;
    };
    const Case v_cases[] = {{0, "Start"}, {5, "MQTTResponse"}, {11, "StopServerCommDriver"},
                            {17, "OnSetClickCentering"}, {21, "VersionUpgrade"}, {22, "(unknown)"}, {-1, "(unknown)"}};
    for (const Case& cr_case : v_cases) {
        EXPECT_STREQ(cr_case.name, AplEventKindName(cr_case.kind)) << cr_case.kind;
    }
    JSONValue_Object v_body;
    EXPECT_STREQ("OnSetClickCentering", AplEvent_OnClickCentering(v_body).GetKindName());
}

TEST(AplEventTest, PlainEventWaitReturnsAtOnce)
{
    AplEvent_StopServerCommDriver v_event;
    v_event.WaitProcDone(); // returns: a plain event has nothing to wait for
    EXPECT_EQ(AplEventKind_StopServerCommDriver, v_event.GetKind());
}
