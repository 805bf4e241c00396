// test_liveness.cpp
// The liveness check of the service connection in this process: the fake service goes
// silent after the connection, the check (run as the recording cycle runs it) finds the
// connection dead while the event thread is busy, the restart reconnects, and a
// desiredSetting that arrives in the meantime is still carried out and answered; and a
// start that finds the channel up does not wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"
#include "support/MainEventFixture.h"

using namespace maineventtest;

using testsupport::ElapsedMs;

namespace {

const char* const JOB_ID = "job-live";

// The device-setting procedure: applies nothing and sends the final answer at once.
class SettingProcedures : public EventProcedures
{
public:
    void OnDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event) override
    {
        ++mv_runs;
        r_event.SetResultOK();
        DirectMethodState& r_state = r_mother.GetDirectMethodState();
        r_state.CompleteSettingAnswer(r_state.GetPendingSetting());
        ServerMethodCommDriver::sendResult(r_mother, FixedString("desiredSetting"), FixedString(JOB_ID), ResultOK,
                                           FixedString(), FixedString());
    }
    std::atomic<int> mv_runs{0};
};

// The fake service, the event thread and the connection it starts from its settings.
class LivenessFixture
{
public:
    ~LivenessFixture()
    {
        if (mv_events.mp_thread) {
            StopHeldServerCommDriver(*mv_events.mp_thread);
        }
        SetDriverStartConfig(DriverStartConfig());
    }

    bool Start()
    {
        if (!mv_service.StartPeer()) {
            return false;
        }
        DriverStartConfig v_config;
        v_config.comm_timings = servercommtest::FastTimings();
        // No ping within the test: after the silence nothing stamps the heartbeat, and the
        // connection's own silence limit is far away, so the liveness check is what acts.
        v_config.comm_timings.ping_interval = std::chrono::milliseconds(60000);
        v_config.comm_timings.silence_limit = std::chrono::milliseconds(60000);
        v_config.comm_timings.write_timeout = std::chrono::milliseconds(2000);
        v_config.connect_poll_ms = 50;
        v_config.connect_wait_limit_ms = 10000;
        v_config.dead_heartbeat_ms = 1000;
        v_config.restart_stop_wait_ms = 5000;
        SetDriverStartConfig(v_config);

        MainEventThread& r_thread = mv_events.Start();
        r_thread.SetApplicationDirectory(FixedString(mv_service.mv_owner.mv_app_dir.c_str()));
        r_thread.SetEventProcedures(mp_procedures);
        const FixedString v_endpoint((mv_service.mv_host + "/ws/camera").c_str());
        r_thread.GetSettingMng().UpdateRegistration([&v_endpoint](RegistrationValues& r_values) {
            r_values.mv_ws_endpoint = v_endpoint;
            r_values.mv_ws_api_key = FixedString("key-123");
            r_values.mv_camera_id = FixedString("cam-0001");
        });
        // Its own wait may end before the driver thread has begun its first attempt (a
        // driver without a session yet counts as not connected): the start-up does not
        // look at the result either. The connection is waited for here.
        r_thread.StartVantrelServerCommDriver();
        return WaitUntil(
            [&] {
                const std::shared_ptr<VantrelServerCommDriver> p_driver = r_thread.GetVantrelServerCommDriver();
                return p_driver && p_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected;
            },
            15000);
    }
    MainEventThread& Thread() { return *mv_events.mp_thread; }

    EventThreadFixture mv_events;
    servercommtest::ServiceFixture mv_service;
    std::shared_ptr<SettingProcedures> mp_procedures = std::make_shared<SettingProcedures>();
};

} // namespace

