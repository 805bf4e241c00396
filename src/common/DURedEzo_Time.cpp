// DURedEzo_Time.cpp
#include "DURedEzo_Time.h"

#include <cerrno>
#include <ctime>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// Keeps a wall-clock time as whole seconds plus microseconds and derives the local calendar fields
// from the seconds. Arithmetic works on the pair and, when it succeeds, ends in
// recomputeCalendar(), because FormatSystemTime reads the cached fields and not the pair. A result
// below second 0 is replaced by a copy of the shared minimum, while one past the largest second
// throws TimeOverflow. The sleeping and monotonic functions at the end use another clock and share
// no state with SystemTime.
constexpr int64_t kMaxSeconds = INT64_MAX;
constexpr int64_t kMicroPerSecond = 1000000;
} // namespace

SystemTime::SystemTime()
{
    struct timeval v_now{};
    ::gettimeofday(&v_now, nullptr);
    mv_tv_sec = v_now.tv_sec;
    mv_tv_usec = v_now.tv_usec;
    recomputeCalendar();
}

SystemTime::SystemTime(uint16_t v_year, uint8_t v_month, uint8_t v_day, uint8_t v_hour, uint8_t v_minute,
                       uint8_t v_second, uint16_t v_millisecond, uint16_t v_microsecond)
{
    struct tm v_tm {};
    // struct tm counts years from 1900 and months from 0, so 2024 and month 3 become 124 and 2.
    v_tm.tm_year = static_cast<int>(v_year) - 1900;
    v_tm.tm_mon = static_cast<int>(v_month) - 1;
    v_tm.tm_mday = v_day;
    v_tm.tm_hour = v_hour;
    v_tm.tm_min = v_minute;
    // Let the C library decide whether daylight saving applies on that date.
    v_tm.tm_isdst = -1;
    // The sub-second arguments may exceed one second; the excess moves into tm_sec, which mktime
    // normalises. Second 59 with 1500 ms gives v_sub 1,500,000, so tm_sec is 60 and 500,000
    // microseconds remain, and mktime rolls over to the next minute.
    const uint32_t v_sub = static_cast<uint32_t>(v_millisecond) * 1000U + v_microsecond;
    v_tm.tm_sec = static_cast<int>(v_second) + static_cast<int>(v_sub / kMicroPerSecond);
    mv_tv_usec = v_sub % kMicroPerSecond;
    mv_tv_sec = static_cast<int64_t>(::mktime(&v_tm));
    recomputeCalendar();
}

// The pair is taken as it is, without a carry, so tv_usec must already lie in 0..999,999.
SystemTime::SystemTime(const struct timeval& cr_timeval) : mv_tv_sec(cr_timeval.tv_sec), mv_tv_usec(cr_timeval.tv_usec)
{
    recomputeCalendar();
}

SystemTime::SystemTime(bool v_maximum)
{
    if (v_maximum) {
        // No calendar is computed for this value: its year would not fit in struct tm, so mv_tm
        // keeps its zero default.
        mv_tv_sec = kMaxSeconds;
        mv_tv_usec = kMicroPerSecond - 1;
    } else {
        mv_tv_sec = 0;
        mv_tv_usec = 0;
        recomputeCalendar();
    }
}

struct timeval SystemTime::GetTimeval() const
{
    struct timeval v_tv{};
    v_tv.tv_sec = static_cast<time_t>(mv_tv_sec);
    v_tv.tv_usec = static_cast<suseconds_t>(mv_tv_usec);
    return v_tv;
}

// Must follow every change of mv_tv_sec, or the calendar getters would show the old time. A change
// of the microseconds alone does not affect these fields.
void SystemTime::recomputeCalendar()
{
    const time_t v_sec = static_cast<time_t>(mv_tv_sec);
    // A second count whose year does not fit makes localtime_r fail; the fields are then zeroed so
    // that no half-written or earlier date remains.
    if (::localtime_r(&v_sec, &mv_tm) == nullptr) {
        mv_tm = {};
    }
}

