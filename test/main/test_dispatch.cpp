// test_dispatch.cpp
// The direct-method dispatcher through the real control channel: the fake service
// (test/peers/fake_service.py) sends direct methods over TLS WebSocket to a driver owned
// by a real MainEventThread, whose event procedures are small stubs.
#include "DURedEzo_ServerMethodDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriver.h"
#include "support/ProcessStats.h"
#include "support/ServerCommFixture.h"
#include "support/MainEventFixture.h"

using namespace maineventtest;

namespace {

using testsupport::HeapInUseKb;
using testsupport::ThreadCount;

// Stub procedures: the PTZ setting counts its runs and may wait on a gate or throw. The
// device setting answers itself on the event thread, as the path of an unchanged setting
// does (the setting completed with its admission, then "OK" for the job "set-1"), and then
// waits on its own gate.
class StubProcedures : public EventProcedures
{
public:
    void OnDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event) override
    {
        r_event.SetResultOK();
        DirectMethodState& r_state = r_mother.GetDirectMethodState();
        (void)r_state.CompleteSettingAnswer(r_state.GetPendingSetting());
        ServerMethodCommDriver::sendResult(r_mother, FixedString("desiredSetting"), FixedString("set-1"), ResultOK,
                                           FixedString(), FixedString());
        mv_setting_gate.WaitSignalFor(10000);
    }
    void OnPTZSetting(MainEventThread&, AplEvent_OnPTZSetting& r_event) override
    {
        ++mv_ptz_runs;
        mv_ptz_entered.store(true);
        if (mv_use_gate.load()) {
            mv_gate.WaitSignalFor(10000);
        }
        if (mv_throw.load()) {
            throw std::runtime_error("stub failure");
        }
        r_event.SetResultOK();
    }
    void OnPTZGetting(MainEventThread&, AplEvent_OnPTZGetting& r_event) override { r_event.SetResultOK(); }
    void AplRestart(MainEventThread&, AplEvent_AplRestart& r_event) override { r_event.SetResultOK(); }
    void OnVersionUpgrade(MainEventThread&, AplEvent_OnVersionUpgrade& r_event) override { r_event.SetResultOK(); }

    std::atomic<int> mv_ptz_runs{0};
    std::atomic<bool> mv_ptz_entered{false};
    std::atomic<bool> mv_use_gate{false};
    std::atomic<bool> mv_throw{false};
    BinSemaphore mv_gate;
    BinSemaphore mv_setting_gate;
};

// Holds a message thread right after its handler's exit line (written once the method's
// final answer is out) until the service's next method has entered the dispatcher, at
// most 5 s: a thread that the machine does not run again for a while after its answer.
// A dispatcher that ended the admission only after that point refuses the next method.
class SlowAfterTheAnswer
{
public:
    explicit SlowAfterTheAnswer(const std::string& cr_exit_line) : mv_exit_line(cr_exit_line)
    {
        mv_saved_threshold = LogThreshold.load();
        LogThreshold.store(LOG_LV_DEBUG); // the enter and exit lines
        SetLogSinkForTest(&Sink, this);
    }
    ~SlowAfterTheAnswer()
    {
        Release();
        SetLogSinkForTest(nullptr, nullptr);
        LogThreshold.store(mv_saved_threshold);
    }
    SlowAfterTheAnswer(const SlowAfterTheAnswer&) = delete;
    SlowAfterTheAnswer& operator=(const SlowAfterTheAnswer&) = delete;

    int HeldThreads() const { return mv_held.load(); }
    /// No thread is held from now on, and a held one goes on at once.
    void Release()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_released = true;
        mv_changed.notify_all();
    }

