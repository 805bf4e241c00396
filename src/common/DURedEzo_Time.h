// DURedEzo_Time.h
// SystemTime: a wall-clock point in time with microseconds and its local calendar fields.
// Arithmetic clips at the epoch and throws TimeOverflow beyond the largest second.
// Durations and deadlines use MonotonicMilliSeconds instead.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/time.h>

#include "DURedEzo_Exception.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class SystemTime
{
public:
    class TimeOverflow : public Exception<32>
    {
    public:
        explicit TimeOverflow(bool v_over_max) { FormatMessage("Time Overflow (%s)", v_over_max ? "over max" : "under 0"); }
    };

    SystemTime();
    SystemTime(uint16_t v_year, uint8_t v_month, uint8_t v_day, uint8_t v_hour, uint8_t v_minute, uint8_t v_second,
               uint16_t v_millisecond, uint16_t v_microsecond);
    explicit SystemTime(const struct timeval& cr_timeval);
    explicit SystemTime(bool v_maximum);
    SystemTime(const SystemTime&) = default;
    SystemTime& operator=(const SystemTime&) = default;

    uint16_t GetYear() const { return static_cast<uint16_t>(mv_tm.tm_year + 1900); }
    uint8_t GetMonth() const { return static_cast<uint8_t>(mv_tm.tm_mon + 1); }
    uint8_t GetDay() const { return static_cast<uint8_t>(mv_tm.tm_mday); }
    uint8_t GetHour() const { return static_cast<uint8_t>(mv_tm.tm_hour); }
    uint8_t GetMinute() const { return static_cast<uint8_t>(mv_tm.tm_min); }
    uint8_t GetSecond() const { return static_cast<uint8_t>(mv_tm.tm_sec); }
    uint8_t GetDayOfWeek() const { return static_cast<uint8_t>(mv_tm.tm_wday); }
    uint16_t GetMilliSecond() const { return static_cast<uint16_t>(mv_tv_usec / 1000); }
    uint16_t GetMicroSecond() const { return static_cast<uint16_t>(mv_tv_usec % 1000); }
    struct timeval GetTimeval() const;
    int64_t GetSeconds() const { return mv_tv_sec; }
    int64_t GetMicroSecondsPart() const { return mv_tv_usec; }
    const struct tm& GetTm() const { return mv_tm; }
    int64_t ToEpochMilliSeconds() const { return mv_tv_sec * 1000 + (mv_tv_usec / 1000) % 1000; }

    static int Compare(const SystemTime& cr_a, const SystemTime& cr_b);
    static const SystemTime& GetMinimumTime();
    static const SystemTime& GetMaximumTime();

    void Minus(uint32_t v_days, uint32_t v_hours, uint32_t v_minutes, uint32_t v_seconds, uint32_t v_milliseconds,
               uint32_t v_microseconds);
    void Plus(uint32_t v_days, uint32_t v_hours, uint32_t v_minutes, uint32_t v_seconds, uint32_t v_milliseconds,
              uint32_t v_microseconds);
    SystemTime& operator-=(const SystemTime& cr_duration);
    SystemTime& operator+=(const SystemTime& cr_duration);

private:
    void recomputeCalendar();
    void clipToMinimum(const char* cp_func, uint32_t v_line, const char* cp_message);

    int64_t mv_tv_sec = 0;   // seconds since the epoch
    int64_t mv_tv_usec = 0;  // 0..999,999
    struct tm mv_tm {};      // localtime_r of mv_tv_sec
};

SystemTime operator-(const SystemTime& cr_a, const SystemTime& cr_b);
SystemTime operator+(const SystemTime& cr_a, const SystemTime& cr_b);

// "%04u/%02u/%02u %02u:%02u:%02u"
FixedString FormatSystemTime(const SystemTime& cr_time);

// Milliseconds of the monotonic clock: for durations, deadlines and heartbeats.
int64_t MonotonicMilliSeconds();
/// The monotonic clock in nanoseconds (the clock the camera's packets are timed by as they come).
int64_t MonotonicNanoSeconds();

/// Sleeps v_ms milliseconds, measured on the monotonic clock: a signal that interrupts the
/// sleep does not cut it short. 0 or less returns at once. Thread: any. Never throws.
void sleepMs(int64_t v_ms) noexcept;

} // namespace DURedEzo_RazirOvEVud
