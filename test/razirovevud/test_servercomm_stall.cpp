// test_servercomm_stall.cpp
// A peer that stops reading while large reports (and files) are being written: the writes
// time out, the connection is closed exactly once whichever writer notices first (the
// WebSocket library allows one close in flight; a second one asserts in a Debug build),
// and the driver reconnects and writes again. Run under ThreadSanitizer too.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/ServerCommFixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

namespace {

constexpr size_t LARGE_BYTES = 64 * 1024;

std::string LargeReportBody(int v_writer)
{
    const std::string v_head = "{\"method\":\"reportPtz\",\"w\":" + std::to_string(v_writer) + ",\"pad\":\"";
    return v_head + std::string(LARGE_BYTES - v_head.size() - 2, 'x') + "\"}";
}

// A file message of a live segment with a distinct capture time per writer.
std::vector<uint8_t> LargeFileMessage(int v_writer)
{
    std::vector<uint8_t> v_file(LARGE_BYTES, 0x47);
    const uint8_t v_head[] = {0x00, 0x01, 0x01, 0x01};
    std::copy(v_head, v_head + 4, v_file.begin());
    for (size_t v_i = 0; v_i < 8; ++v_i) {
        v_file[28 + v_i] = static_cast<uint8_t>(v_writer * 16 + static_cast<int>(v_i));
    }
    return v_file;
}

bool WaitAtLeast(const std::atomic<int>& cr_count, int v_target, int v_timeout_ms)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    while (cr_count.load() < v_target) {
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(ServerCommStallConcurrency, PeerThatStopsReadingIsClosedOnceAndTheDriverReconnects)
{
    struct Case {
        int mv_report_writers;
        int mv_file_senders;
        unsigned mv_address; // of this process's loopback block
        const char* cp_why;
    };
    const Case v_cases[] = {
        {1, 0, 10, "one report writer"},
        {4, 0, 11, "four report writers at once"},
        {2, 1, 12, "report writers and the file sender"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(4);  // failures and warnings: what ended which write
        ServiceFixture v_fx(testsupport::LoopbackAddress(cr_case.mv_address));
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        v_timings.write_timeout = std::chrono::milliseconds(1000);
        v_timings.connect_wait = std::chrono::milliseconds(500);
        // A close started by the file sender's missing acknowledgement waits this long for
        // the silent peer's close frame before the connection is given up.
        v_timings.ws_handshake_timeout = std::chrono::milliseconds(3000);
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected());

        std::atomic<bool> v_stop{false};
        std::atomic<int> v_sent{0};
        std::vector<std::thread> v_threads;
        for (int v_w = 0; v_w < cr_case.mv_report_writers; ++v_w) {
            v_threads.emplace_back([&, v_w] {
                const std::string v_body = LargeReportBody(v_w);
                while (!v_stop.load()) {
                    if (v_fx.mp_driver->write(FixedString("reportPtz"), v_body.data(),
                                              static_cast<uint32_t>(v_body.size())) == 0) {
                        ++v_sent;
                    }
                }
            });
        }
        for (int v_f = 0; v_f < cr_case.mv_file_senders; ++v_f) {
            v_threads.emplace_back([&, v_f] {
                const std::vector<uint8_t> v_file = LargeFileMessage(v_f + 8);
                while (!v_stop.load()) {
                    if (v_fx.mp_driver->sendTsFile(v_file.data(), v_file.size(), 2) == 0) {
                        ++v_sent;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
            });
        }
        EXPECT_TRUE(WaitAtLeast(v_sent, 5, 10000)) << "nothing was written before the stall";

        // The peer stops reading: the socket buffers fill up and the writes stall. The
        // client counts as connected once it has the peer's answer to the upgrade, which can
        // be before the peer holds the connection: only a connection it holds falls silent.
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1, 20000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
        EXPECT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 20000)) << "no reconnection after the stall\n"
                                                                              << v_log.All();
        EXPECT_TRUE(v_fx.WaitConnected(10000));
        const int v_after_reconnect = v_sent.load();
        EXPECT_TRUE(WaitAtLeast(v_sent, v_after_reconnect + 5, 15000)) << "no write went through after reconnecting";

        v_stop = true;
        for (std::thread& r_thread : v_threads) {
            r_thread.join();
        }
        v_fx.StopDriver();
    }
}

// A write that fails on a connection which another one has replaced by the time the writer
// acts on the failure (a writer held up by the scheduler, a slow log, a full core) closes
// that connection only: the healthy new connection stays up and carries the next report.
// Its line says that nothing was closed, never "Once close ...", for a report and for a
// file alike.
TEST(ServerCommStallConcurrency, WriteThatFailsAfterItsConnectionWasReplacedClosesOnlyThatConnection)
{
    // Far more than the loopback socket buffers hold: a silent peer stalls the write.
    const std::string v_head = "{\"method\":\"reportDevice\",\"pad\":\"";
    const std::string v_large = v_head + std::string(32 * 1024 * 1024, 'x') + "\"}";
    std::vector<uint8_t> v_file(32 * 1024 * 1024, 0x47);
    const uint8_t v_file_head[] = {0x00, 0x01, 0x01, 0x01};
    std::copy(v_file_head, v_file_head + 4, v_file.begin());
    struct Case {
        std::function<int(VantrelServerCommDriver&)> mv_send;
        unsigned mv_address; // of this process's loopback block
        const char* cp_why;
    };
    const Case v_cases[] = {
        {[&v_large](VantrelServerCommDriver& r_driver) {
             return r_driver.write(FixedString("reportDevice"), v_large.data(), static_cast<uint32_t>(v_large.size()));
         },
         13, "a report"},
        {[&v_file](VantrelServerCommDriver& r_driver) { return r_driver.sendTsFile(v_file.data(), v_file.size(), 10); },
         14, "a file"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(4);
        ServiceFixture v_fx(testsupport::LoopbackAddress(cr_case.mv_address));
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        v_timings.write_timeout = std::chrono::milliseconds(1000);
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected());

        // The writer's own line: a ping that finds the write turn taken says "write failed." too.
        const std::shared_ptr<testsupport::LineHold> p_hold = v_log.HoldAt("::do_write] write failed.");
        // Silent once the peer holds the connection (the client counts as connected as soon
        // as it has the answer to its upgrade): else the large write goes through.
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1, 20000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
        std::future<int> v_write =
            std::async(std::launch::async, [&v_fx, &cr_case] { return cr_case.mv_send(*v_fx.mp_driver); });
        // The write times out and its writer is held before it acts on that. Meanwhile the
        // first connection ends and the driver connects again.
        const bool v_held = p_hold->WaitHeld(std::chrono::seconds(30));
        EXPECT_TRUE(v_held) << v_log.All();
        ASSERT_EQ("OK", v_fx.mv_peer.Command("drop"));
        const bool v_reconnected = v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 20000) && v_fx.WaitConnected(20000);
        p_hold->Release();
        ASSERT_TRUE(v_held && v_reconnected) << v_log.All();
        ASSERT_EQ(std::future_status::ready, v_write.wait_for(std::chrono::seconds(30)));
        EXPECT_NE(0, v_write.get());

        // The writer has acted on its failure: the new connection is still the one in use.
        const std::string v_next = "{\"method\":\"reportPtz\",\"after\":\"the failed write\"}";
        EXPECT_EQ(0, v_fx.mp_driver->write(FixedString("reportPtz"), v_next.data(), static_cast<uint32_t>(v_next.size())));
        EXPECT_TRUE(v_fx.WaitReportBody(v_next, 15000));
        const std::vector<std::string> v_events = v_fx.mv_peer.Events();
        size_t v_upgrades = 0;
        for (const std::string& cr_event : v_events) {
            if (cr_event.find("\"ev\":\"upgrade\"") != std::string::npos) {
                ++v_upgrades;
                continue;
            }
            if (v_upgrades == 2) {
                EXPECT_EQ(std::string::npos, cr_event.find("\"ev\":\"close\"")) << cr_event;
                EXPECT_EQ(std::string::npos, cr_event.find("\"ev\":\"disconnect\"")) << cr_event;
            }
        }
        EXPECT_EQ(2U, v_upgrades) << "the second connection was closed and a third one followed";
        EXPECT_EQ(2, v_fx.mp_driver->GetSessionState());
        EXPECT_FALSE(v_log.Contains("Once close WebSocket Connection")) << v_log.All().substr(0, 4000);
        EXPECT_TRUE(v_log.Contains("Failed to send data: its connection had ended already. Nothing is closed."));
    }
}
