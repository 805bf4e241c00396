// test_servercomm_end.cpp
// The end of the control channel's driver leaves nothing behind and waits for nothing of
// its own: once the driver has ended, its session has gone too, whatever was still left in
// the session's I/O loop (handlers hold the session) and whichever thread let go last; a
// driver whose own thread lets go of it last is only asked to stop there (its thread
// still shuts the session down and ends it); an owner that lets go while the driver's
// thread is busy in a slow step is done at once; and the end of a live connection takes
// only its own work, far less than the session's last drain may. (Run under
// ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DURedEzo_ServerCommDriverSession.h"
#include "support/LogCapture.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"

namespace servercommtest {
namespace {

using testsupport::WaitUntil;
using Session = VantrelServerCommDriver::WsSession;

const char* const DRIVER_THREAD_LINE = "[Enter] VantrelServerCommDriver::threadProc()";
const char* const SHUTDOWN_LINE = "[Enter] VantrelServerCommDriver::WsSession::Shutdown()";
const char* const SHUTDOWN_DONE_LINE = "[Exit ] VantrelServerCommDriver::WsSession::Shutdown()";
const char* const DRIVER_END_LINE = "[Exit ] VantrelServerCommDriver::~VantrelServerCommDriver()";

// What the session went through before the driver's end.
enum class Before {
    Connected,         // one connection, up
    Replaced,          // the service dropped the first connection; a second one replaced it
    ClosingHandshake,  // the close was sent to a service that no longer reads: no answer comes
};

// How the owner ends the driver.
enum class OwnerEnd {
    StopThenLetGo,  // stops it, then lets go while the driver's thread is on its way out
    LetGoOnly,      // lets go of a running driver: the driver is asked to end
};

// Waits (bounded) until the peer has seen v_count upgrades.
bool WaitUpgrades(const testsupport::FakeServiceClient& cr_peer, size_t v_count)
{
    return WaitUntil([&] { return cr_peer.EventsWith({"\"ev\":\"upgrade\""}).size() >= v_count; }, 15000);
}

// The driver's end frees its session, whatever was left in the session's I/O loop: each
// end comes while the driver's thread is on its way out, held right after the session's
// shutdown, and the stop's close, abort and loop stop (and a resumed read) are posted to the
// loop only then, as a stop that comes late does: no thread runs the loop any more, and
// each of those handlers holds the session. The session must be gone once the driver has
// ended (a weak pointer to it has expired), in every build; the leak checker alone would
// tell only at the end of the process, and only under the address sanitizer.
TEST(ServerCommEndConcurrency, TheSessionGoesWithTheDriverWhateverIsLeftInItsLoop)
{
    struct Case {
        Before mv_before;
        OwnerEnd mv_end;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {Before::Connected, OwnerEnd::StopThenLetGo, "stopped, then let go with the thread on its way out"},
        {Before::Connected, OwnerEnd::LetGoOnly, "let go while connected"},
        {Before::Replaced, OwnerEnd::StopThenLetGo, "a connection replaced; stopped, then let go"},
        {Before::Replaced, OwnerEnd::LetGoOnly, "a connection replaced; let go"},
        {Before::ClosingHandshake, OwnerEnd::StopThenLetGo, "a closing handshake pending; stopped, then let go"},
        {Before::ClosingHandshake, OwnerEnd::LetGoOnly, "a closing handshake pending; let go"},
    };
    constexpr int ROUNDS = 4;  // each case, so many times in a row
    ServiceFixture v_fx(testsupport::LoopbackAddress(61));
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    v_timings.reconnect_pause = std::chrono::milliseconds(50);
    v_timings.close_limit = std::chrono::milliseconds(20000);  // the unanswered close stays pending
    size_t v_upgrades = 0;
    for (const Case& cr_case : v_cases) {
        for (int v_round = 0; v_round < ROUNDS; ++v_round) {
            SCOPED_TRACE(std::string(cr_case.cp_why) + ", round " + std::to_string(v_round));
            ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
            testsupport::LogCapture v_log(LOG_LV_TRACE);
            // The driver's thread waits here, its session shut down, until the test lets it go.
            const std::shared_ptr<testsupport::LineHold> p_hold =
                v_log.HoldAt(SHUTDOWN_DONE_LINE, std::chrono::seconds(30));
            v_fx.StartDriver(v_timings);
            ASSERT_TRUE(v_fx.WaitConnected(15000));
            ASSERT_TRUE(WaitUpgrades(v_fx.mv_peer, ++v_upgrades));
            const std::weak_ptr<Session> v_session = v_fx.mp_driver->ObserveSession();
            ASSERT_FALSE(v_session.expired());
            if (cr_case.mv_before == Before::Replaced) {
                ASSERT_EQ("OK", v_fx.mv_peer.Command("drop"));
                ASSERT_TRUE(WaitUpgrades(v_fx.mv_peer, ++v_upgrades)) << "no second connection";
                ASSERT_TRUE(v_fx.WaitConnected(15000));
                EXPECT_EQ(v_session.lock(), v_fx.mp_driver->ObserveSession().lock()) << "one session, two connections";
            } else if (cr_case.mv_before == Before::ClosingHandshake) {
                ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
                v_session.lock()->do_close();
                ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("ws is open."); }, 15000)) << "the close did not start";
            }
            const std::shared_ptr<EndSignal> p_ended = v_fx.mp_driver->GetEndSignal();
            std::shared_ptr<VantrelServerCommDriver> p_driver = std::move(v_fx.mp_driver);
            if (cr_case.mv_end == OwnerEnd::StopThenLetGo) {
                p_driver->StopThread();
            } else {
                p_driver.reset();
            }
            ASSERT_TRUE(p_hold->WaitHeld(std::chrono::seconds(20))) << "the session was not shut down";
            {
                // Late posts: the loop holds them, and the session with them.
                const std::shared_ptr<Session> p_session = v_session.lock();
                ASSERT_TRUE(p_session);
                p_session->do_close();
                p_session->abort();
                p_session->ResumeRead();
                p_session->StopIo();
            }
            p_driver.reset();
            p_hold->Release();
            ASSERT_TRUE(p_ended->WaitFor(std::chrono::seconds(60))) << "the driver did not end";
            EXPECT_TRUE(v_session.expired()) << "the session outlived its driver (" << v_session.use_count()
                                             << " references)";
            EXPECT_EQ(1U, v_log.Count(SHUTDOWN_LINE)) << "the session was shut down once";
        }
    }
}

