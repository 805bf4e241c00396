// test_servercomm_stop.cpp
// A stop of the control channel while its post-connect helper is inside a slow step of
// the owner: the stop returns only once the helper has ended and let go of the driver, so
// that the owner, which lets go of the driver and goes next, is never called afterwards.
// (Run under ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/ServerCommFixture.h"
#include "support/Wait.h"

namespace servercommtest {
namespace {

using testsupport::WaitUntil;

// The first owner call of the post-connect steps (the stored restart answer) is slow: it
// waits until the driver is being stopped and then takes a while longer, and it hands
// back an answer, so that the helper goes on calling the owner after it.
class SlowPostConnectOwner : public FakeOwner
{
public:
    RestartResultRecord GetRestartResult() override
    {
        mv_step_entered = true;
        {
            const std::shared_ptr<VantrelServerCommDriver> p_driver = mv_driver.lock();
            WaitUntil([&] { return !p_driver || p_driver->IsStopRequested(); }, 10000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the step's own slowness
        RestartResultRecord v_record;
        v_record.restart_method = FixedString("desiredRestart");
        v_record.restart_jobid = FixedString("job-slow");
        v_record.restart_result = FixedString("OK");
        return v_record;
    }

    std::atomic<bool> mv_step_entered{false};
};

TEST(ServerCommStopConcurrency, StopWaitsForTheSlowPostConnectStepBeforeTheOwnerGoes)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(16));
    ASSERT_TRUE(v_fx.StartPeer());
    auto p_owner = std::make_unique<SlowPostConnectOwner>();
    p_owner->mv_app_dir = v_fx.mv_owner.mv_app_dir;
    const ServerCommSeams v_seams{p_owner.get(), p_owner.get(), p_owner.get()};
    auto p_driver = std::make_shared<VantrelServerCommDriver>(v_seams, FixedString((v_fx.mv_host + "/ws/camera").c_str()),
                                                              FixedString("key-123"), FixedString("cam-0001"),
                                                              FastTimings());
    p_owner->mv_driver = p_driver;
    ASSERT_TRUE(p_driver->StartThread(true));
    ASSERT_TRUE(WaitUntil([&] { return p_owner->mv_step_entered.load(); }, 10000)) << "no post-connect step ran";

    p_driver->StopThread();

    // The owner lets go of the driver now: the driver must go with it, here, and not later
    // on a helper thread that still calls the owner.
    const long v_holders = p_driver.use_count();
    EXPECT_EQ(1, v_holders) << "a helper thread still holds the driver after its stop";
    std::weak_ptr<VantrelServerCommDriver> v_weak = p_driver;
    p_driver.reset();
    EXPECT_TRUE(v_weak.expired());
    if (!v_weak.expired()) {
        // Keeps the failure a plain one: the owner stays until the helper has ended.
        EXPECT_TRUE(WaitUntil([&] { return v_weak.expired(); }, 30000));
    }
    p_owner.reset();
}

} // namespace
} // namespace servercommtest
