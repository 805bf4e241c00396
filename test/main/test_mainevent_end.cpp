// test_mainevent_end.cpp
// The end of an event thread: the workers that call back into it stop before its members
// go. A recording manager's cycle runs until it is stopped and uses the event thread's
// pending camera events in every turn (the stand-in below touches them once more when it
// ends, as a cycle ending in its turn does). The release of the control channel's driver
// is one wait, bounded from the channel's stop, with a line when the bound is reached: also
// when the event thread lets go of the driver last while the driver's thread is busy in a
// slow renewal, and while a method is held in its handler. An end of the event thread on
// the driver's own thread only asks the driver to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DURedEzo_CamReg.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriver.h"
#include "support/LogCapture.h"
#include "support/LoopbackBlock.h"
#include "support/MainEventFixture.h"
#include "support/ServerCommFixture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace maineventtest;

namespace {

class CycleLikeRecording : public IRecordingMng
{
public:
    CycleLikeRecording(IRecordingOwner& r_owner, std::shared_ptr<std::atomic<int>> p_stops)
        : mr_owner(r_owner), mp_stops(std::move(p_stops))
    {
    }
    ~CycleLikeRecording() override { StopRecording(); }
    void StartRecording() override { mv_running = true; }
    bool StopRecording() override
    {
        if (mv_running.exchange(false)) {
            (void)mr_owner.TakeCameraEvents(); // the cycle's last turn
            ++*mp_stops;
        }
        return true;
    }
    bool IsRecording() const override { return mv_running; }

    std::atomic<bool> mv_running{false};

private:
    IRecordingOwner& mr_owner; // borrowed: must outlive the running cycle
    const std::shared_ptr<std::atomic<int>> mp_stops; // stops of a running cycle
};

} // namespace

TEST(MainEventThreadEndTest, RecordingCycleEndsBeforeTheMembersGo)
{
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    auto p_stops = std::make_shared<std::atomic<int>>(0);
    auto p_manager = std::make_shared<CycleLikeRecording>(r_thread, p_stops);
    p_manager->StartRecording();
    r_thread.SetRecordingMng(p_manager);
    std::weak_ptr<CycleLikeRecording> v_weak = p_manager;
    p_manager.reset();
    v_fix.mp_thread.reset();
    EXPECT_TRUE(v_weak.expired());
    EXPECT_EQ(1, p_stops->load()) << "stopped once, while the event thread was whole";
}

// Events still queued when the event thread ends are dropped once it has ended, outside
// its queue's lock: a dropped registration exchange answers its poster, under a lock of its
// own, which no thread may take under the queue's lock, a leaf (the debug build's lock
// order check aborts). The poster learns that its request was not sent.
TEST(MainEventThreadEndConcurrency, AnExchangeLeftInTheQueueAtTheEndAnswersItsPoster)
{
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    // The event thread is busy until it is asked to stop; the exchange waits behind.
    r_thread.EnqueueRequest(std::make_shared<FuncEvent>([](MainEventThread& r_busy) {
        testsupport::WaitUntil([&r_busy] { return r_busy.IsStopRequested(); }, 30000);
    }));
    BinSemaphore v_answered;
    auto p_context = std::make_shared<UserContext_CameraReg>(&r_thread, &v_answered);
    r_thread.EnqueueRequest(std::make_shared<AplEvent_ReqSendCamRegRefresh>(
        p_context, FixedString("tenant"), FixedString("cam-0001"), FixedString("rfk-0123"), FixedString("srv-01")));
    v_fix.mp_thread.reset();
    EXPECT_TRUE(v_answered.WaitSignalFor(0)) << "the poster was not answered";
    EXPECT_EQ(500, p_context->GetStatusCode());
}

namespace {

// A renewal that takes its time (the refresh waits for the service) and does not look at
// the stop, until the test lets it return.
class SlowRenewal : public IWebSocketInfoRenewal
{
public:
    void RenewWebSocketInfo(VantrelServerCommDriver&) override
    {
        mv_entered = true;
        testsupport::WaitUntil([this] { return mv_go.load(); }, 30000);
        mv_returned = true;
    }