int SystemTime::Compare(const SystemTime& cr_a, const SystemTime& cr_b)
{
    // The microseconds decide only between equal seconds: 5 s 900,000 is less than 6 s 100,000.
    // The calendar fields take no part.
    if (cr_a.mv_tv_sec != cr_b.mv_tv_sec) {
        return cr_a.mv_tv_sec < cr_b.mv_tv_sec ? -1 : 1;
    }
    if (cr_a.mv_tv_usec != cr_b.mv_tv_usec) {
        return cr_a.mv_tv_usec < cr_b.mv_tv_usec ? -1 : 1;
    }
    return 0;
}

const SystemTime& SystemTime::GetMinimumTime()
{
    // Built once, safely against concurrent first use; never destroyed.
    static const SystemTime* const sp_minimum = new SystemTime(false);
    return *sp_minimum;
}

const SystemTime& SystemTime::GetMaximumTime()
{
    static const SystemTime* const sp_maximum = new SystemTime(true);
    return *sp_maximum;
}

// Copies the whole minimum, calendar fields included, so callers return afterwards without
// recomputeCalendar().
void SystemTime::clipToMinimum(const char* cp_func, uint32_t v_line, const char* cp_message)
{
    WriteLog(LOG_LV_TRACE, __FILE__, cp_func, v_line, "%s", cp_message);
    *this = GetMinimumTime();
}

void SystemTime::Minus(uint32_t v_days, uint32_t v_hours, uint32_t v_minutes, uint32_t v_seconds,
                       uint32_t v_milliseconds, uint32_t v_microseconds)
{
    int64_t v_new_usec = mv_tv_usec - static_cast<int64_t>(v_milliseconds * 1000U + v_microseconds);
    int64_t v_subtract = static_cast<int64_t>(v_seconds) + static_cast<int64_t>(v_minutes * 60U) +
                         static_cast<int64_t>(v_hours * 3600U) + static_cast<int64_t>(v_days * 86400U);
    if (v_new_usec < 0) {
        v_new_usec += kMicroPerSecond;
        v_subtract += 1;
    }
    // Tested before either member changes, so the seconds cannot become negative here. Equality
    // passes: 5 s minus 5 s gives second 0 and is not logged as an underflow.
    if (mv_tv_sec >= v_subtract) {
        mv_tv_sec -= v_subtract;
        mv_tv_usec = v_new_usec;
        recomputeCalendar();
        return;
    }
    clipToMinimum("Minus", __LINE__, "[SystemTime::Minus()] Underflow (It will be clipped to the Minimum Time)");
}

void SystemTime::Plus(uint32_t v_days, uint32_t v_hours, uint32_t v_minutes, uint32_t v_seconds,
                      uint32_t v_milliseconds, uint32_t v_microseconds)
{
    const int64_t v_total_usec =
        mv_tv_usec + static_cast<int64_t>(v_microseconds) + static_cast<int64_t>(v_milliseconds * 1000U);
    // Whole seconds in the microsecond sum move to the seconds: 700,000 plus 600 ms is 1,300,000,
    // so the carry is 1 and 300,000 remain.
    const int64_t v_carry = v_total_usec / kMicroPerSecond;
    const int64_t v_new_usec = v_total_usec % kMicroPerSecond;
    const int64_t v_add = v_carry + static_cast<int64_t>(v_seconds) + static_cast<int64_t>(v_minutes * 60U) +
                          static_cast<int64_t>(v_hours * 3600U) + static_cast<int64_t>(v_days * 86400U);
    // Compares against the room that is left, because adding first could overflow int64_t. The
    // throw comes before any member changes, so the object keeps its old time.
    if (kMaxSeconds - mv_tv_sec < v_add) {
        throw TimeOverflow(true);
    }
    mv_tv_sec += v_add;
    mv_tv_usec = v_new_usec;
    recomputeCalendar();
}

