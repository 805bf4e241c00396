// test_app.cpp
// The application object in this process: the supervision pass (device-setting re-send,
// PTZ re-assignment on the event thread), the driver-start operations, the renewal of the
// channel's address, and the stop while a renewal runs on the channel's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_TelkAppMain.h"
#include "support/LogCapture.h"
#include "support/LoopbackBlock.h"
#include "support/ClientLab.h"
#include "support/MainEventFixture.h"
#include "support/Wait.h"
#include "support/OnvifStub.h"

using namespace DURedEzo_RazirOvEVud;
namespace fs = std::filesystem;

namespace {

// An ONVIF handler that refuses everything and records the threads that called it.
class RefusingOnvif : public maintest::OnvifHandlerStub
{
public:
    explicit RefusingOnvif(std::atomic<int>* p_calls, std::atomic<int32_t>* p_tid, ONVIFCommunicationLib::OnvifResult v_init)
        : mp_calls(p_calls), mp_tid(p_tid), mv_init(v_init)
    {
    }
    ONVIFCommunicationLib::OnvifResult Init(const std::string&, int32_t, const std::string&, const std::string&,
                                            const std::string&, const std::string&, int32_t) override
    {
        return mv_init;
    }
    ONVIFCommunicationLib::OnvifResult AssignPtzConf(int32_t) override
    {
        ++*mp_calls;
        mp_tid->store(CurrentKernelThreadId());
        return ONVIFCommunicationLib::EFailure;
    }
    void GetLastErrMsg(std::string& r_message) override { r_message = mv_last_error; }
    std::string mv_last_error = "camera says no";

private:
    std::atomic<int>* mp_calls;
    std::atomic<int32_t>* mp_tid;
    ONVIFCommunicationLib::OnvifResult mv_init;
};

class CountingEvent : public AplEvent
{
public:
    explicit CountingEvent(std::atomic<int>* p_count) : AplEvent(AplEventKind_ReqSendCamInfo), mp_count(p_count) {}
    void ProcEvent(MainEventThread&) override { ++*mp_count; }

private:
    std::atomic<int>* mp_count;
};

// A valid, unregistered environment in this process; the camera side does not start.
class AppFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mv_env = testsupport::ClientEnvironment(mv_dir.Path());
        mv_env["LOG_LEVEL"] = "6";
        for (const char* cp_sub : {"/settings", "/host", "/storage", "/ram"}) {
            fs::create_directories(mv_dir.Path() + cp_sub);
        }
        testsupport::ApplyEnvironment(mv_env);
        mv_saved_threshold = LogThreshold.load();
        FaultReportQueue::ClearForTest();
    }
    void TearDown() override
    {
        testsupport::ClearEnvironment(mv_env);
        LogThreshold.store(mv_saved_threshold);
        SetCamInfoEventFactory(nullptr);
        SetDriverFactories(DriverFactories());
        SetDriverStartConfig(DriverStartConfig());
        SetStartupDone(false);
    }

    testsupport::TempDir mv_dir;
    testsupport::Environment mv_env;
    int32_t mv_saved_threshold = 4;
};

TelkAppOptions quickOptions()
{
    TelkAppOptions v_options;
    v_options.retry_wait_ms = 50;
    v_options.status_poll_ms = 10;
    return v_options;
}

} // namespace

TEST_F(AppFixture, CameraThatDoesNotStartStillSetsTheStartupFlag)
{
    testsupport::LogCapture v_log(6);
    TelkAppRazirOvEVud v_app(quickOptions());
    EXPECT_TRUE(IsStartupDone());
    EXPECT_TRUE(v_log.Contains("Failed to StartCamDriver()"));
    EXPECT_FALSE(v_log.Contains("[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)"));
    EXPECT_FALSE(v_app.GetMainEventThread()->VantrelServerCommDriverExists());
}

