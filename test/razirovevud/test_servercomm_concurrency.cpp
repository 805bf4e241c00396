// test_servercomm_concurrency.cpp
// Four writers, pings and incoming methods at the same time for a minute: every frame
// must arrive whole and parse at the peer (run under ThreadSanitizer too).
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DURedEzo_ServerCommDriverWire.h"
#include "test_servercomm_fixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

TEST(ServerCommConcurrency, WritersPingsAndIncomingMethodsForAMinute)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    v_timings.ping_interval = std::chrono::milliseconds(200);
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());

    const auto v_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<int> v_sent{0};
    std::atomic<int> v_failed{0};
    std::vector<std::thread> v_writers;
    for (int v_t = 0; v_t < 4; ++v_t) {
        v_writers.emplace_back([&, v_t] {
            int v_n = 0;
            while (std::chrono::steady_clock::now() < v_end) {
                // Bodies of different lengths: a shared length field would show at once.
                ++v_n;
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
    std::thread v_methods([&] {
        int v_n = 0;
        while (std::chrono::steady_clock::now() < v_end) {
            const std::string v_body = "{\"method\":\"requestReportPtz\",\"job_id\":\"" + std::to_string(v_n++) + "\"}";
            v_fx.mv_peer.Command("send " + MethodMessageHex(v_body));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (std::thread& r_writer : v_writers) {
        r_writer.join();
    }
    v_methods.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(0, v_failed.load());
    EXPECT_GT(v_sent.load(), 1000);
    const auto v_reports = v_fx.Reports();
    EXPECT_EQ(static_cast<size_t>(v_sent.load()), v_reports.size());
    for (const auto& cr_report : v_reports) {
        ASSERT_EQ(cr_report.size() - WS_REPORT_HEADER_SIZE, ReadBE32(cr_report.data() + 20));
        ASSERT_EQ('{', cr_report[24]);
        ASSERT_EQ('}', cr_report.back());
    }
    EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"op\":1"}).empty());
    EXPECT_GT(v_fx.mv_peer.EventsWith({"\"ev\":\"ping\""}).size(), 100U);
    EXPECT_GT(v_fx.mv_owner.Methods().size(), 500U);
}