    std::atomic<bool> mv_entered{false};
    std::atomic<bool> mv_go{false};
    std::atomic<bool> mv_returned{false};
};

// Starts a control channel driver of the event thread that cannot connect (nothing
// listens at its address): its thread goes on to the renewal of a reconnection, which
// r_renewal carries out. cr_app_dir is the application directory; it outlives the driver.
std::shared_ptr<VantrelServerCommDriver> startChannelIntoRenewal(MainEventThread& r_thread,
                                                                 IWebSocketInfoRenewal& r_renewal,
                                                                 const testsupport::TempDir& cr_app_dir,
                                                                 unsigned v_address)
{
    r_thread.SetApplicationDirectory(FixedString(cr_app_dir.Path().c_str()));
    r_thread.SetWebSocketInfoRenewal(&r_renewal);
    ServerCommTimings v_timings;
    v_timings.reconnect_pause = std::chrono::milliseconds(50);
    std::shared_ptr<VantrelServerCommDriver> p_driver = VantrelServerCommDriver::Create(
        r_thread.GetServerCommSeams(), FixedString((testsupport::LoopbackAddress(v_address) + "/ws/camera").c_str()),
        FixedString("key-123"), FixedString("cam-0001"), v_timings);
    r_thread.SetVantrelServerCommDriver(p_driver);
    EXPECT_TRUE(p_driver->StartThread(true));
    return p_driver;
}

} // namespace

// The event thread holds the channel's driver alone and lets go of it while the driver's
// thread is inside a slow renewal: the release ends within its bound and says so, before
// the renewal returns (judged by that order, not by time), and the driver ends after it.
TEST(MainEventThreadEndTest, ReleaseOfTheChannelIsBoundedWhileItsThreadIsInASlowRenewal)
{
    SlowRenewal v_renewal;  // outlives the event thread
    testsupport::LogCapture v_log(LOG_LV_DEBUG);
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    testsupport::TempDir v_app_dir;
    std::shared_ptr<VantrelServerCommDriver> p_driver = startChannelIntoRenewal(r_thread, v_renewal, v_app_dir, 71);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_renewal.mv_entered.load(); }, 15000)) << "no renewal";
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    p_driver.reset();

    std::atomic<bool> v_released{false};
    std::thread v_owner([&r_thread, &v_released] {
        r_thread.ReleaseVantrelServerCommDriver();
        v_released = true;
    });
    const bool v_released_first = testsupport::WaitUntil([&] { return v_released.load(); }, 20000);
    const bool v_renewal_ran_on = !v_renewal.mv_returned.load();
    v_renewal.mv_go = true;
    v_owner.join();
    EXPECT_TRUE(v_released_first && v_renewal_ran_on) << "the release waited for the driver's thread";
    EXPECT_TRUE(v_log.Contains("The control channel's driver has not ended within"));
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end after the renewal";
    EXPECT_FALSE(r_thread.VantrelServerCommDriverExists());
}

namespace {

const char* const RELEASE_BOUND_LINE = "The control channel's driver has not ended within 5000 ms of its release.";

} // namespace