private:
    static void Sink(int /*v_priority*/, const char* cp_line, void* p_context)
    {
        auto& r_self = *static_cast<SlowAfterTheAnswer*>(p_context);
        // The methods that had entered when this thread's method entered.
        static thread_local int tv_entered_with = 0;
        const std::string v_line(cp_line);
        std::unique_lock<std::mutex> v_lock(r_self.mv_mutex);
        if (v_line.find("[Enter] ServerMethodCommDriver::requestHandler(") != std::string::npos) {
            tv_entered_with = ++r_self.mv_entered;
            r_self.mv_changed.notify_all();
        } else if (v_line.find(r_self.mv_exit_line) != std::string::npos) {
            ++r_self.mv_held;
            r_self.mv_changed.wait_for(v_lock, std::chrono::seconds(5),
                                       [&r_self] { return r_self.mv_released || r_self.mv_entered > tv_entered_with; });
        }
    }

    const std::string mv_exit_line;
    int32_t mv_saved_threshold = 0;
    std::atomic<int> mv_held{0};
    std::mutex mv_mutex;                 // guards mv_entered and mv_released
    std::condition_variable mv_changed;  // mv_entered grew
    int mv_entered = 0;                  // methods that entered the dispatcher
    bool mv_released = false;            // guarded by mv_mutex: hold no thread any more
};

// The event thread, the fake service and a control channel driver between them.
class DispatchFixture
{
public:
    explicit DispatchFixture(unsigned v_address) : mv_service(testsupport::LoopbackAddress(v_address)) {}
    ~DispatchFixture()
    {
        mp_driver.reset();
        if (mv_events.mp_thread) {
            StopHeldServerCommDriver(*mv_events.mp_thread);
        }
    }

    // Builds everything and waits until the channel is connected.
    bool Start()
    {
        if (!mv_service.StartPeer()) {
            return false;
        }
        MainEventThread& r_thread = mv_events.Start();
        r_thread.SetApplicationDirectory(FixedString(mv_service.mv_owner.mv_app_dir.c_str()));
        r_thread.SetEventProcedures(mp_procedures);
        mp_driver = VantrelServerCommDriver::Create(
            r_thread.GetServerCommSeams(), FixedString((mv_service.mv_host + "/ws/camera").c_str()),
            FixedString("key-123"), FixedString("cam-0001"), servercommtest::FastTimings());
        r_thread.SetVantrelServerCommDriver(mp_driver);
        if (!mp_driver->StartThread(true)) {
            return false;
        }
        if (!WaitUntil([&] { return mp_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected; }, 10000)) {
            return false;
        }
        // The channel's post-connect steps (a stored restart result is answered and
        // cleared there) run shortly after the connection; let them pass first (their
        // last step counts the connection).
        return WaitUntil([&] { return r_thread.GetChannelConnectionCount() >= 1; }, 10000);
    }

    void Send(const std::string& cr_body)
    {
        EXPECT_EQ("OK", mv_service.mv_peer.Command("send " + servercommtest::MethodMessageHex(cr_body)));
    }
    static std::string Result(const char* cp_job, const char* cp_method, const char* cp_result)
    {
        return std::string("{\"method\":\"reportResult\",\"job_id\":\"") + cp_job + "\",\"cause_method\":\"" +
               cp_method + "\",\"result\":\"" + cp_result + "\"";
    }
    size_t CountBodies(const std::string& cr_text) const
    {
        size_t v_count = 0;
        for (const std::string& cr_body : mv_service.ReportBodies()) {
            v_count += cr_body.find(cr_text) != std::string::npos ? 1 : 0;
        }
        return v_count;
    }
    MainEventThread& Thread() { return *mv_events.mp_thread; }
    // Waits until the dispatcher is idle.
    bool WaitIdle() { return WaitUntil([&] { return Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }); }

    EventThreadFixture mv_events;
    servercommtest::ServiceFixture mv_service;
    std::shared_ptr<StubProcedures> mp_procedures = std::make_shared<StubProcedures>();
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
};

// The restart result as the next start would read it from the settings file.
RestartResult StoredRestartResult()
{
    SettingMng v_reloaded;
    return v_reloaded.GetRestartResult();
}

} // namespace