// A driver for the owner, connected to the fixture's service; then the service goes away,
// and the driver's thread is in the renewal of its reconnect loop (the owner's hook has set
// r_entered) when this returns true.
::testing::AssertionResult startUntilRenewal(ServiceFixture& r_fx, FakeOwner& r_owner, const std::atomic<bool>& r_entered,
                                             std::shared_ptr<VantrelServerCommDriver>& rp_driver,
                                             std::weak_ptr<Session>& r_session)
{
    r_owner.mv_app_dir = r_fx.mv_owner.mv_app_dir;
    ServerCommTimings v_timings = FastTimings();
    v_timings.reconnect_pause = std::chrono::milliseconds(50);
    rp_driver = VantrelServerCommDriver::Create(ServerCommSeams{&r_owner, &r_owner, &r_owner},
                                                FixedString((r_fx.mv_host + "/ws/camera").c_str()),
                                                FixedString("key-123"), FixedString("cam-0001"), v_timings);
    r_owner.mv_driver = rp_driver;
    if (!rp_driver->StartThread(true)) {
        return ::testing::AssertionFailure() << "the driver's thread did not start";
    }
    VantrelServerCommDriver& r_driver = *rp_driver;
    if (!WaitUntil([&] { return r_driver.GetSessionState() == VantrelServerCommDriver::ConnConnected; }, 15000)) {
        return ::testing::AssertionFailure() << "not connected";
    }
    r_session = rp_driver->ObserveSession();
    // The post-connect helper holds the driver while it pauses and runs its steps: once they
    // are done, no helper holds the driver, so the thread that lets go of it last is the one
    // each test makes so (a helper that still held it would end it, as it may).
    if (!WaitUntil([&] { return r_owner.mv_channel_connected.load() > 0; }, 15000)) {
        return ::testing::AssertionFailure() << "the post-connect steps did not end";
    }
    // The service goes away: the reconnect loop renews the address before its next try.
    const std::string v_answer = r_fx.mv_peer.Command("down");
    if (v_answer != "OK") {
        return ::testing::AssertionFailure() << "the service's peer answered " << v_answer;
    }
    if (!WaitUntil([&] { return r_entered.load(); }, 15000)) {
        return ::testing::AssertionFailure() << "no renewal";
    }
    return ::testing::AssertionSuccess();
}

