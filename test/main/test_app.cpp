// test_app.cpp
// The application object in this process: the supervision pass (device-setting re-send,
// PTZ re-assignment on the event thread), the driver-start operations and the renewal of
// the channel's address.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_TelkAppMain.h"
#include "support/LogCapture.h"
#include "support/ClientLab.h"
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
