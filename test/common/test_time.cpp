// SystemTime: construction, accessors, clipping and overflow, daylight saving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <string>
#include <thread>

#include "DURedEzo_Time.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::ScopedTimeZone;
using testsupport::LogCapture;

namespace {
// Sets seconds and microseconds directly, with no calendar or time zone involved, so tests can
// reach exact values up to INT64_MAX.
SystemTime At(int64_t v_sec, int64_t v_usec)
{
    struct timeval v_tv{};
    v_tv.tv_sec = static_cast<time_t>(v_sec);
    v_tv.tv_usec = static_cast<suseconds_t>(v_usec);
    return SystemTime(v_tv);
}
} // namespace

TEST(SystemTimeTest, Accessors)
{
    const SystemTime v_time = At(1000, 123456);
    // 123456 microseconds split into 123 milliseconds and a remainder of 456; GetMicroSecond gives
    // only that remainder, GetMicroSecondsPart the whole fraction.
    EXPECT_EQ(v_time.GetMilliSecond(), 123);
    EXPECT_EQ(v_time.GetMicroSecond(), 456);
    EXPECT_EQ(At(1, 500000).ToEpochMilliSeconds(), 1500);
}

TEST(SystemTimeTest, CalendarConstructionNormalises)
{
    // Fixes the zone so that the result does not depend on the machine's setting.
    ScopedTimeZone v_zone("UTC");
    const SystemTime v_month13(2024, 13, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(FormatSystemTime(v_month13), "2025/01/01 00:00:00");
    // 59 s plus 1500 ms is 60.5 s: the minute goes up by one, the seconds return to 0 and 500000
    // microseconds remain.
    const SystemTime v_carry(2024, 1, 1, 0, 0, 59, 1500, 0);
    EXPECT_EQ(FormatSystemTime(v_carry), "2024/01/01 00:01:00");
    EXPECT_EQ(v_carry.GetMicroSecondsPart(), 500000);
    const SystemTime v_format(2024, 3, 5, 7, 8, 9, 345, 0);
    EXPECT_EQ(FormatSystemTime(v_format), "2024/03/05 07:08:09");
    EXPECT_EQ(v_format.GetDayOfWeek(), 2); // a Tuesday
}

TEST(SystemTimeTest, DaylightSavingDecidedByTheLibrary)
{
    ScopedTimeZone v_zone("Europe/Berlin");
    // 1 July 2024 12:00 in Berlin is summer time, 10:00 UTC.
    const SystemTime v_summer(2024, 7, 1, 12, 0, 0, 0, 0);
    // The constructor is given no daylight-saving flag, so the offset must come from the zone
    // rules: two hours here, one hour in the winter case. Reading the hour back must undo the same
    // offset.
    EXPECT_EQ(v_summer.GetSeconds(), 1719828000);
    EXPECT_EQ(v_summer.GetHour(), 12);
    // 15 January 2024 12:00 is standard time, 11:00 UTC.
    const SystemTime v_winter(2024, 1, 15, 12, 0, 0, 0, 0);
    EXPECT_EQ(v_winter.GetSeconds(), 1705316400);
    EXPECT_EQ(v_winter.GetHour(), 12);
}

TEST(SystemTimeTest, MinusClipsAndBorrows)
{
    LogCapture v_capture(6);
    SystemTime v_early = At(5, 0);
    // The fourth argument is seconds: 5 - 10 would be negative, so the result becomes the minimum
    // time and one log line reports it. No exception is thrown, unlike in Plus.
    v_early.Minus(0, 0, 0, 10, 0, 0);
    EXPECT_EQ(SystemTime::Compare(v_early, SystemTime::GetMinimumTime()), 0);
    EXPECT_EQ(v_capture.Count("[SystemTime::Minus()] Underflow (It will be clipped to the Minimum Time)"), 1U);

    SystemTime v_borrow = At(10, 0);
    // One microsecond off 10 s has to borrow a second: 9 s and 999999 microseconds.
    v_borrow.Minus(0, 0, 0, 0, 0, 1);
    EXPECT_EQ(v_borrow.GetSeconds(), 9);
    EXPECT_EQ(v_borrow.GetMicroSecondsPart(), 999999);
}

TEST(SystemTimeTest, DifferenceOfEqualSecondsClipsOrSubtracts)
{
    LogCapture v_capture(6);
    const SystemTime v_a = At(100, 100);
    const SystemTime v_b = At(100, 300);
    // The seconds are equal, so the microseconds decide: 100 - 300 is below zero and clips, while
    // the reverse order gives 200.
    const SystemTime v_clipped = v_a - v_b;
    EXPECT_EQ(SystemTime::Compare(v_clipped, SystemTime::GetMinimumTime()), 0);
    EXPECT_EQ(v_capture.Count("[SystemTime::operator-=()] Underflow"), 1U);
    const SystemTime v_diff = v_b - v_a;
    EXPECT_EQ(v_diff.GetSeconds(), 0);
    EXPECT_EQ(v_diff.GetMicroSecondsPart(), 200);
    // 100 - 300 borrows a second: 1000100 - 300 = 999800, and 10 - 1 - 5 = 4.
    const SystemTime v_borrow = At(10, 100) - At(5, 300);
    EXPECT_EQ(v_borrow.GetSeconds(), 4);
    EXPECT_EQ(v_borrow.GetMicroSecondsPart(), 999800);
}

TEST(SystemTimeTest, PlusCarriesAndOverflows)
{
    SystemTime v_time = At(100, 999000);
    // 999000 + 999 * 1000 + 999 = 1998999 microseconds, which is one carried second and 998999.
    v_time.Plus(0, 0, 0, 0, 999, 999);
    EXPECT_EQ(v_time.GetSeconds(), 101);
    EXPECT_EQ(v_time.GetMicroSecondsPart(), 998999);

    SystemTime v_max = At(INT64_MAX, 0);
    EXPECT_THROW(v_max.Plus(0, 0, 0, 1, 0, 0), SystemTime::TimeOverflow);
    // A failed addition must leave the old value in place. Adding nothing at the limit is still
    // allowed.
    EXPECT_EQ(v_max.GetSeconds(), INT64_MAX);
    EXPECT_NO_THROW(v_max.Plus(0, 0, 0, 0, 0, 0));
    SystemTime v_near = At(INT64_MAX - 1, 0);
    EXPECT_THROW(v_near += At(2, 0), SystemTime::TimeOverflow);
}

TEST(SystemTimeTest, Compare)
{
    const SystemTime v_now;
    const SystemTime v_copy(v_now);
    EXPECT_EQ(SystemTime::Compare(v_now, v_copy), 0);
    EXPECT_EQ(SystemTime::Compare(SystemTime::GetMinimumTime(), v_now), -1);
    // With equal seconds the microseconds decide. The result is exactly -1, 0 or 1, not a
    // difference.
    EXPECT_EQ(SystemTime::Compare(At(5, 2), At(5, 1)), 1);
}

namespace {
// Does nothing, but has to be installed: by default SIGUSR2 would end the process, and an ignored
// signal would not interrupt the sleep.
void onSleepTestSignal(int) {}
} // namespace

TEST(SleepMsTest, SleepsTheWholeTimeThroughSignalsAndNeverSpinsOnABadValue)
{
    // 0 or less returns at once. It runs on its own thread: a sleep that spun on the bad
    // value would never return, and the test sees that instead of hanging.
    for (const int64_t v_ms : {int64_t{0}, int64_t{-1}, int64_t{-1500}}) {
        SCOPED_TRACE(v_ms);
        // Shared ownership, because the detached thread may outlive this pass of the loop, and
        // even the test, when the sleep does not return.
        auto p_done = std::make_shared<std::atomic<bool>>(false);
        std::thread([v_ms, p_done] {
            sleepMs(v_ms);
            p_done->store(true);
        }).detach();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return p_done->load(); }, 5000)) << "returns";
    }

    // Signals that interrupt the sleep do not cut it short.
    struct sigaction v_action {};
    v_action.sa_handler = &onSleepTestSignal; // no SA_RESTART: the sleep is interrupted
    struct sigaction v_previous {};
    ASSERT_EQ(0, ::sigaction(SIGUSR2, &v_action, &v_previous));
    std::atomic<bool> v_sleeping{false};
    std::atomic<int64_t> v_slept_ms{0};
    std::thread v_sleeper([&] {
        v_sleeping.store(true);
        const int64_t v_start = MonotonicMilliSeconds();
        sleepMs(300);
        v_slept_ms.store(MonotonicMilliSeconds() - v_start);
    });
    // Signals sent before the thread is running would not test the sleep; the flag is set just
    // before it begins.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return v_sleeping.load(); }));
    // Five signals 20 ms apart take about 100 ms and so fall within the 300 ms sleep. The loop
    // ends early once a slept time is stored.
    for (int v_i = 0; v_i < 5 && v_slept_ms.load() == 0; ++v_i) {
        ::pthread_kill(v_sleeper.native_handle(), SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joined before the old handler comes back, so the sleeper has ended by then and its measured
    // time is final.
    v_sleeper.join();
    ::sigaction(SIGUSR2, &v_previous, nullptr);
    // Only a lower bound, since a busy machine may wake the thread late.
    EXPECT_GE(v_slept_ms.load(), 300);
}
