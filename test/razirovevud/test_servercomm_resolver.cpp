// test_servercomm_resolver.cpp
// The control channel's name lookups: a name that does not resolve for a long time must
// not leave one more thread behind with every connection attempt.
#include "DURedEzo_ServerCommResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <boost/asio/error.hpp>

#include "DURedEzo_Limits.h"
#include "support/ProcessStats.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

using testsupport::ThreadCount;

// A name server that answers nothing until released (30 s at most).
struct SlowNameServer {
    std::mutex mv_mutex;  // guards mv_released
    std::condition_variable mv_cv;
    bool mv_released = false;
    std::atomic<int> mv_lookups{0};

    ThreadResolver::Results Lookup(boost::system::error_code& r_error)
    {
        ++mv_lookups;
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        mv_cv.wait_for(v_lock, std::chrono::seconds(30), [this] { return mv_released; });
        r_error = boost::asio::error::host_not_found;
        return ThreadResolver::Results();
    }
    void Release()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_released = true;
        mv_cv.notify_all();
    }
};

} // namespace

// Each attempt is given up (as the session's abort does) and the next one starts: the
// lookup threads that stay in slow lookups are capped, not one per attempt.
TEST(ServerCommResolverTest, LookupThreadsOfSlowNamesAreCappedAndTheCapIsLogged)
{
    testsupport::LogCapture v_log(3);
    boost::asio::io_context v_ioc;
    SlowNameServer v_server;
    const size_t v_threads_before = ThreadCount();
    std::atomic<int> v_aborted{0};
    std::atomic<int> v_refused{0};
    {
        ThreadResolver v_resolver(v_ioc, [&v_server](const std::string&, const std::string&,
                                                     boost::system::error_code& r_error) { return v_server.Lookup(r_error); });
        constexpr int ATTEMPTS = 20;
        size_t v_threads_max = v_threads_before;
        for (int v_n = 0; v_n < ATTEMPTS; ++v_n) {
            v_resolver.Resolve("service.invalid", "443", [&](boost::system::error_code v_ec, ThreadResolver::Results) {
                (v_ec == boost::asio::error::try_again ? v_refused : v_aborted)++;
            });
            v_resolver.Cancel();
            v_ioc.restart();
            v_ioc.poll();
            v_threads_max = std::max(v_threads_max, ThreadCount());
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return v_server.mv_lookups.load() == static_cast<int>(Limits::MAX_NAME_LOOKUP_THREADS); }));
        EXPECT_EQ(Limits::MAX_NAME_LOOKUP_THREADS, v_resolver.GetRunningThreads());
        EXPECT_LE(v_threads_max, v_threads_before + Limits::MAX_NAME_LOOKUP_THREADS);
        EXPECT_EQ(ATTEMPTS, v_aborted.load() + v_refused.load()) << "every attempt got its answer";
        EXPECT_EQ(ATTEMPTS - static_cast<int>(Limits::MAX_NAME_LOOKUP_THREADS), v_refused.load());
        EXPECT_EQ(static_cast<size_t>(v_refused.load()),
                  v_log.Count("2 name lookups are still running. No further lookup starts (service.invalid)."))
            << v_log.All();

        // Once the name server answers, the threads end and lookups start again.
        v_server.Release();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return v_resolver.GetRunningThreads() == 0; }, 10000));
        std::atomic<bool> v_answered{false};
        v_resolver.Resolve("service.invalid", "443", [&](boost::system::error_code v_ec, ThreadResolver::Results) {
            EXPECT_EQ(boost::asio::error::host_not_found, v_ec);
            v_answered = true;
        });
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            v_ioc.restart();
            v_ioc.poll();
            return v_answered.load();
        }, 10000));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadCount() <= v_threads_before; }, 10000));
}
