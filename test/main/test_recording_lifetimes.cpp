// test_recording_lifetimes.cpp
// The recording side of the event thread and what it holds: the ONVIF handler that a
// recording thread is using stays alive when the event thread replaces it; a recorder start
// without a handler is a logged failure; a stop of the recording manager waits with a bound
// (a camera that hangs in its last request gets a short time-out, a cycle in a long request
// is left to end by itself and outlives the event thread safely), and a start that comes
// while such a cycle ends makes it start over. The recording values that a device setting
// stores may be read meanwhile by such a cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_DeviceSetting.h"
#include "DURedEzo_DeviceSettingRequest.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_RecordingMng.h"
#include "DURedEzo_RecordingMngCamera.h"
#include "support/MainEventFixture.h"
#include "support/OnvifStub.h"
#include "support/OnvifTestSupport.h"

using namespace DURedEzo_RazirOvEVud;
using namespace ONVIFCommunicationLib;
using testsupport::WaitUntil;

namespace {

// A gate shared by a handler and its test: the handler's calls wait until it is opened.
struct CallGate {
    std::atomic<bool> mv_open{false};
    std::atomic<int> mv_entered{0};          // calls that reached the gate
    std::atomic<bool> mv_destroyed{false};
    std::atomic<bool> mv_destroyed_in_call{false};

    void Wait()
    {
        ++mv_entered;
        (void)WaitUntil([this] { return mv_open.load(); }, 30000);
    }
};

// EventSubscribe and GetStreamUri wait at the gate and then write into the handler, as an
// ONVIF call goes on with its client after a long exchange.
class GatedHandler : public maintest::OnvifHandlerStub
{
public:
    explicit GatedHandler(std::shared_ptr<CallGate> p_gate) : mp_gate(std::move(p_gate)) {}
    ~GatedHandler() override
    {
        if (mv_in_call.load()) {
            mp_gate->mv_destroyed_in_call.store(true);
        }
        mp_gate->mv_destroyed.store(true);
    }
    OnvifResult EventSubscribe(int32_t) override { return call(); }
    OnvifResult GetStreamUri(MediaUriDt&, const std::string&) override { return call(); }

private:
    OnvifResult call()
    {
        mv_in_call.store(true);
        mp_gate->Wait();
        mv_last_result = ESuccess; // the handler's own member, after the wait
        mv_in_call.store(false);
        return mv_last_result;
    }

    std::shared_ptr<CallGate> mp_gate;
    std::atomic<bool> mv_in_call{false};
    OnvifResult mv_last_result = EFailure;
};

// Restores the process-wide factories when a test ends.
struct ScopedFactories {
    ~ScopedFactories() { SetDriverFactories(DefaultDriverFactories()); }
};

// The event thread's recording manager made with the given intervals.
void UseRecordingTimings(const RecordingMngTimings& cr_timings)
{
    DriverFactories v_factories = DefaultDriverFactories();
    v_factories.create_recording = [cr_timings](MainEventThread& r_mother, OnvifHandlerPtr p_handler) {
        return CreateRecordingMngOfEventThread(r_mother, std::move(p_handler), cr_timings);
    };
    SetDriverFactories(v_factories);
}

std::shared_ptr<RecordingMng> ManagerOf(MainEventThread& r_thread)
{
    return std::dynamic_pointer_cast<RecordingMng>(r_thread.GetRecordingMng());
}

// Runs v_work on the event thread (under its processing mutex) and answers the time it
// took in milliseconds; -1 when it did not end within a minute.
int64_t RunEvent(MainEventThread& r_thread, const std::function<void(MainEventThread&)>& cr_work)
{
    const auto v_start = std::chrono::steady_clock::now();
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(cr_work);
    r_thread.EnqueueRequest(p_event);
    if (!p_event->WaitProcDoneFor(60000)) {
        return -1;
    }
    return testsupport::ElapsedMs(v_start);
}

// An event thread with its data directories in the test's temporary directory and the
// event-sensor switch on (so the recording manager keeps a subscription).
class RecordingSideFixture
{
public:
    RecordingSideFixture()
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", mv_events.mv_dir.File("data").c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", mv_events.mv_dir.File("ram").c_str());
    }
    MainEventThread& Start()
    {
        MainEventThread& r_thread = mv_events.Start();
        r_thread.GetSettingMng().GetCameraSetting()->mv_switch_event_sensor = true;
        return r_thread;
    }

    ScopedFactories mv_factories;
    maineventtest::EventThreadFixture mv_events;
};

} // namespace