TEST(DispatchTest, DesiredPtzIsReceivedThenAnsweredOk)
{
    DispatchFixture v_fix(1);
    ASSERT_TRUE(v_fix.Start());
    v_fix.Send(R"({"method":"desiredPtz","job_id":"job-1","target":"cam","ptzSetting":{"pan":0.5}})");

    ASSERT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-1", "desiredPtz", "OK") + "}"));
    const std::vector<std::string> v_bodies = v_fix.mv_service.ReportBodies();
    ASSERT_EQ(2u, v_bodies.size());
    EXPECT_EQ(DispatchFixture::Result("job-1", "desiredPtz", "RECEIVED") + "}", v_bodies[0]);
    EXPECT_EQ(DispatchFixture::Result("job-1", "desiredPtz", "OK") + "}", v_bodies[1]);
    EXPECT_EQ(1, v_fix.mp_procedures->mv_ptz_runs.load());
    // The admission ended before the result went out.
    EXPECT_TRUE(v_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty()) << "idle again";
}

TEST(DispatchTest, SecondMethodWhileOneRunsIsRefused)
{
    DispatchFixture v_fix(2);
    ASSERT_TRUE(v_fix.Start());
    v_fix.mp_procedures->mv_use_gate = true;
    v_fix.Send(R"({"method":"desiredPtz","job_id":"job-1"})");
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_procedures->mv_ptz_entered.load(); }));

    v_fix.Send(R"({"method":"requestReportPtz","job_id":"job-2"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-2", "requestReportPtz", "NG") +
                                                ",\"code\":\"processingError\",\"message\":\"desiredPtz method is in "
                                                "progress\"}"));
    v_fix.mp_procedures->mv_gate.SetSignalOn();
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-1", "desiredPtz", "OK")));
    EXPECT_EQ(0u, v_fix.CountBodies(DispatchFixture::Result("job-2", "requestReportPtz", "RECEIVED")));
}

TEST(DispatchConcurrency, TwoMethodsBackToBackAdmitExactlyOne)
{
    DispatchFixture v_fix(3);
    ASSERT_TRUE(v_fix.Start());
    v_fix.mp_procedures->mv_use_gate = true;
    for (int v_round = 0; v_round < 100; ++v_round) {
        SCOPED_TRACE(v_round);
        v_fix.mv_service.mv_peer.ClearEvents();
        const int v_runs_before = v_fix.mp_procedures->mv_ptz_runs.load();
        const std::string v_a = "a" + std::to_string(v_round);
        const std::string v_b = "b" + std::to_string(v_round);
        v_fix.Send("{\"method\":\"desiredPtz\",\"job_id\":\"" + v_a + "\"}");
        v_fix.Send("{\"method\":\"desiredPtz\",\"job_id\":\"" + v_b + "\"}");
        // One of them is refused while the other waits in its procedure.
        ASSERT_TRUE(v_fix.mv_service.WaitReportBody("\"code\":\"processingError\""));
        v_fix.mp_procedures->mv_gate.SetSignalOn();
        ASSERT_TRUE(v_fix.mv_service.WaitReportBody("\"result\":\"OK\""));
        EXPECT_EQ(v_runs_before + 1, v_fix.mp_procedures->mv_ptz_runs.load());
        EXPECT_EQ(1u, v_fix.CountBodies("\"result\":\"RECEIVED\""));
        EXPECT_EQ(1u, v_fix.CountBodies("\"result\":\"NG\""));
        ASSERT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }));
        v_fix.mp_procedures->mv_gate.TryWaitSignal(); // no signal left over for the next round
    }
}