// The event thread ends while a direct method is held in its handler (the message thread
// that carries it out stays there): the end waits once for the channel, until the bound
// counted from the channel's stop, says so in its one line, and goes on; the driver ends
// later, once the method is done. A stop that waited for the message threads and a driver
// end that waited for them again would take twice the bound, with no line.
TEST(MainEventThreadEndConcurrency, TheEndWithAMethodHeldWaitsOnceWithinItsBoundAndSaysSo)
{
    servercommtest::ServiceFixture v_service(testsupport::LoopbackAddress(73));  // its owner is the handler
    ASSERT_TRUE(v_service.StartPeer());
    servercommtest::FakeOwner& r_handler = v_service.mv_owner;
    r_handler.mv_hold_methods = true;
    r_handler.mv_hold_limit_ms = 60000;
    struct HoldReleased {
        servercommtest::FakeOwner& r_owner;
        ~HoldReleased() { r_owner.mv_hold_methods = false; }
    } v_release{r_handler};
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    r_thread.SetApplicationDirectory(FixedString(r_handler.mv_app_dir.c_str()));
    std::shared_ptr<VantrelServerCommDriver> p_driver = VantrelServerCommDriver::Create(
        ServerCommSeams{&r_thread, &r_thread, &r_handler}, FixedString((v_service.mv_host + "/ws/camera").c_str()),
        FixedString("key-123"), FixedString("cam-0001"), servercommtest::FastTimings());
    r_thread.SetVantrelServerCommDriver(p_driver);
    ASSERT_TRUE(p_driver->StartThread(true));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return p_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected; }, 15000));
    ASSERT_EQ("OK", v_service.mv_peer.Command(
                        "send " + testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"held"})")));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return r_handler.mv_in_handler.load() == 1; }, 15000)) << "no method held";
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    p_driver.reset();

    testsupport::LogCapture v_log(LOG_LV_DEBUG);
    const auto v_start = std::chrono::steady_clock::now();
    v_fix.mp_thread.reset();  // the event thread's end: it stops and releases the channel
    const int64_t v_end_ms = testsupport::ElapsedMs(v_start);
    std::printf("the event thread's end with a method held took %lld ms\n", static_cast<long long>(v_end_ms));
    EXPECT_EQ(1U, v_log.Count(RELEASE_BOUND_LINE)) << v_log.All();
    EXPECT_LT(v_end_ms, Limits::CHANNEL_END_WAIT_MS + 3000) << "the end waited more than once";
    EXPECT_FALSE(p_ended->WaitFor(std::chrono::milliseconds(0))) << "the driver ended under the held method";
    r_handler.mv_hold_methods = false;
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end after the method";
}

namespace {

// A renewal that holds a reference to the event thread (given before the driver starts)
// while it waits for the test, and lets go of it on the driver's thread: the last one,
// once the test has let go of its own.
class EventThreadHoldingRenewal : public IWebSocketInfoRenewal
{
public:
    void RenewWebSocketInfo(VantrelServerCommDriver&) override
    {
        std::shared_ptr<MainEventThread> p_held = std::move(mp_held);
        if (!p_held) {
            return;
        }
        mv_entered = true;
        testsupport::WaitUntil([this] { return mv_let_go.load(); }, 30000);
        p_held.reset();  // the event thread ends here, on the driver's own thread
        mv_returned = true;
    }

    std::shared_ptr<MainEventThread> mp_held;
    std::atomic<bool> mv_entered{false};
    std::atomic<bool> mv_let_go{false};
    std::atomic<bool> mv_returned{false};
};

} // namespace

// The event thread ends on the control channel's own thread: the renewal of a reconnection
// held the last reference to it. Its release of the channel cannot wait for that thread
// (it is the thread): it only asks the driver to stop, and the driver's thread, back from
// the renewal, touches nothing of the event thread that went (the address sanitizer would
// say) and ends; no thread of the channel is left. A release that waited would wait its
// whole bound for itself and say the driver never ended.
TEST(MainEventThreadEndConcurrency, AnEndOnTheChannelsOwnThreadOnlyAsksItToStop)
{
    EventThreadHoldingRenewal v_renewal;  // outlives the event thread
    testsupport::LogCapture v_log(LOG_LV_DEBUG);
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    testsupport::TempDir v_app_dir;
    v_renewal.mp_held = v_fix.mp_thread;
    std::shared_ptr<VantrelServerCommDriver> p_driver = startChannelIntoRenewal(r_thread, v_renewal, v_app_dir, 72);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_renewal.mv_entered.load(); }, 15000)) << "no renewal";
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    p_driver.reset();
    v_fix.mp_thread.reset();  // the renewal's reference is the last one now

    v_renewal.mv_let_go = true;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_renewal.mv_returned.load(); }, 30000))
        << "the event thread's end on the driver's thread did not return";
    EXPECT_FALSE(v_log.Contains("The control channel's driver has not ended within"))
        << "the release waited for the thread it runs on";
    EXPECT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver's thread is left running";
}