TEST(ServerCommLiveness, SilentServiceIsFoundDeadAndRestartedWhileADesiredSettingCompletes)
{
    testsupport::LogCapture v_log(6);
    LivenessFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    ASSERT_TRUE(v_fix.mv_service.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1));
    // The post-connect steps end by counting the connection.
    ASSERT_TRUE(WaitUntil([&] { return v_fix.Thread().GetChannelConnectionCount() >= 1; }, 10000));
    // One report after the connection stamps the heartbeat, as the start-up reports do.
    ServerMethodCommDriver::sendResult(v_fix.Thread(), FixedString("requestReportSetting"), FixedString("job-0"),
                                       ResultOK, FixedString(), FixedString());
    ASSERT_TRUE(v_fix.mv_service.WaitReportBody("\"job_id\":\"job-0\""));
    ASSERT_TRUE(v_fix.Thread().GetHeartbeat() != nullptr);

    // The event thread is busy (a long camera operation) until the gate opens.
    BinSemaphore v_gate;
    std::atomic<bool> v_busy{false};
    v_fix.Thread().EnqueueRequest(std::make_shared<FuncEvent>([&](MainEventThread&) {
        v_busy.store(true);
        v_gate.WaitSignalFor(20000);
    }));
    ASSERT_TRUE(WaitUntil([&] { return v_busy.load(); }));

    ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("silent"));
    // The recording cycle's check: it never waits for the busy event thread.
    bool v_dead = false;
    const auto v_silent = std::chrono::steady_clock::now();
    while (!v_dead && ElapsedMs(v_silent) < 10000) {
        const auto v_check = std::chrono::steady_clock::now();
        v_fix.Thread().CheckAliveServerCommDriver();
        EXPECT_LT(ElapsedMs(v_check), 500) << "the liveness check waited";
        v_dead = v_log.Contains("VantrelServerCommDriver seems to be dead.");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(v_dead) << v_log.All();
    EXPECT_TRUE(IsServerCommRestartPending());
    // The heartbeat was set to now, not emptied: the next check runs and finds it young.
    v_fix.Thread().CheckAliveServerCommDriver();
    EXPECT_EQ(1U, v_log.Count("VantrelServerCommDriver seems to be dead."));
    EXPECT_TRUE(v_log.Contains("VantrelServerCommDriver is alive. (last heartbeat: 0 seconds ago)"));

    // The setting arrives on the old connection while the restart waits its turn.
    const std::string v_setting =
        std::string("{\"method\":\"desiredSetting\",\"job_id\":\"") + JOB_ID + "\",\"target\":\"cam\",\"setting\":{}}";
    EXPECT_EQ("OK", v_fix.mv_service.mv_peer.Command("send " + servercommtest::MethodMessageHex(v_setting)));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Enqueue] ServerMethodCommDriver(AplEvent_OnDeviceSetting)"); }))
        << "the desiredSetting did not reach the event thread";
    v_gate.SetSignalOn();

    // The restart reconnects, and the setting's final answer reaches the service on the
    // new connection.
    EXPECT_TRUE(v_fix.mv_service.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 15000)) << "no reconnection\n"
                                                                                      << v_log.All();
    EXPECT_TRUE(v_log.Contains("[Enter] AplEvent_RestartServerCommDriver::ProcEvent()"));
    const std::string v_ok = std::string("{\"method\":\"reportResult\",\"job_id\":\"") + JOB_ID +
                             "\",\"cause_method\":\"desiredSetting\",\"result\":\"OK\"}";
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(v_ok, 15000)) << "the desiredSetting did not complete";
    EXPECT_EQ(1, v_fix.mp_procedures->mv_runs.load());
    EXPECT_TRUE(WaitUntil([] { return !IsServerCommRestartPending(); }));
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }))
        << "the method stayed in progress";
    EXPECT_EQ(VantrelServerCommDriver::ConnConnected, v_fix.Thread().GetVantrelServerCommDriver()->GetSessionState());
}

TEST(ServerCommLiveness, StartLooksAtTheChannelBeforeItWaits)
{
    // Each wait of a start for its connection is one "Connecting..." line: a start that
    // finds the channel up (as the second start of a registered client does) waits none;
    // one that finds it down still waits, within its limit, and fails.
    LivenessFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    const char* const cp_wait_line = "[MainEventThread::StartVantrelServerCommDriver] Connecting...";
    {
        testsupport::LogCapture v_log(6);
        EXPECT_TRUE(v_fix.Thread().StartVantrelServerCommDriver());
        EXPECT_EQ(0U, v_log.Count(cp_wait_line)) << "a channel that is up was waited for";
    }
    ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("down"));
    ASSERT_TRUE(WaitUntil([&] {
        return v_fix.Thread().GetVantrelServerCommDriver()->GetSessionState() != VantrelServerCommDriver::ConnConnected;
    }));
    {
        testsupport::LogCapture v_log(6);
        EXPECT_FALSE(v_fix.Thread().StartVantrelServerCommDriver());
        EXPECT_GE(v_log.Count(cp_wait_line), 1U) << "a channel that is down was not waited for";
    }
}
