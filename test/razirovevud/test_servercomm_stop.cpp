// test_servercomm_stop.cpp
// A stop of the control channel while its post-connect helper is inside a slow step of
// the owner: the stop returns only once the helper has ended and let go of the driver, so
// that the owner, which lets go of the driver and goes next, is never called afterwards.
// (Run under ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "support/LogCapture.h"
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

// The kernel thread id as the log lines show it ("[TID:%08X]").
std::string TidTag(long v_tid)
{
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "[TID:%08X]", static_cast<unsigned>(v_tid));
    return v_text;
}

// The owner lets go of a stopped driver while the refusal thread is in the middle of
// answering a refused method. The driver must end there, on the owner's thread: a helper
// thread never owns it. Before the mend the refusal thread held it through its weak
// pointer and ended it later on its own thread, its TLS stream with it, while the test's
// thread went on (under ThreadSanitizer: a data race in libcrypto at the program's end).
TEST(ServerCommStopConcurrency, TheOwnersReleaseEndsTheDriverOnItsThreadWhileTheRefusalThreadAnswers)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(41));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    testsupport::LogCapture v_log(6);
    // The refusal thread is held at its first refusal line, inside its answering step.
    const std::shared_ptr<testsupport::LineHold> p_hold = v_log.HoldAt("[VantrelServerCommDriver] requestReportPtz is refused");
    v_fx.mv_owner.mv_hold_methods = true;
    for (size_t v_i = 0; v_i < Limits::MAX_MESSAGE_THREADS; ++v_i) {
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"desiredPtz","job_id":"held"})")));
    }
    ASSERT_TRUE(WaitUntil([&] { return v_fx.mv_owner.mv_in_handler.load() == static_cast<int>(Limits::MAX_MESSAGE_THREADS); }, 15000));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"requestReportPtz","job_id":"refused"})")));
    ASSERT_TRUE(p_hold->WaitHeld(std::chrono::seconds(15))) << "the refusal thread did not answer";
    v_fx.mv_owner.mv_hold_methods = false;  // the message threads finish their methods

    // The owner stops the driver and lets go of it on a thread of its own; the refusal
    // thread goes on only after the stop's bounded wait for the helpers has passed.
    std::shared_ptr<VantrelServerCommDriver> p_driver = std::move(v_fx.mp_driver);
    std::weak_ptr<VantrelServerCommDriver> v_weak = p_driver;
    std::promise<long> v_owner_tid;
    std::thread v_owner([&p_driver, &v_owner_tid] {
        v_owner_tid.set_value(static_cast<long>(::gettid()));
        p_driver->StopThread();
        p_driver.reset();
    });
    const long v_tid = v_owner_tid.get_future().get();
    std::this_thread::sleep_for(std::chrono::milliseconds(Limits::MESSAGE_THREADS_STOP_WAIT_MS + 1000));
    p_hold->Release();
    v_owner.join();
    EXPECT_TRUE(v_weak.expired()) << "the owner's release did not end the driver";
    // The driver's end line (it may come later, from the thread that ended it).
    const std::string v_end_line = "[Exit ] VantrelServerCommDriver::~VantrelServerCommDriver()";
    EXPECT_TRUE(WaitUntil([&] { return v_log.Count(v_end_line) > 0; }, 30000));
    const std::vector<std::string> v_ends = v_log.Matching(v_end_line);
    ASSERT_EQ(1U, v_ends.size());
    EXPECT_EQ(0U, v_ends[0].find(TidTag(v_tid))) << "the driver ended on another thread: " << v_ends[0];
}

} // namespace
} // namespace servercommtest