// The service sends its next method the moment it reads "OK": each is admitted (the
// admission ends before the answer goes out), also when the answering thread is slow to go
// on after its answer. The peer's chain breaks at the first other result.
TEST(DispatchConcurrency, HundredMethodsEachSentOnThePreviousOkAreAllAdmitted)
{
    // Made before the fixture, so that it outlives the fixture's message threads; the
    // last answer's thread, which no next method releases, is released at the end.
    SlowAfterTheAnswer v_slow("[Exit ] ServerMethodCommDriver::requestReportPtz(");
    DispatchFixture v_fix(10);
    ASSERT_TRUE(v_fix.Start());
    ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("chain 100 requestReportPtz"));
    ASSERT_TRUE(v_fix.mv_service.mv_peer.WaitFor({"\"ev\":\"chain_"}, 1, 120000)) << "the chain did not end";
    EXPECT_EQ(1u, v_fix.mv_service.mv_peer.EventsWith({"\"ev\":\"chain_done\"", "\"ok\":100"}).size())
        << testing::PrintToString(v_fix.mv_service.mv_peer.EventsWith({"\"ev\":\"chain_broken\""}));
    EXPECT_EQ(0u, v_fix.CountBodies("processingError"));
    EXPECT_EQ(100u, v_fix.CountBodies("\"cause_method\":\"requestReportPtz\",\"result\":\"OK\""));
    EXPECT_GE(v_slow.HeldThreads(), 99) << "the answering threads were held after their answers";
    v_slow.Release();
}

// A setting answered on the event thread releases its admission there; its dispatcher ends
// later. A method admitted in between keeps its admission through that late end, and a
// third method is refused while the second runs.
TEST(DispatchTest, ALateEndOfAnAnsweredSettingLeavesTheNextMethodAdmitted)
{
    DispatchFixture v_fix(11);
    ASSERT_TRUE(v_fix.Start());
    v_fix.mp_procedures->mv_use_gate = true;
    testsupport::LogCapture v_log(5);
    v_fix.Send(R"({"method":"desiredSetting","job_id":"set-1"})");
    ASSERT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("set-1", "desiredSetting", "OK")));
    // The setting's procedure still holds the event thread; the next method is admitted
    // and its event waits behind it.
    v_fix.Send(R"({"method":"desiredPtz","job_id":"ptz-2"})");
    ASSERT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("ptz-2", "desiredPtz", "RECEIVED")));
    // The setting's dispatcher ends (the PTZ method stays in its procedure meanwhile).
    v_fix.mp_procedures->mv_setting_gate.SetSignalOn();
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Exit ] ServerMethodCommDriver::requestHandler()"); }));
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_procedures->mv_ptz_entered.load(); }));
    EXPECT_STREQ("desiredPtz", v_fix.Thread().GetDirectMethodState().GetProcessingMethod().GetString());

    v_fix.Send(R"({"method":"requestReportPtz","job_id":"third-3"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("third-3", "requestReportPtz", "NG") +
                                                ",\"code\":\"processingError\",\"message\":\"desiredPtz method is "
                                                "in progress\"}"));
    v_fix.mp_procedures->mv_gate.SetSignalOn();
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("ptz-2", "desiredPtz", "OK")));
    EXPECT_EQ(0u, v_fix.CountBodies(DispatchFixture::Result("third-3", "requestReportPtz", "RECEIVED")));
    EXPECT_EQ(1u, v_fix.CountBodies(DispatchFixture::Result("set-1", "desiredSetting", "OK")));
}

TEST(DispatchTest, UnknownMethodIsAnsweredAndReported)
{
    DispatchFixture v_fix(4);
    ASSERT_TRUE(v_fix.Start());
    FaultReportQueue::ClearForTest();
    v_fix.Send(R"({"method":"desiredCoffee","job_id":"job-9"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-9", "desiredCoffee", "NG") +
                                                ",\"code\":\"unknownMethod\",\"message\":\"Unknown method name.\"}"));
    ErrorInfo v_info;
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    EXPECT_STREQ("unknownMethod", (*v_info.mp_items)[FixedString("code")].GetString());
    EXPECT_STREQ("desiredCoffee", (*v_info.mp_items)[FixedString("message")].GetString());
    EXPECT_EQ(1u, FaultReportQueue::GetQueuedCount());
    EXPECT_TRUE(WaitUntil([&] { return v_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); }));
    FaultReportQueue::ClearForTest();
}