// An owner whose renewal takes a reference to the driver through its own holder, as an
// owner's implementation may, and lets go of it only once the test has let go of its own:
// the driver's own thread then lets go of the driver last.
class HoldingRenewalOwner : public FakeOwner
{
public:
    void RenewWebSocketInfo(VantrelServerCommDriver& r_driver) override
    {
        std::shared_ptr<VantrelServerCommDriver> p_held = GetVantrelServerCommDriver();
        mv_stop_seen_at_entry = r_driver.IsStopRequested();
        mv_entered = true;
        WaitUntil([this] { return mv_owner_gone.load(); }, 20000);
        p_held.reset();  // the last owner's reference, on the driver's own thread
        // The driver's own stop, not whatever a holder holds: it says stop now.
        mv_stop_seen_after = r_driver.IsStopRequested();
        mv_returned = true;
    }

    std::atomic<bool> mv_entered{false};
    std::atomic<bool> mv_owner_gone{false};
    std::atomic<bool> mv_stop_seen_at_entry{false};
    std::atomic<bool> mv_stop_seen_after{false};
    std::atomic<bool> mv_returned{false};
};

// The driver's own thread lets go of it last, inside a step of its reconnect loop: the
// driver is only asked to stop there (no wait for itself, no hang), the thread comes back
// from its step to a whole driver, shuts the session down and ends, and the driver ends on
// that thread after it.
TEST(ServerCommEndConcurrency, TheDriversOwnThreadLettingGoLastOnlyAsksItToStop)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(62));
    ASSERT_TRUE(v_fx.StartPeer());
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    HoldingRenewalOwner v_owner;
    std::shared_ptr<VantrelServerCommDriver> p_driver;
    std::weak_ptr<Session> v_session;
    ASSERT_TRUE(startUntilRenewal(v_fx, v_owner, v_owner.mv_entered, p_driver, v_session));
    EXPECT_FALSE(v_owner.mv_stop_seen_at_entry.load());

    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    p_driver.reset();  // the renewal's reference is the last one now
    v_owner.mv_owner_gone = true;
    ASSERT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end: it waits for itself";
    EXPECT_TRUE(v_owner.mv_returned.load());
    EXPECT_TRUE(v_owner.mv_stop_seen_after.load()) << "the renewal did not see the driver's stop";
    EXPECT_TRUE(v_session.expired()) << "the session outlived its driver";
    const std::vector<std::string> v_driver = v_log.ThreadTags(DRIVER_THREAD_LINE);
    const std::vector<std::string> v_shutdowns = v_log.ThreadTags(SHUTDOWN_LINE);
    const std::vector<std::string> v_ends = v_log.ThreadTags(DRIVER_END_LINE);
    ASSERT_EQ(1U, v_driver.size());
    ASSERT_EQ(1U, v_shutdowns.size());
    ASSERT_EQ(1U, v_ends.size());
    EXPECT_EQ(v_driver[0], v_shutdowns[0]) << "the session was shut down on another thread than the driver's";
    EXPECT_EQ(v_driver[0], v_ends[0]) << "the driver's own thread let go last; it ended elsewhere";
}

// An owner whose renewal is slow: it takes its time (the refresh waits for the service)
// and does not look at the stop, until the test lets it return.
class SlowRenewalOwner : public FakeOwner
{
public:
    void RenewWebSocketInfo(VantrelServerCommDriver&) override
    {
        mv_entered = true;
        WaitUntil([this] { return mv_go.load(); }, 30000);
        mv_returned = true;
    }

    std::atomic<bool> mv_entered{false};
    std::atomic<bool> mv_go{false};
    std::atomic<bool> mv_returned{false};
};