TEST(OnvifHandlerReplaceConcurrency, AHandlerReplacedWhileARecordingThreadUsesItLivesUntilTheCallReturns)
{
    struct Case {
        const char* cp_why;
        // Starts the use on a recording thread; returns what ends it.
        std::function<std::function<void()>(MainEventThread&)> v_use;
    };
    const Case v_cases[] = {
        {"the recording manager's cycle subscribes",
         [](MainEventThread& r_thread) -> std::function<void()> {
             r_thread.StartRecordingMng();
             return [&r_thread] { r_thread.StopRecordingMng(); };
         }},
        {"the recorder asks for the stream address on the recording manager's thread",
         [](MainEventThread& r_thread) -> std::function<void()> {
             std::shared_ptr<IH264Movie> p_movie = CreateH264MovieOfEventThread(r_thread, nullptr);
             auto p_starter = std::make_shared<std::thread>([p_movie] { p_movie->StartH264Record(H264RecordSetting()); });
             return [p_starter] { p_starter->join(); };
         }},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        RecordingSideFixture v_fix;
        MainEventThread& r_thread = v_fix.Start();
        auto p_gate = std::make_shared<CallGate>();
        r_thread.SetOnvifInst(std::make_shared<GatedHandler>(p_gate));
        const std::function<void()> v_end = cr_case.v_use(r_thread);
        ASSERT_TRUE(WaitUntil([&] { return p_gate->mv_entered.load() > 0; }, 10000));

        // A camera start replaces the handler while the call waits inside it.
        r_thread.SetOnvifInst(std::make_shared<maintest::OnvifHandlerStub>());
        EXPECT_FALSE(p_gate->mv_destroyed.load()) << "the call still holds the handler";
        p_gate->mv_open.store(true);
        EXPECT_TRUE(WaitUntil([&] { return p_gate->mv_destroyed.load(); }, 10000)) << "released when the call returned";
        EXPECT_FALSE(p_gate->mv_destroyed_in_call.load());
        v_end();
    }
}

// A device setting stores the recording values while a cycle that its stop left to end
// (here: a thread that makes the cycle's calls of the event thread's host) reads them.
// No lock of the test's own: ThreadSanitizer sees every unsynchronised access; every read
// sees a value that was written whole.
TEST(RecordingValuesConcurrency, ACycleLeftAtItsStopBoundReadsWhileADeviceSettingStoresTheValues)
{
    constexpr int ROUNDS = 2000;
    RecordingSideFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    const std::shared_ptr<IRecordingMngHost> p_host = CreateRecordingHostOfEventThread(r_thread);
    std::atomic<bool> v_done{false};
    std::atomic<int> v_reads{0};
    std::atomic<int> v_strange{0}; // an interval that no round wrote
    std::thread v_cycle([&] {
        while (!v_done.load() || v_reads.load() == 0) {
            const uint32_t v_interval = p_host->GetSnapshotIntervalSec();
            (void)p_host->IsEventSensorOn();
            if (v_interval != 0 && (v_interval < 10 || v_interval >= 10 + ROUNDS)) {
                ++v_strange;
            }
            ++v_reads;
        }
    });
    for (int v_round = 0; v_round < ROUNDS; ++v_round) {
        DeviceSettingRequest v_request;
        v_request.mv_record_format = FixedString(v_round % 2 == 0 ? "snapJPEG" : "h264");
        v_request.mv_snapshot_interval = 10 + v_round;
        v_request.mv_switch_event_sensor = v_round % 3 == 0;
        v_request.mv_audio = v_round % 2 == 1;
        StoreRecordingValues(r_thread, v_request);
    }
    v_done.store(true);
    v_cycle.join();
    EXPECT_GT(v_reads.load(), 0);
    EXPECT_EQ(0, v_strange.load());
    const CameraSetting* p_camera = r_thread.GetSettingMng().GetCameraSetting();
    EXPECT_EQ(10u + ROUNDS - 1, p_host->GetSnapshotIntervalSec());
    EXPECT_EQ(ERecordFormat_H264, p_camera->mv_record_format.load());
    EXPECT_TRUE(p_camera->mv_audio.load());
}

