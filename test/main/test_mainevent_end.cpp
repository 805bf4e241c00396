// test_mainevent_end.cpp
// The end of an event thread: the workers that call back into it stop before its members
// go. A recording manager's cycle runs until it is stopped and uses the event thread's
// pending camera events in every turn (the stand-in below touches them once more when it
// ends, as a cycle ending in its turn does). The release of the control channel's driver
// is bounded, with a line when the bound is reached, also when the event thread lets go of
// the driver last while the driver's thread is busy in a slow renewal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DURedEzo_ServerCommDriver.h"
#include "support/LogCapture.h"
#include "support/LoopbackBlock.h"
#include "support/MainEventFixture.h"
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
    r_thread.SetApplicationDirectory(FixedString(v_app_dir.Path().c_str()));
    r_thread.SetWebSocketInfoRenewal(&v_renewal);
    ServerCommTimings v_timings;
    v_timings.reconnect_pause = std::chrono::milliseconds(50);
    // Nothing listens there: the first connection fails, and the renewal comes next.
    std::shared_ptr<VantrelServerCommDriver> p_driver = VantrelServerCommDriver::Create(
        r_thread.GetServerCommSeams(), FixedString((testsupport::LoopbackAddress(71) + "/ws/camera").c_str()),
        FixedString("key-123"), FixedString("cam-0001"), v_timings);
    r_thread.SetVantrelServerCommDriver(p_driver);
    ASSERT_TRUE(p_driver->StartThread(true));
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