TEST(DispatchTest, ThrowingProcedureIsAnsweredNgAndTheNextMethodIsAdmitted)
{
    DispatchFixture v_fix(5);
    ASSERT_TRUE(v_fix.Start());
    v_fix.mp_procedures->mv_throw = true;
    v_fix.Send(R"({"method":"desiredPtz","job_id":"job-1"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-1", "desiredPtz", "NG") +
                                                ",\"code\":\"unknownError\",\"message\":\"stub failure\"}"));
    v_fix.mp_procedures->mv_throw = false;
    v_fix.Send(R"({"method":"desiredPtz","job_id":"job-2"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-2", "desiredPtz", "OK")));
    ASSERT_TRUE(v_fix.WaitIdle());

    // A body that is not JSON is dropped before the dispatcher: no answer, nothing left busy.
    v_fix.Send(R"({"method":"desiredSetting","job_id":"job-3","x":[1,)");
    v_fix.Send(R"({"method":"desiredPtz","job_id":"job-4"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-4", "desiredPtz", "OK")));
    EXPECT_EQ(0u, v_fix.CountBodies("\"job_id\":\"job-3\""));
}

TEST(DispatchTest, RestartResultIsStoredAndReportedAfterAReconnect)
{
    struct Case {
        const char* method;
        const char* stored_result;
        const char* stored_code;
        const char* report;
    };
    const Case v_cases[] = {
        {"desiredRestart", "OK", "", "\"result\":\"OK\"}"},
        {"desiredUpgradeVersion", "NG", "otherError",
         "\"result\":\"NG\",\"code\":\"otherError\",\"message\":\"An unexpected error has occurred.\"}"},
    };
    int v_host = 6;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.method);
        DispatchFixture v_fix(v_host++);
        ASSERT_TRUE(v_fix.Start());
        v_fix.Send(std::string("{\"method\":\"") + cr_case.method + "\",\"job_id\":\"job-r\"}");
        ASSERT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-r", cr_case.method, "RECEIVED")));
        ASSERT_TRUE(WaitUntil([&] { return !StoredRestartResult().mv_jobid.IsEmpty(); }));
        const RestartResult v_stored = StoredRestartResult();
        EXPECT_STREQ(cr_case.method, v_stored.mv_method.GetString());
        EXPECT_STREQ("job-r", v_stored.mv_jobid.GetString());
        EXPECT_STREQ(cr_case.stored_result, v_stored.mv_result.GetString());
        EXPECT_STREQ(cr_case.stored_code, v_stored.mv_code.GetString());

        // No answer yet, and every later method is refused until the restart.
        v_fix.Send(R"({"method":"desiredPtz","job_id":"job-x"})");
        EXPECT_TRUE(v_fix.mv_service.WaitReportBody(std::string("\"message\":\"") + cr_case.method +
                                                    " method is in progress\""));
        EXPECT_EQ(1u, v_fix.CountBodies(std::string("\"job_id\":\"job-r\"")))
            << testing::PrintToString(v_fix.mv_service.ReportBodies());

        // After the next connection the stored result is answered and then cleared.
        v_fix.mv_service.mv_peer.ClearEvents();
        EXPECT_EQ("OK", v_fix.mv_service.mv_peer.Command("drop"));
        EXPECT_TRUE(v_fix.mv_service.WaitReportBody(std::string("\"cause_method\":\"") + cr_case.method + "\"," +
                                                    cr_case.report, 15000))
            << testing::PrintToString(v_fix.mv_service.mv_peer.Events());
        EXPECT_TRUE(WaitUntil([&] { return StoredRestartResult().mv_jobid.IsEmpty(); }));
    }
}