TEST(RecordingLifetimeTest, ARecorderStartWithoutAHandlerIsALoggedFailureWithoutAnAssertion)
{
    RecordingSideFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    ASSERT_TRUE(r_thread.IsOnvifInstNull());
    std::shared_ptr<IH264Movie> p_movie = CreateH264MovieOfEventThread(r_thread, nullptr);
    FaultReportQueue::ClearForTest();
    testsupport::LogCapture v_log(6);
    p_movie->StartH264Record(H264RecordSetting());
    EXPECT_FALSE(p_movie->IsRecording());
    EXPECT_TRUE(v_log.Contains("[H264Movie] There is no ONVIF handler to ask for the stream address (RTSP).")) << v_log.All();
    EXPECT_TRUE(v_log.Contains("Could not get the Camera URL(error -1)")) << v_log.All();
    EXPECT_FALSE(v_log.Contains("Assertion Failed")) << v_log.All();
    EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount()) << "a missing handler is no internal fault";
}

// ---- stops of the recording manager ----

namespace {

// The event thread with the library's ONVIF handler, initialised against the fake camera.
class RecordingStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mp_peer->IsReady()) << "fake camera or HTTP worker did not start";
        MainEventThread& r_thread = mv_fix.Start();
        std::unique_ptr<OnvifHandler> p_handler = mp_peer->NewHandler();
        ASSERT_EQ(ESuccess, mp_peer->Init(*p_handler));
        r_thread.SetOnvifInst(std::move(p_handler));
    }
    void TearDown() override
    {
        if (mp_peer) {
            mp_peer->Camera().ExpectNoInvalidRequests();
        }
    }

    MainEventThread& Thread() { return *mv_fix.mv_events.mp_thread; }
    onviftest::FakeCamera& Camera() { return mp_peer->Camera(); }
    size_t Requests(const std::string& cr_action)
    {
        size_t v_count = 0;
        for (const std::string& cr_entry : Camera().Journal()) {
            v_count += cr_entry == cr_action ? 1 : 0;
        }
        return v_count;
    }

    std::unique_ptr<onviftest::CameraPeer> mp_peer = std::make_unique<onviftest::CameraPeer>();
    RecordingSideFixture mv_fix; // goes first: the event thread before the camera
};

} // namespace

TEST_F(RecordingStopTest, ACameraThatHangsInTheLastUnsubscribeDoesNotHoldTheStop)
{
    RecordingMngTimings v_timings; // the product's stop bound and stopping time-out
    v_timings.cycle_ms = 100;
    UseRecordingTimings(v_timings);
    Thread().StartRecordingMng();
    const std::shared_ptr<RecordingMng> p_manager = ManagerOf(Thread());
    ASSERT_TRUE(p_manager);
    ASSERT_TRUE(WaitUntil([&] { return p_manager->IsSubscribed(); }, 20000));
    Camera().Control("{\"action\":\"Unsubscribe\",\"delay\":60}");

    auto p_ended = std::make_shared<std::atomic<bool>>(false);
    const int64_t v_stop_ms = RunEvent(Thread(), [p_ended, p_manager](MainEventThread& r_mother) {
        r_mother.StopRecordingMng();
        p_ended->store(!p_manager->IsThreadRunning());
    });
    ASSERT_GE(v_stop_ms, 0);
    EXPECT_TRUE(p_ended->load()) << "the last Unsubscribe ended at the short time-out, and the cycle with it";
    EXPECT_LT(v_stop_ms, Limits::RECORDING_CYCLE_STOP_WAIT_MS);
    EXPECT_EQ(1U, Requests("Unsubscribe")) << "it was sent";
    EXPECT_GE(RunEvent(Thread(), [](MainEventThread&) {}), 0) << "the event thread goes on";
}