// The owner lets go of the driver while the driver's thread is inside a slow renewal: the
// owner's part is over at once, before the renewal returns (an owner that waited for the
// driver's thread would wait as long as the renewal takes, without a bound of its own), and
// the driver ends after the renewal, on its own thread.
TEST(ServerCommEndConcurrency, TheOwnerLettingGoWhileTheThreadIsInASlowStepIsDoneAtOnce)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(63));
    ASSERT_TRUE(v_fx.StartPeer());
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    SlowRenewalOwner v_owner;
    std::shared_ptr<VantrelServerCommDriver> p_driver;
    std::weak_ptr<Session> v_session;
    ASSERT_TRUE(startUntilRenewal(v_fx, v_owner, v_owner.mv_entered, p_driver, v_session));

    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    std::atomic<bool> v_released{false};
    std::thread v_owner_thread([&p_driver, &v_released] {
        p_driver->StopThread();
        p_driver.reset();
        v_released = true;
    });
    // Judged by order, not by time: the owner's part must end while the renewal still runs.
    const bool v_released_first = WaitUntil([&] { return v_released.load(); }, 20000);
    const bool v_renewal_ran_on = !v_owner.mv_returned.load();
    v_owner.mv_go = true;
    v_owner_thread.join();
    EXPECT_TRUE(v_released_first && v_renewal_ran_on) << "the owner's part waited for the driver's thread";
    ASSERT_TRUE(p_ended->WaitFor(std::chrono::seconds(30))) << "the driver did not end after the renewal";
    EXPECT_TRUE(v_session.expired()) << "the session outlived its driver";
    const std::vector<std::string> v_driver = v_log.ThreadTags(DRIVER_THREAD_LINE);
    const std::vector<std::string> v_ends = v_log.ThreadTags(DRIVER_END_LINE);
    ASSERT_EQ(1U, v_driver.size());
    ASSERT_EQ(1U, v_ends.size());
    EXPECT_EQ(v_driver[0], v_ends[0]) << "the driver's thread let go last; it ended elsewhere";
}


// A graceful end of a live connection: the owner stops the driver (or only lets go of it)
// while the connection is up and idle. The session's drain at the end has only its own
// work to finish (the close, a write in flight) and ends with it: the driver ends within
// milliseconds, far below the drain's bound, whatever the bound is. The bound and the
// closing handshake's limit are set far above what a loaded machine needs for that work,
// so that an end that waits for anything of them stands out from one that does not.
TEST(ServerCommEndConcurrency, AnEndWithALiveConnectionEndsWithItsOwnWork)
{
    struct Case {
        OwnerEnd mv_end;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {OwnerEnd::StopThenLetGo, "stopped, then let go"},
        {OwnerEnd::LetGoOnly, "let go while connected"},
    };
    constexpr int ROUNDS = 3;
    ServerCommTimings v_timings = FastTimings();
    v_timings.shutdown_drain = std::chrono::milliseconds(40000);
    v_timings.close_limit = std::chrono::milliseconds(30000);
    constexpr int64_t OWN_WORK_MS = 10000; // the close's handshake on loopback, however loaded
    ServiceFixture v_fx(testsupport::LoopbackAddress(64));
    ASSERT_TRUE(v_fx.StartPeer());
    size_t v_ends = 0;
    for (const Case& cr_case : v_cases) {
        for (int v_round = 0; v_round < ROUNDS; ++v_round) {
            SCOPED_TRACE(std::string(cr_case.cp_why) + ", round " + std::to_string(v_round));
            v_fx.StartDriver(v_timings);
            ASSERT_TRUE(v_fx.WaitConnected(15000));
            const std::shared_ptr<EndSignal> p_ended = v_fx.mp_driver->GetEndSignal();
            std::shared_ptr<VantrelServerCommDriver> p_driver = std::move(v_fx.mp_driver);
            const auto v_start = std::chrono::steady_clock::now();
            if (cr_case.mv_end == OwnerEnd::StopThenLetGo) {
                p_driver->StopThread();
            }
            p_driver.reset();
            ASSERT_TRUE(p_ended->WaitFor(std::chrono::seconds(60))) << "the driver did not end";
            const int64_t v_ms = testsupport::ElapsedMs(v_start);
            std::printf("%s: the end took %lld ms\n", cr_case.cp_why, static_cast<long long>(v_ms));
            EXPECT_LT(v_ms, OWN_WORK_MS) << "the end waited for more than its own work (the drain's bound or a time-out)";
            ++v_ends;
            const auto f_closes = [&] { return v_fx.mv_peer.EventsWith({"\"ev\":\"close\",\"code\":1000"}).size(); };
            EXPECT_TRUE(WaitUntil([&] { return f_closes() >= v_ends; }, 15000)) << "the service saw no close";
        }
    }
}

} // namespace
} // namespace servercommtest
