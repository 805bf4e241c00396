// test_servercomm_liveness.cpp
// The silence limit of the control channel against the fake service: pongs alone keep a
// connection alive for any length of time; a peer that answers nothing is closed once the
// limit has passed since the last frame it sent, and the driver reconnects.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "support/Wait.h"
#include "support/ServerCommFixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

using testsupport::ElapsedMs;

namespace {

// Ping every second, close after three seconds without any frame received.
ServerCommTimings LivenessTimings()
{
    ServerCommTimings v_timings = FastTimings();
    v_timings.ping_interval = std::chrono::milliseconds(1000);
    v_timings.silence_limit = std::chrono::milliseconds(3000);
    v_timings.write_timeout = std::chrono::milliseconds(1000);
    return v_timings;
}

} // namespace

TEST(ServerCommLivenessTest, PongsAloneKeepTheConnectionForSeveralSilenceLimits)
{
    testsupport::LogCapture v_log(6);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver(LivenessTimings());
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1));

    // The peer sends no message at all, only the pongs to our pings: 10 s are more than
    // three silence limits, and the connection must hold through all of it.
    const auto v_start = std::chrono::steady_clock::now();
    int64_t v_dropped_at = -1;
    while (ElapsedMs(v_start) < 10000) {
        if (v_fx.mp_driver->GetSessionState() != 2) {
            v_dropped_at = ElapsedMs(v_start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(-1, v_dropped_at) << "the connection ended after " << v_dropped_at << " ms although pongs arrived\n"
                                << v_log.All();
    EXPECT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection only";
    EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"ev\":\"disconnect\""}).empty());
    EXPECT_GE(v_fx.mv_peer.EventsWith({"\"ev\":\"ping\""}).size(), 8U) << "pings go out once per interval";
}

TEST(ServerCommLivenessTest, SilentPeerIsClosedOnceTheLimitHasPassedSinceItsLastFrame)
{
    testsupport::LogCapture v_log(6);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver(LivenessTimings());
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1));
    // Longer than one silence limit connected, so that a limit counted from the start of
    // the read (rather than from the last frame) would already have ended the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ASSERT_EQ(2, v_fx.mp_driver->GetSessionState());
    ASSERT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "the first connection still holds";

    ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
    const auto v_silent = std::chrono::steady_clock::now();
    // The reconnect can follow within a few milliseconds, so the short non-connected state
    // may fall between two polls: the driver's line of the ended read marks the moment too.
    while (v_fx.mp_driver->GetSessionState() == 2 && !v_log.Contains("nothing received (no message, no pong)") &&
           ElapsedMs(v_silent) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int64_t v_noticed = ElapsedMs(v_silent);
    // The last pong came at most one ping interval before the peer went silent.
    EXPECT_GE(v_noticed, 3000 - 1000 - 100) << "closed before the silence limit";
    EXPECT_LE(v_noticed, 3000 + 1000) << "the silence was not noticed in time\n" << v_log.All();
    EXPECT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 8000)) << "no new connection after the silence";
}
