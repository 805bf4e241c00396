// test_servercomm_bounds.cpp
// What a received message may cost: a message over the size limit is dropped as it comes
// (never gathered) and the connection serves on; large methods beyond the bytes allowed in
// the message threads are refused at once; the read buffer and the bytes in flight return
// to small after them.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DURedEzo_Limits.h"
#include "support/ServerCommFixture.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace servercommtest {
namespace {

using testsupport::WaitUntil;

std::string PaddedMethod(size_t v_size, const std::string& cr_job)
{
    return "method_padded " + std::to_string(v_size) + " " + cr_job;
}

TEST(ServerCommBounds, OversizedMethodIsDroppedPieceByPieceAndTheConnectionServesOn)
{
    testsupport::LogCapture v_log(3);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());

    const size_t v_limit = Limits::MAX_RECEIVED_MESSAGE_BYTES;
    ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(v_limit, "at-limit")));
    ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(2 * v_limit, "too-big")));
    ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(15 * v_limit, "far-too-big")));
    ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(200, "after")));
    ASSERT_TRUE(WaitUntil([&v_fx]() { return v_fx.mv_owner.Methods().size() >= 2; }, 20000));
    ASSERT_TRUE(WaitUntil([&v_log]() { return v_log.Count("exceeds 1048576 bytes. It is dropped.") >= 2; }, 20000))
        << v_log.All();

    std::set<std::string> v_jobs;
    for (const ReceivedMethod& cr_method : v_fx.mv_owner.Methods()) {
        v_jobs.insert(cr_method.mv_job_id);
    }
    EXPECT_EQ((std::set<std::string>{"at-limit", "after"}), v_jobs);
    EXPECT_TRUE(v_log.Contains("[WARNG]"));
    EXPECT_TRUE(v_log.Contains("A received direct method of 2097152 bytes exceeds 1048576 bytes. It is dropped."))
        << v_log.All();
    EXPECT_TRUE(v_log.Contains("A received direct method of 15728640 bytes exceeds"));
    EXPECT_EQ(2, v_fx.mp_driver->GetSessionState());
    EXPECT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection throughout";

    const auto v_buffer = v_fx.mp_driver->GetReadBufferCapacity();
    EXPECT_LE(v_buffer.second, v_limit + Limits::WS_READ_PIECE_BYTES) << "a large message is never gathered";
    EXPECT_LE(v_buffer.first, Limits::WS_READ_BUFFER_KEEP_BYTES) << "the memory of the large ones is returned";
    EXPECT_TRUE(WaitUntil([&v_fx]() { return v_fx.mp_driver->GetMessageBytesInFlight() == 0; }));
}

TEST(ServerCommBounds, LargeMethodsBeyondTheBytesInFlightAreRefusedAndReadingGoesOn)
{
    testsupport::LogCapture v_log(3);
    ServiceFixture v_fx(testsupport::LoopbackAddress(15));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());

    // Eight methods of nearly 700 KB while the handler holds them: six fit in the bytes
    // allowed in flight (4 MiB, all but 604 bytes); the other two are answered NG at once,
    // and a file acknowledgement after them is still read.
    const size_t v_size = Limits::MAX_MESSAGE_BYTES_IN_FLIGHT / 6 - 100;
    const size_t v_fit = Limits::MAX_MESSAGE_BYTES_IN_FLIGHT / v_size;
    ASSERT_LT(v_fit, Limits::MAX_MESSAGE_THREADS) << "the bytes, not the threads, must be the bound here";
    v_fx.mv_owner.mv_hold_methods = true;
    for (int v_n = 0; v_n < 8; ++v_n) {
        ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(v_size, "big" + std::to_string(v_n))));
    }
    for (size_t v_n = v_fit; v_n < 8; ++v_n) {
        const std::string v_job = "\"job_id\":\"big" + std::to_string(v_n) + "\"";
        EXPECT_TRUE(v_fx.WaitReportBody(v_job + ",\"cause_method\":\"desiredPtz\",\"result\":\"NG\","
                                        "\"code\":\"processingError\",\"message\":\"desiredPtz method is in progress\"",
                                        20000))
            << v_job;
    }
    EXPECT_TRUE(v_log.Contains("The message threads hold " + std::to_string(v_fit * v_size) +
                               " bytes of messages. The method of " + std::to_string(v_size) + " bytes is refused."))
        << v_log.All();
    EXPECT_TRUE(WaitUntil([&v_fx, v_fit]() { return v_fx.mv_owner.mv_in_handler.load() == static_cast<int>(v_fit); }))
        << v_fx.mv_owner.mv_in_handler.load() << " methods in the handler";
    EXPECT_EQ(v_fit * v_size, v_fx.mp_driver->GetMessageBytesInFlight()) << "the running ones only";
    // A small method still finds a thread: the bytes the large ones hold never refuse it.
    ASSERT_EQ("OK", v_fx.mv_peer.Command(PaddedMethod(1024, "small")));
    EXPECT_TRUE(WaitUntil([&v_fx, v_fit]() { return v_fx.mv_owner.mv_in_handler.load() == static_cast<int>(v_fit) + 1; }))
        << v_fx.mv_owner.mv_in_handler.load() << " methods in the handler";

    v_fx.mv_owner.mv_hold_methods = false;
    ASSERT_TRUE(WaitUntil([&v_fx]() { return v_fx.mp_driver->GetMessageBytesInFlight() == 0; }, 20000));
    EXPECT_EQ(v_fit + 1, v_fx.mv_owner.Methods().size()) << "the refused ones never reach the handler";
    EXPECT_LE(v_fx.mp_driver->GetReadBufferCapacity().first, Limits::WS_READ_BUFFER_KEEP_BYTES);
    EXPECT_LE(static_cast<size_t>(v_fx.mv_owner.mv_max_in_handler.load()), v_fit + 1) << "never more at once";
    EXPECT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection throughout";
}

} // namespace
} // namespace servercommtest
