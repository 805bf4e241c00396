// test_servercomm_concurrency.cpp
// Four writers, pings and incoming methods at the same time for a minute: every frame
// must arrive whole and parse at the peer. Methods beyond the message-thread limit are
// answered NG at once, and none is lost. (Run under ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriverWire.h"
#include "support/LogCapture.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

// Both tests drive a real connection between the driver and the fixture's peer, then compare what
// one side counted with what the other side recorded. The first loads the connection from both
// directions until a shared deadline and does its checks after joining its threads, so the
// counters are final by then. The second fills the message threads with held methods, counts the
// refusals, and releases the handlers only at the end.
TEST(ServerCommConcurrency, WritersPingsAndIncomingMethodsForAMinute)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    // At most about 300 pings fit in the 60 seconds at this interval, so the check for more than
    // 100 leaves room for a slow machine.
    v_timings.ping_interval = std::chrono::milliseconds(200);
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());

    const auto v_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<int> v_sent{0};
    std::atomic<int> v_failed{0};
    std::vector<std::thread> v_writers;
    for (int v_t = 0; v_t < 4; ++v_t) {
        // The writer number is captured by value because the loop variable changes while the
        // thread runs; the counters and the deadline are shared by reference and must outlive the
        // join.
        v_writers.emplace_back([&, v_t] {
            int v_n = 0;
            while (std::chrono::steady_clock::now() < v_end) {
                // Bodies of different lengths: a shared length field would show at once.
                ++v_n;
                // The padding runs from 0 to 299 characters and then starts over, so neighbouring
                // writes differ in length.
                const std::string v_body = "{\"method\":\"reportPtz\",\"t\":" + std::to_string(v_t) + ",\"n\":" +
                                           std::to_string(v_n) + ",\"pad\":\"" +
                                           std::string(static_cast<size_t>(v_n % 300), 'x') + "\"}";
                if (v_fx.mp_driver->write(FixedString("reportPtz"), v_body.data(),
                                          static_cast<uint32_t>(v_body.size())) == 0) {
                    ++v_sent;
                } else {
                    ++v_failed;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::atomic<int> v_methods_sent{0};
    std::thread v_methods([&] {
        int v_n = 0;
        while (std::chrono::steady_clock::now() < v_end) {
            const std::string v_body = "{\"method\":\"requestReportPtz\",\"job_id\":\"" + std::to_string(v_n++) + "\"}";
            // Only sends the peer confirmed are counted, since the last check waits for that many
            // methods in the handler.
            if (v_fx.mv_peer.Command("send " + MethodMessageHex(v_body)) == "OK") {
                ++v_methods_sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // No ASSERT may stand between the start of the threads and these joins: its early return would
    // destroy joinable threads and terminate the process.
    for (std::thread& r_writer : v_writers) {
        r_writer.join();
    }
    v_methods.join();
    // Gives the last frames time to reach the peer, because the number of reports is compared
    // exactly below.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(0, v_failed.load());
    EXPECT_GT(v_sent.load(), 1000);
    const auto v_reports = v_fx.Reports();
    EXPECT_EQ(static_cast<size_t>(v_sent.load()), v_reports.size());
    for (const auto& cr_report : v_reports) {
        // The big-endian length at offset 20 must match the bytes that really follow the header.
        // For writer 0 with n = 1 the body is 44 bytes, so the field must read 44.
        ASSERT_EQ(cr_report.size() - WS_REPORT_HEADER_SIZE, ReadBE32(cr_report.data() + 20));
        ASSERT_EQ('{', cr_report[24]);
        ASSERT_EQ('}', cr_report.back());
    }
    EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"op\":1"}).empty());
    EXPECT_GT(v_fx.mv_peer.EventsWith({"\"ev\":\"ping\""}).size(), 100U);
    // Every method the peer sent during the minute reached the handler, however many a
    // loaded machine let it send.
    EXPECT_GT(v_methods_sent.load(), 100);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return v_fx.mv_owner.Methods().size() >= static_cast<size_t>(v_methods_sent.load()); }, 20000))
        << v_fx.mv_owner.Methods().size() << " of " << v_methods_sent.load() << " methods";
}

TEST(ServerCommConcurrency, MethodsBeyondTheThreadLimitAreRefusedAtOnceAndNoneIsLost)
{
    testsupport::LogCapture v_log(3);
    ServiceFixture v_fx(testsupport::LoopbackAddress(14));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());
    const int v_limit = static_cast<int>(Limits::MAX_MESSAGE_THREADS);
    const int v_methods = 3 * v_limit;
    // Must be set before the first method is sent: a handler that returned early would free its
    // thread, and more than v_limit methods would be accepted.
    v_fx.mv_owner.mv_hold_methods = true;
    for (int v_n = 0; v_n < v_methods; ++v_n) {
        const std::string v_body = "{\"method\":\"desiredPtz\",\"job_id\":\"m" + std::to_string(v_n) + "\"}";
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(v_body)));
    }
    // The methods beyond the threads are answered NG at once, each with its own job id,
    // while the others are still held.
    const auto v_refused = [&v_fx] { return testsupport::ReportBodiesWith(v_fx.mv_peer, "\"processingError\""); };
    // With a limit of 8, 24 methods are sent and 16 refusals are awaited.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_refused().size() >= static_cast<size_t>(v_methods - v_limit); },
                                       20000))
        << v_log.All();
    EXPECT_EQ(v_limit, v_fx.mv_owner.mv_in_handler.load()) << "the held ones are still running";
    EXPECT_EQ(v_limit, v_fx.mv_owner.mv_max_in_handler.load()) << "every thread is busy, and no more";
    // The 8 is written out in the expected text, so a change of MAX_MESSAGE_THREADS needs a change
    // here too.
    EXPECT_TRUE(v_log.Contains("All 8 message threads are busy. The method is refused.")) << v_log.All();
    std::set<std::string> v_jobs;
    for (const ReceivedMethod& cr_method : v_fx.mv_owner.Methods()) {
        v_jobs.insert(cr_method.mv_job_id);
    }
    for (const std::string& cr_body : v_refused()) {
        EXPECT_NE(std::string::npos, cr_body.find("\"cause_method\":\"desiredPtz\",\"result\":\"NG\"")) << cr_body;
        EXPECT_NE(std::string::npos, cr_body.find("\"message\":\"desiredPtz method is in progress\"")) << cr_body;
        const size_t v_at = cr_body.find("\"job_id\":\"");
        ASSERT_NE(std::string::npos, v_at) << cr_body;
        // The key with its opening quote is 10 characters long, so the id starts at v_at + 10 and
        // ends before the next quote.
        const std::string v_job = cr_body.substr(v_at + 10, cr_body.find('"', v_at + 10) - v_at - 10);
        // The insert also fails when the same job is refused twice.
        EXPECT_TRUE(v_jobs.insert(v_job).second) << v_job << " both carried out and refused";
    }
    EXPECT_EQ(static_cast<size_t>(v_methods), v_jobs.size()) << "a method was lost";

    // Reports still go out and the connection holds.
    const std::string v_report = R"({"method":"reportPtz","while":"held"})";
    EXPECT_EQ(0, v_fx.mp_driver->write(FixedString("reportPtz"), v_report.data(), static_cast<uint32_t>(v_report.size())));
    EXPECT_TRUE(v_fx.WaitReportBody("\"while\":\"held\""));
    EXPECT_EQ(2, v_fx.mp_driver->GetSessionState());

    v_fx.mv_owner.mv_hold_methods = false;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_fx.mp_driver->GetMessageBytesInFlight() == 0; }, 20000));
    // The count stays at v_limit after the release, which shows that refused methods were not
    // queued for a later run.
    EXPECT_EQ(static_cast<size_t>(v_limit), v_fx.mv_owner.Methods().size());
    EXPECT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "one connection throughout";
}