TEST_F(AppFixture, SupervisionResendsAfterTheWaitLimitAndStopsPtzRetriesAfterTen)
{
    std::atomic<int> v_caminfo{0};
    SetCamInfoEventFactory([&v_caminfo] { return std::make_shared<CountingEvent>(&v_caminfo); });
    testsupport::LogCapture v_log(6);
    TelkAppRazirOvEVud v_app(quickOptions());
    std::shared_ptr<MainEventThread> p_thread = v_app.GetMainEventThread();
    std::atomic<int> v_ptz_calls{0};
    std::atomic<int32_t> v_ptz_tid{0};
    p_thread->SetOnvifInst(std::make_unique<RefusingOnvif>(&v_ptz_calls, &v_ptz_tid, ONVIFCommunicationLib::ESuccess));
    p_thread->SetCamDriverStarted(true);
    p_thread->SetWaitingDeviceSetting(true);
    p_thread->SetDeviceSettingWaitLimit(50);
    p_thread->SetPtzReassignRetries(10);
    Supervisor v_supervisor(v_app, 5000);
    for (int v_pass = 1; v_pass <= 4; ++v_pass) {
        v_supervisor.RunOnePass();
    }
    EXPECT_FALSE(v_log.Contains("So re-send CamInfo."));
    v_supervisor.RunOnePass(); // waited 50 s: the fifth pass re-sends
    EXPECT_TRUE(v_log.Contains("deviceSetting DM is not recieved after sending CamInfo. So re-send CamInfo."));
    EXPECT_TRUE(v_log.Contains("[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_caminfo.load() == 1; }, 5000));
    EXPECT_EQ(v_supervisor.GetWaitedSeconds(), 0);
    EXPECT_FALSE(p_thread->IsWaitingDeviceSetting());
    for (int v_pass = 0; v_pass < 7; ++v_pass) {
        v_supervisor.RunOnePass();
    }
    EXPECT_EQ(v_ptz_calls.load(), 10);
    EXPECT_EQ(v_log.Count("Failed to re-asign PTZ Conf to ruziZEZ profile."), 10U);
    EXPECT_EQ(v_log.Count("Stop retry to re-asign PTZ Conf"), 1U);
    EXPECT_EQ(p_thread->GetPtzReassignRetries(), 0);
    EXPECT_NE(v_ptz_tid.load(), CurrentKernelThreadId()); // ran on the event thread
    EXPECT_EQ(v_supervisor.GetPassCount(), 12U);
    EXPECT_EQ(v_caminfo.load(), 1);
}

TEST_F(AppFixture, DriverStartOperations)
{
    testsupport::LogCapture v_log(6);
    TelkAppRazirOvEVud v_app(quickOptions());
    std::shared_ptr<MainEventThread> p_thread = v_app.GetMainEventThread();

    // No stored endpoint: refused with the two lines and one report; no driver.
    EXPECT_FALSE(p_thread->StartVantrelServerCommDriver());
    EXPECT_TRUE(v_log.Contains("[MainEventThread::StartVantrelServerCommDriver] WebSocketEndPoint or Key is empty."));
    EXPECT_TRUE(v_log.Contains("An error occurred in creating and starting WebSocket Connection. (Server Comm Error. "
                               "(WebSocketEndPoint or Key is empty.))"));
    EXPECT_FALSE(p_thread->VantrelServerCommDriverExists());

    // ONVIF refusing the credentials: the two lines, no handler kept, -3.
    std::atomic<int> v_calls{0};
    std::atomic<int32_t> v_tid{0};
    DriverFactories v_factories;
    v_factories.create_onvif = [&] {
        return std::make_unique<RefusingOnvif>(&v_calls, &v_tid, ONVIFCommunicationLib::EFailureAuth);
    };
    SetDriverFactories(v_factories);
    // The camera password is checked at the trace level and at 8888, where every line is written.
    for (const int32_t v_threshold : {LOG_LV_TRACE, LOG_LV_ALMAX}) {
        SCOPED_TRACE(v_threshold);
        testsupport::LogCapture v_onvif_log(v_threshold);
        EXPECT_EQ(p_thread->InitOnvif(), ONVIFCommunicationLib::EFailureAuth);
        EXPECT_TRUE(v_onvif_log.Contains("Possibly ONVIF user authentication failed. (EFailureAuth)"));
        EXPECT_TRUE(v_onvif_log.Contains("[Last Error Message in the ONVIF Lib] \"camera says no\""));
        EXPECT_TRUE(p_thread->IsOnvifInstNull());
        EXPECT_EQ(v_threshold == LOG_LV_ALMAX, v_onvif_log.Contains("Calling ONVIFLib::Init(\"127.0.0.1\", 8080, \"root\", \"***\""));
        EXPECT_EQ(v_onvif_log.Count("camera-secret-pw"), 0U);
    }
    // A last error as large as a whole reply is cut in the log line.
    {
        testsupport::LogCapture v_onvif_log(LOG_LV_ALMAX);
        v_factories.create_onvif = [&] {
            auto p_onvif = std::make_unique<RefusingOnvif>(&v_calls, &v_tid, ONVIFCommunicationLib::EFailure);
            p_onvif->mv_last_error = std::string(4 * 1024 * 1024, 'x');
            return p_onvif;
        };
        SetDriverFactories(v_factories);
        EXPECT_EQ(p_thread->InitOnvif(), ONVIFCommunicationLib::EFailure);
        const std::vector<std::string> v_lines = v_onvif_log.Matching("[Last Error Message in the ONVIF Lib]");
        ASSERT_EQ(v_lines.size(), 1U);
        EXPECT_LT(v_lines[0].size(), 4096U);
        EXPECT_NE(v_lines[0].find("(cut; 4194304 bytes in all)"), std::string::npos);
    }
    // A handler already held: 0 without contacting the camera.
    p_thread->SetOnvifInst(std::make_unique<RefusingOnvif>(&v_calls, &v_tid, ONVIFCommunicationLib::EFailure));
    EXPECT_EQ(p_thread->InitOnvif(), ONVIFCommunicationLib::ESuccess);
    EXPECT_TRUE(v_log.Contains("ONVIF is already initialized"));

    // Liveness: nothing without a heartbeat; an old heartbeat posts a restart and is set to now.
    DriverStartConfig v_config;
    v_config.dead_heartbeat_ms = 200;
    SetDriverStartConfig(v_config);
    v_log.Clear();
    p_thread->CheckAliveServerCommDriver();
    EXPECT_TRUE(v_log.Lines().empty() || !v_log.Contains("VantrelServerCommDriver"));
    p_thread->UpdateHeartbeat();
    p_thread->CheckAliveServerCommDriver();
    EXPECT_TRUE(v_log.Contains("VantrelServerCommDriver is alive. (last heartbeat: 0 seconds ago)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int64_t v_before_check = MonotonicMilliSeconds();
    p_thread->CheckAliveServerCommDriver();
    EXPECT_TRUE(v_log.Contains("VantrelServerCommDriver seems to be dead."));
    std::shared_ptr<const Heartbeat> p_beat = p_thread->GetHeartbeat();
    ASSERT_TRUE(p_beat != nullptr);
    EXPECT_GE(p_beat->mv_monotonic_ms, v_before_check) << "the heartbeat is set to the time of the check";
    ASSERT_TRUE(testsupport::WaitUntil([] { return !IsServerCommRestartPending(); }, 5000));
}

// The start procedure's ONVIF factory makes the library's handler: InitOnvif initialises it
// against a camera, and a regenerated handler can claim the camera again. (No camera
// driver is built, so the start event's camera start ends at once and the test's own
// InitOnvif is the first.)
TEST_F(AppFixture, InitOnvifRunsTheLibraryHandler)
{
    SetDriverFactories(DriverFactories());
    testsupport::PeerProcess v_camera;
    ASSERT_TRUE(v_camera.StartPython("fake_camera.py", {"--user", "root", "--password", "camera-secret-pw"}));
    ASSERT_GT(v_camera.Port(), 0);
    mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(v_camera.Port());
    testsupport::ApplyEnvironment(mv_env);
    // The camera driver starts the process-wide camera worker in the product (an earlier
    // test's camera start may have left it running).
    std::shared_ptr<HttpCommToCameraThread> p_worker = HttpCommToCameraThread::GetInstance();
    if (!p_worker->IsThreadRunning()) {
        ASSERT_TRUE(p_worker->StartThread(true));
    }
    {
        testsupport::LogCapture v_log(8888);
        TelkAppRazirOvEVud v_app(quickOptions());
        std::shared_ptr<MainEventThread> p_thread = v_app.GetMainEventThread();
        EXPECT_EQ(p_thread->InitOnvif(), ONVIFCommunicationLib::ESuccess);
        ASSERT_FALSE(p_thread->IsOnvifInstNull());
        EXPECT_TRUE(p_thread->GetOnvifInst()->IsPtzSupported());
        EXPECT_TRUE(v_log.Contains("Success to initialize ONVIF Lib."));
        p_thread->RegenerateOnvif();
        const std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_fresh = p_thread->GetOnvifInst();
        EXPECT_EQ(ONVIFCommunicationLib::EFailure, p_fresh->AssignPtzConf(1)) << "not initialised";
        EXPECT_EQ(ONVIFCommunicationLib::ESuccess, p_fresh->Init("127.0.0.1", v_camera.Port(), "root", "camera-secret-pw",
                                                                  "ruziZEZ", "127.0.0.1", 1818))
            << "the destroyed handler freed the camera";
        EXPECT_EQ(v_log.Count("camera-secret-pw"), 0U);
    }
    EXPECT_TRUE(p_worker->StopWorker(10000));
}

// The renewal before a reconnection gives up as soon as the driver that asks for it is
// stopped: it reads that driver's own stop, whatever the event thread's holder holds by
// then (nothing, once the driver was let go of, or another driver). A renewal that looked
// at the holder would see "not stopping" and retry for ever on the stopped driver's thread.
TEST_F(AppFixture, RenewalStopsWithTheDriverThatAsks)
{
    TelkAppRazirOvEVud v_app(quickOptions());
    std::shared_ptr<MainEventThread> p_thread = v_app.GetMainEventThread();
    const auto f_make = [&p_thread] {
        return VantrelServerCommDriver::Create(p_thread->GetServerCommSeams(), FixedString("127.0.0.1/ws/camera"),
                                               FixedString("key-123"), FixedString("cam-0001"));
    };
    struct Case {
        bool mv_other_held;  // the holder holds another driver, which is not stopped
        const char* cp_why;
    };
    const Case v_cases[] = {
        {false, "the holder is empty"},
        {true, "the holder holds another driver"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        std::shared_ptr<VantrelServerCommDriver> p_asking = f_make();
        std::shared_ptr<VantrelServerCommDriver> p_other = cr_case.mv_other_held ? f_make() : nullptr;
        p_thread->SetVantrelServerCommDriver(p_other);
        // Not stopped yet: the renewal retries (the camera side has not started).
        std::atomic<bool> v_returned{false};
        std::thread v_renewal([&] {
            v_app.RenewWebSocketInfo(*p_asking);
            v_returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few of its retries
        EXPECT_FALSE(v_returned.load()) << "the renewal gave up on a driver that is not stopped";
        p_asking->RequestStop();
        const bool v_gave_up = testsupport::WaitUntil([&] { return v_returned.load(); }, 10000);
        EXPECT_TRUE(v_gave_up) << "the renewal did not see the stop of the driver that asks";
        if (!v_gave_up) {
            // Keeps the failure a plain one: a look at the holder finds the stop there.
            p_thread->SetVantrelServerCommDriver(p_asking);
        }
        v_renewal.join();
        p_thread->SetVantrelServerCommDriver(nullptr);
    }
}

namespace {

const char* const REFRESH_POSTED_LINE = "[Enqueue] MainEventThread(AplEvent_ReqSendCamRegRefresh)";

// Starts a control channel driver of the event thread that cannot connect
// (nothing listens at its address): its thread goes on to the renewal of a reconnection.
std::shared_ptr<VantrelServerCommDriver> startUnreachableChannel(MainEventThread& r_thread, unsigned v_address)
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = VantrelServerCommDriver::Create(
        r_thread.GetServerCommSeams(), FixedString((testsupport::LoopbackAddress(v_address) + "/ws/camera").c_str()),
        FixedString("key-123"), FixedString("cam-0001"));
    r_thread.SetVantrelServerCommDriver(p_driver);
    EXPECT_TRUE(p_driver->StartThread(true));
    return p_driver;
}

// The application's stop on a thread of its own (the application object goes), noting, as
// the stop returns, whether the event thread and the channel have gone.
class AppStop
{
public:
    AppStop(std::unique_ptr<TelkAppRazirOvEVud>& rp_app, std::weak_ptr<MainEventThread> v_thread,
            std::shared_ptr<EndSignal> p_channel_end)
        : mv_thread(std::move(v_thread)), mp_channel_end(std::move(p_channel_end))
    {
        mv_stop = std::thread([this, &rp_app] {
            rp_app.reset();
            mv_event_thread_gone = mv_thread.expired();
            mv_channel_ended = mp_channel_end->WaitFor(std::chrono::milliseconds(0));
            mv_returned = true;
        });
    }
    ~AppStop()
    {
        if (mv_stop.joinable()) {
            mv_stop.join();
        }
    }
    AppStop(const AppStop&) = delete;
    AppStop& operator=(const AppStop&) = delete;

    bool Returned() const { return mv_returned.load(); }

    // Waits (bounded) for the stop's return and holds it to its promise: when it returned,
    // the event thread and the channel had ended, and no wait of the end had run out.
    // Whatever outlived the stop ends (bounded) before the test's objects go.
    void ExpectAllEndedWithIt(const testsupport::LogCapture& cr_log)
    {
        ASSERT_TRUE(testsupport::WaitUntil([this] { return Returned(); }, 60000)) << "the stop did not return";
        mv_stop.join();
        EXPECT_TRUE(mv_event_thread_gone) << "the event thread outlived the stop";
        EXPECT_TRUE(mv_channel_ended) << "the channel's thread outlived the stop";
        EXPECT_FALSE(cr_log.Contains("has not ended within")) << "a wait for the channel ran out";
        EXPECT_FALSE(cr_log.Contains("still held elsewhere")) << "the stop's wait for the event thread ran out";
        EXPECT_TRUE(testsupport::WaitUntil(
            [this] { return mv_thread.expired() && mp_channel_end->WaitFor(std::chrono::milliseconds(0)); }, 30000));
    }

private:
    const std::weak_ptr<MainEventThread> mv_thread;
    const std::shared_ptr<EndSignal> mp_channel_end;
    std::atomic<bool> mv_returned{false};
    bool mv_event_thread_gone = false;  // written before mv_returned
    bool mv_channel_ended = false;
    std::thread mv_stop;
};

// The application's stop while a renewal runs on the channel's thread (run under
// ThreadSanitizer too).
class AppStopConcurrency : public AppFixture
{
};

} // namespace

// The renewal of a reconnection waits for its refresh holding no reference to the event
// thread. The stop comes while the refresh waits in the event thread's queue, behind work
// that lasts until the event thread is asked to stop: the stop lets go of the event thread
// last and ends it on its own thread, the queued refresh is dropped, the renewal gives up
// and the channel ends; when the stop returns, nothing of the event thread or the channel
// is left. A renewal that held the event thread across its wait would keep it past the
// stop (its end would come later, on the channel's own thread, after the process had gone
// on to its exit), or hold the stop's wait for it to its bound.
TEST_F(AppStopConcurrency, TheStopEndsTheEventThreadWhileARenewalWaitsForItsRefresh)
{
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    auto p_app = std::make_unique<TelkAppRazirOvEVud>(quickOptions());
    std::shared_ptr<MainEventThread> p_thread = p_app->GetMainEventThread();
    ASSERT_TRUE(p_thread);
    std::shared_ptr<VantrelServerCommDriver> p_driver = startUnreachableChannel(*p_thread, 81);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return v_log.Contains("Now stopping to retry to register the camera to Server."); }, 15000))
        << "the renewal does not wait for the camera side";
    // The event thread's work when the stop comes: once the end event is queued, work that
    // lasts until the event thread is asked to stop, then the renewal's refresh (the camera
    // side counts as started from now on), both behind the end event.
    std::atomic<bool> v_end_queued{false};
    using maineventtest::FuncEvent;
    p_thread->EnqueueRequest(std::make_shared<FuncEvent>([&v_end_queued, &v_log](MainEventThread& r_mother) {
        testsupport::WaitUntil([&] { return v_end_queued.load(); }, 30000);
        r_mother.EnqueueRequest(std::make_shared<FuncEvent>([](MainEventThread& r_busy) {
            testsupport::WaitUntil([&r_busy] { return r_busy.IsStopRequested(); }, 30000);
        }));
        r_mother.SetCamDriverStarted(true);
        testsupport::WaitUntil([&] { return v_log.Contains(REFRESH_POSTED_LINE); }, 30000);
    }));
    const std::weak_ptr<MainEventThread> v_weak = p_thread;
    const std::shared_ptr<EndSignal> p_channel_end = p_driver->GetEndSignal();
    p_driver.reset();
    p_thread.reset();

    AppStop v_stop(p_app, v_weak, p_channel_end);
    const bool v_end_seen =
        testsupport::WaitUntil([&] { return v_log.Contains("[Enqueue] MainEventThread(AplEvent_End)"); }, 30000);
    v_end_queued = true;
    v_stop.ExpectAllEndedWithIt(v_log);
    EXPECT_TRUE(v_end_seen) << "the stop posted no end event";
    EXPECT_TRUE(v_log.Contains(REFRESH_POSTED_LINE)) << "the renewal posted no refresh";
}

// A renewal's step holds the event thread for a moment (it posts the refresh, the event
// thread in hand) when the stop lets go of its own reference: the stop waits for that step,
// so that the event thread, and with it the channel, ends on the stopping thread before
// the stop returns. Without that wait the step's reference would be the last one, and the
// event thread would end on the channel's thread after the stop had returned.
TEST_F(AppStopConcurrency, TheStopWaitsForARenewalStepThatHoldsTheEventThread)
{
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    // The channel's thread is held in its renewal's step, right after the refresh's post.
    const std::shared_ptr<testsupport::LineHold> p_hold = v_log.HoldAt(REFRESH_POSTED_LINE, std::chrono::seconds(30));
    auto p_app = std::make_unique<TelkAppRazirOvEVud>(quickOptions());
    std::shared_ptr<MainEventThread> p_thread = p_app->GetMainEventThread();
    ASSERT_TRUE(p_thread);
    p_thread->SetCamDriverStarted(true);
    std::shared_ptr<VantrelServerCommDriver> p_driver = startUnreachableChannel(*p_thread, 82);
    ASSERT_TRUE(p_hold->WaitHeld(std::chrono::seconds(15))) << "the renewal posted no refresh";
    const std::weak_ptr<MainEventThread> v_weak = p_thread;
    const std::shared_ptr<EndSignal> p_channel_end = p_driver->GetEndSignal();
    p_driver.reset();
    p_thread.reset();

    AppStop v_stop(p_app, v_weak, p_channel_end);
    // The step goes on once the stop waits for it (or once the stop has returned without).
    const bool v_waits = testsupport::WaitUntil(
        [&] { return v_stop.Returned() || v_log.Contains("The event thread is held elsewhere for a moment"); }, 30000);
    p_hold->Release();
    v_stop.ExpectAllEndedWithIt(v_log);
    EXPECT_TRUE(v_waits);
}