SystemTime& SystemTime::operator-=(const SystemTime& cr_duration)
{
    static const char* const cp_message = "[SystemTime::operator-=()] Underflow (It will be clipped to the Minimum Time)";
    if (mv_tv_sec < cr_duration.mv_tv_sec) {
        clipToMinimum("operator-=", __LINE__, cp_message);
        return *this;
    }
    mv_tv_sec -= cr_duration.mv_tv_sec;
    // 5.2 s minus 3.5 s first leaves 2 s; 200,000 is less than 500,000, so one second is borrowed
    // and the result is 1 s 700,000. With 3.2 s minus 3.5 s no second is left to borrow, and the
    // result is clipped.
    if (mv_tv_usec >= cr_duration.mv_tv_usec) {
        mv_tv_usec -= cr_duration.mv_tv_usec;
    } else if (mv_tv_sec == 0) {
        clipToMinimum("operator-=", __LINE__, cp_message);
        return *this;
    } else {
        mv_tv_sec -= 1;
        mv_tv_usec = mv_tv_usec + kMicroPerSecond - cr_duration.mv_tv_usec;
    }
    recomputeCalendar();
    return *this;
}

SystemTime& SystemTime::operator+=(const SystemTime& cr_duration)
{
    if (kMaxSeconds - mv_tv_sec < cr_duration.mv_tv_sec) {
        throw TimeOverflow(true);
    }
    mv_tv_sec += cr_duration.mv_tv_sec;
    mv_tv_usec += cr_duration.mv_tv_usec;
    // Two parts below 1,000,000 add up to less than 2,000,000, so the carry is 0 or 1.
    const int64_t v_carry = mv_tv_usec / kMicroPerSecond;
    if (kMaxSeconds - mv_tv_sec < v_carry) {
        throw TimeOverflow(true);
    }
    mv_tv_sec += v_carry;
    mv_tv_usec %= kMicroPerSecond;
    recomputeCalendar();
    return *this;
}

SystemTime operator-(const SystemTime& cr_a, const SystemTime& cr_b)
{
    // Works on a copy, so clipping changes the result and never cr_a.
    SystemTime v_result(cr_a);
    v_result -= cr_b;
    return v_result;
}

SystemTime operator+(const SystemTime& cr_a, const SystemTime& cr_b)
{
    SystemTime v_result(cr_a);
    v_result += cr_b;
    return v_result;
}

FixedString FormatSystemTime(const SystemTime& cr_time)
{
    // The year has at most 5 digits and the other fields at most 3, so the longest text is 25
    // characters and fits.
    char v_buffer[64];
    std::snprintf(v_buffer, sizeof(v_buffer), "%04u/%02u/%02u %02u:%02u:%02u", static_cast<unsigned>(cr_time.GetYear()),
                  static_cast<unsigned>(cr_time.GetMonth()), static_cast<unsigned>(cr_time.GetDay()),
                  static_cast<unsigned>(cr_time.GetHour()), static_cast<unsigned>(cr_time.GetMinute()),
                  static_cast<unsigned>(cr_time.GetSecond()));
    return FixedString(v_buffer);
}

int64_t MonotonicMilliSeconds()
{
    struct timespec v_now{};
    ::clock_gettime(CLOCK_MONOTONIC, &v_now);
    // The nanoseconds are cut, not rounded: 2 s and 1,999,999 ns give 2001.
    return static_cast<int64_t>(v_now.tv_sec) * 1000 + v_now.tv_nsec / 1000000;
}

int64_t MonotonicNanoSeconds()
{
    struct timespec v_now{};
    ::clock_gettime(CLOCK_MONOTONIC, &v_now);
    return static_cast<int64_t>(v_now.tv_sec) * 1000000000 + v_now.tv_nsec;
}

void sleepMs(int64_t v_ms) noexcept
{
    if (v_ms <= 0) {
        return;
    }
    // One absolute deadline: a sleep resumed after a signal ends when the first one would
    // have, and a bad value ends the loop instead of spinning on it.
    struct timespec v_deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &v_deadline);
    v_deadline.tv_sec += static_cast<time_t>(v_ms / 1000);
    v_deadline.tv_nsec += static_cast<long>((v_ms % 1000) * 1000000L);
    // Both parts are below one second, so one carry is enough: 400,000,000 ns plus 750 ms is
    // 1,150,000,000, which becomes one more second and 150,000,000 ns. clock_nanosleep rejects a
    // tv_nsec outside 0..999,999,999.
    if (v_deadline.tv_nsec >= 1000000000L) {
        v_deadline.tv_sec += 1;
        v_deadline.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns its error number directly and does not set errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &v_deadline, nullptr) == EINTR) {
    }
}

} // namespace DURedEzo_RazirOvEVud