// The dispatcher carries a method out with the tree the channel parsed and never parses the
// text again: a body handed on with its tree is carried out ("RECEIVED", then "OK") even
// when its text, which is not read, is no JSON at all. A handler that parsed the text a
// second time (a large body's second tree, outside every bound) would answer this one NG.
TEST(DispatchTest, TheHandlerCarriesTheMethodOutWithTheTreeTheChannelParsed)
{
    DispatchFixture v_fix(16);
    ASSERT_TRUE(v_fix.Start());
    const std::shared_ptr<JSONValueBase> p_tree =
        JSONValueBase::Parse(FixedString(R"({"method":"desiredPtz","job_id":"tree-1","ptzSetting":{"pan":0.5}})"));
    v_fix.Thread().requestHandler(FixedString("desiredPtz"), FixedString("tree-1"), FixedString(), FixedString(),
                                  FixedString("this text is not read"),
                                  std::static_pointer_cast<const JSONValue_Object>(p_tree));
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("tree-1", "desiredPtz", "OK")))
        << testing::PrintToString(v_fix.mv_service.ReportBodies());
    EXPECT_EQ(1, v_fix.mp_procedures->mv_ptz_runs.load());
}

TEST(DispatchTest, ReplyToReportDeviceSetsItsFlagAndIsNotAnswered)
{
    DispatchFixture v_fix(8);
    ASSERT_TRUE(v_fix.Start());
    DirectMethodState& r_state = v_fix.Thread().GetDirectMethodState();
    EXPECT_FALSE(r_state.IsReportDeviceReplied());
    v_fix.Send(R"({"method":"reply","job_id":"job-7","cause_method":"reportDevice"})");
    ASSERT_TRUE(WaitUntil([&] { return r_state.IsReportDeviceReplied(); }));
    // A method after it is still answered: the reply left nothing in progress.
    v_fix.Send(R"({"method":"requestReportPtz","job_id":"job-8"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("job-8", "requestReportPtz", "OK")));
    EXPECT_EQ(0u, v_fix.CountBodies("\"cause_method\":\"reply\""));
}

// A peer that floods direct methods and reads none of the answers. One method holds the
// dispatcher, so every other one is answered "processingError" at once; those answers
// soon stall in the socket. Threads, memory and the output queue must stay flat, and the
// driver must go once stopped.
TEST(DispatchConcurrency, FloodOfMethodsFromAPeerThatReadsNothingKeepsThreadsAndMemoryFlat)
{
    DispatchFixture v_fix(9);
    ASSERT_TRUE(v_fix.Start());
    v_fix.mp_procedures->mv_use_gate = true;
    v_fix.Send(R"({"method":"desiredPtz","job_id":"held"})");
    ASSERT_TRUE(WaitUntil([&] { return v_fix.mp_procedures->mv_ptz_entered.load(); }));
    ASSERT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("held", "desiredPtz", "RECEIVED")));
    const size_t v_threads_before = ThreadCount();
    const long v_heap_before = HeapInUseKb();

    ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("silent"));
    const std::string v_method = servercommtest::MethodMessageHex(R"({"method":"requestReportPtz","job_id":"flood"})");
    ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("flood 200000 " + v_method));
    size_t v_threads_max = 0;
    long v_heap_max = 0;
    size_t v_queued_max = 0;
    const auto v_end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < v_end) {
        v_threads_max = std::max(v_threads_max, ThreadCount());
        v_heap_max = std::max(v_heap_max, HeapInUseKb());
        v_queued_max = std::max(v_queued_max, v_fix.mp_driver->GetQueuedCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    v_fix.mp_procedures->mv_gate.SetSignalOn();

    // The message threads, the helpers of a reconnection (the resolver's thread, the ping
    // thread, the post-connect helper), and message threads that have handed their place
    // on but not yet ended: on a starved machine (two busy cores) the system takes a while
    // to end them, so up to twice the message threads more. A flood that made a thread
    // per method (each stalled on its answer) would pass this bound at once.
    EXPECT_LE(v_threads_max, v_threads_before + 3 * Limits::MAX_MESSAGE_THREADS + 6)
        << "threads grew from " << v_threads_before;
    EXPECT_LE(v_queued_max, Limits::MAX_OUTPUT_QUEUE_REPORTS);
    EXPECT_LT(v_heap_max - v_heap_before, 32 * 1024) << "heap in use grew from " << v_heap_before << " KiB";
    std::printf("flood: threads %zu -> %zu, heap %ld -> %ld KiB, output queue at most %zu\n", v_threads_before,
                v_threads_max, v_heap_before, v_heap_max, v_queued_max);

    // Once stopped, the driver goes: no message thread keeps it for long.
    v_fix.mp_driver->StopThread();
    // The stop's own wait for the message threads is bounded (a loaded machine can outlast
    // it); the event thread goes only after the last one has left its method. The count
    // of bytes in flight falls to zero under the threads' mutex as the last one leaves.
    EXPECT_TRUE(WaitUntil([&] { return v_fix.mp_driver->GetMessageBytesInFlight() == 0; }, 30000));
    std::weak_ptr<VantrelServerCommDriver> v_weak = v_fix.mp_driver;
    const std::shared_ptr<EndSignal> p_ended = v_fix.mp_driver->GetEndSignal();
    v_fix.Thread().SetVantrelServerCommDriver(nullptr);
    v_fix.mp_driver.reset();
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "use count " << v_weak.use_count();
}

// Floods of replies whose cause method is no report of this client, at the default level
// and at the trace level, with a syslog reader that takes 2,000 lines a second. Each reply is
// only noted, and the log says so once an interval, as it says a malformed message. A reply
// is no method the service waits on: it takes no message thread, so the method sent after
// the flood is carried out ("RECEIVED", then "OK"), never refused "reply method is in
// progress". The test fails when each reply writes a warning line of its own, and when,
// at the trace level, the method after 2,000 replies is refused so.
TEST(DispatchConcurrency, RepliesWithAnUnknownCauseMethodAreLoggedOnceAnIntervalAndNeverHoldAMethod)
{
    struct Case {
        int32_t mv_level;
        size_t mv_flood;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {LOG_LV_INFO, 10000, "the default level"},
        {LOG_LV_TRACE, 2000, "the trace level"},
    };
    unsigned v_address = 17;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        DispatchFixture v_fix(v_address++);
        ASSERT_TRUE(v_fix.Start());
        testsupport::LogCapture v_log(cr_case.mv_level, 2000);  // after the start, which sets the settings' level
        const auto v_start = std::chrono::steady_clock::now();
        const std::string v_reply =
            servercommtest::MethodMessageHex(R"({"method":"reply","job_id":"rp","cause_method":"noSuchReport"})");
        ASSERT_EQ("OK", v_fix.mv_service.mv_peer.Command("flood " + std::to_string(cr_case.mv_flood) + " " + v_reply));
        ASSERT_TRUE(v_fix.mv_service.mv_peer.WaitFor({"\"ev\":\"flood_done\""}, 1, 120000));
        // The method after the flood, on the same connection: the flood has been read.
        v_fix.Send(R"({"method":"requestReportPtz","job_id":"after"})");
        EXPECT_TRUE(v_fix.mv_service.WaitReportBody(
            "\"job_id\":\"after\",\"cause_method\":\"requestReportPtz\",\"result\":\"", 60000));
        EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("after", "requestReportPtz", "OK"), 60000))
            << testing::PrintToString(v_fix.mv_service.ReportBodies());
        EXPECT_EQ(0u, v_fix.CountBodies("\"result\":\"NG\"")) << "a reply made a method refused";
        const std::vector<std::string> v_lines = v_log.Matching("Unknown cause method name. (noSuchReport)");
        const auto v_minutes =
            std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - v_start).count();
        std::printf("%zu replies with an unknown cause method: %zu lines in %lld minutes (%zu lines in all)\n",
                    cr_case.mv_flood, v_lines.size(), static_cast<long long>(v_minutes), v_log.Lines().size());
        if (cr_case.mv_level < LOG_LV_TRACE) {
            EXPECT_GE(v_lines.size(), 1U) << "the replies are said";
            EXPECT_LE(v_lines.size(), static_cast<size_t>(1 + v_minutes));
        }
        EXPECT_EQ(0u, v_fix.CountBodies("\"cause_method\":\"reply\"")) << "a reply is not answered";
        EXPECT_EQ(1U, v_fix.mv_service.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "the connection held";
    }
}