TEST_F(RecordingStopTest, ACycleInALongCameraRequestIsLeftAtTheBoundAndOutlivesEverything)
{
    RecordingMngTimings v_timings;
    v_timings.cycle_ms = 100;
    v_timings.stop_wait_ms = 1000;
    UseRecordingTimings(v_timings);
    Camera().Control("{\"action\":\"Subscribe\",\"delay\":60}"); // longer than the request's 30 s
    testsupport::LogCapture v_log(2);
    Thread().StartRecordingMng();
    ASSERT_TRUE(WaitUntil([&] { return Requests("Subscribe") == 1; }, 20000));

    const int64_t v_stop_ms = RunEvent(Thread(), [](MainEventThread& r_mother) { r_mother.StopRecordingMng(); });
    ASSERT_GE(v_stop_ms, 0);
    EXPECT_LT(v_stop_ms, 10000) << "the stop waited its bound of 1 s, not the camera's 30 s";
    EXPECT_TRUE(v_log.Contains("[RecordingMng::stopCycleThread] The cycle thread has not ended within 1000 ms; it is "
                               "left to end by itself."))
        << v_log.All();
    EXPECT_GE(RunEvent(Thread(), [](MainEventThread&) {}), 0) << "the event thread goes on";
    const std::weak_ptr<RecordingMng> v_observer = ManagerOf(Thread());
    ASSERT_FALSE(v_observer.expired());

    // Everything goes while the cycle still waits for the camera: the event thread with its
    // holders and handler, then the camera and its HTTP worker (which ends the request).
    mv_fix.mv_events.mp_thread.reset();
    EXPECT_FALSE(v_observer.expired()) << "the cycle holds its manager";
    mp_peer.reset();
    EXPECT_TRUE(WaitUntil([&] { return v_observer.expired(); }, 30000)) << "the cycle ended and let its manager go";
}

TEST_F(RecordingStopTest, AStartWhileTheLastStopsCycleIsEndingMakesItStartOver)
{
    RecordingMngTimings v_timings;
    v_timings.cycle_ms = 100;
    v_timings.stop_wait_ms = 300;
    UseRecordingTimings(v_timings);
    auto p_gate = std::make_shared<CallGate>();
    Thread().SetOnvifInst(std::make_shared<GatedHandler>(p_gate)); // its Subscribe waits at the gate
    testsupport::LogCapture v_log(3);
    Thread().StartRecordingMng();
    ASSERT_TRUE(WaitUntil([&] { return p_gate->mv_entered.load() == 1; }, 10000));
    ASSERT_GE(RunEvent(Thread(), [](MainEventThread& r_mother) { r_mother.StopRecordingMng(); }), 0);
    ASSERT_TRUE(v_log.Contains("it is left to end by itself")) << v_log.All();

    ASSERT_GE(RunEvent(Thread(), [](MainEventThread& r_mother) { r_mother.StartRecordingMng(); }), 0);
    EXPECT_TRUE(v_log.Contains("The cycle of the last stop is still ending; it starts over with this start.")) << v_log.All();
    const std::shared_ptr<RecordingMng> p_manager = ManagerOf(Thread());
    EXPECT_TRUE(p_manager->IsRecording());
    p_gate->mv_open.store(true);
    EXPECT_TRUE(WaitUntil([&] { return p_gate->mv_entered.load() == 2 && p_manager->IsSubscribed(); }, 10000))
        << "the cycle subscribed again";
    EXPECT_TRUE(v_log.Contains("The cycle starts over for the start that came while it was ending.")) << v_log.All();

    auto p_ended = std::make_shared<std::atomic<bool>>(false);
    ASSERT_GE(RunEvent(Thread(), [p_ended, p_manager](MainEventThread& r_mother) {
                  r_mother.StopRecordingMng();
                  p_ended->store(!p_manager->IsThreadRunning());
              }),
              0);
    EXPECT_TRUE(p_ended->load()) << "a plain stop ends the cycle that started over";
}