// Methods whose texts hold an escaped NUL, which no reader can take as it stands: each is
// refused NG with the reason, its method and job id echoed as they came, and nothing is
// carried out or left in progress; no assertion, no fault report, and the job id's secret
// stays out of the log: never "An unexpected error has occurred. ([Fatal Error!] Assertion
// Failed. ...)" with the method dropped unanswered, nor an "errorSoftException" report.
TEST(DispatchTest, MethodsWhoseTextsHoldANulAreRefusedWithTheReason)
{
    struct Case {
        const char* cp_body;
        const char* cp_answer;  // the whole answer as the service reads it
        const char* cp_why;
    };
    const Case v_cases[] = {
        {R"({"method":"desiredRestart","job_id":"a\u0000b?sig=NuLsEcReT"})",
         R"({"method":"reportResult","job_id":"a\u0000b?sig=NuLsEcReT","cause_method":"desiredRestart","result":"NG",)"
         R"("code":"parameterError: Unexpected JSON","message":"A text of the method holds the character U+0000."})",
         "a job id"},
        {R"({"method":"desiredPtz","job_id":"nul-2","ptzSetting":{"pan":"\u0000"}})",
         R"({"method":"reportResult","job_id":"nul-2","cause_method":"desiredPtz","result":"NG",)"
         R"("code":"parameterError: Unexpected JSON","message":"A text of the method holds the character U+0000."})",
         "an item of the method's own"},
        {R"({"method":"desiredPtz\u0000","job_id":"nul-3"})",
         R"({"method":"reportResult","job_id":"nul-3","cause_method":"desiredPtz\u0000","result":"NG",)"
         R"("code":"parameterError: Unexpected JSON","message":"A text of the method holds the character U+0000."})",
         "the method's name"},
    };
    DispatchFixture v_fix(13);
    ASSERT_TRUE(v_fix.Start());
    testsupport::LogCapture v_log(8888);
    FaultReportQueue::ClearForTest();
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        v_fix.Send(cr_case.cp_body);
        EXPECT_TRUE(v_fix.mv_service.WaitReportBody(cr_case.cp_answer)) << testing::PrintToString(v_fix.mv_service.ReportBodies());
    }
    // A method after them is admitted and carried out: nothing was left in progress.
    v_fix.Send(R"({"method":"requestReportPtz","job_id":"after"})");
    EXPECT_TRUE(v_fix.mv_service.WaitReportBody(DispatchFixture::Result("after", "requestReportPtz", "OK")));
    EXPECT_EQ(1u, v_fix.CountBodies("\"result\":\"RECEIVED\"")) << "only the method after them was received";
    EXPECT_EQ(0, v_fix.mp_procedures->mv_ptz_runs.load());
    EXPECT_TRUE(StoredRestartResult().mv_jobid.IsEmpty()) << "no restart was stored";
    EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount()) << "bad input, not a fault of the software";
    EXPECT_FALSE(v_log.Contains("Assertion Failed"));
    EXPECT_FALSE(v_log.Contains("NuLsEcReT"));
    EXPECT_TRUE(v_log.Contains("A method whose text holds the character U+0000 is refused."));
}
