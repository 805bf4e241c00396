// test_customize.cpp
// Built-in values and the weekly capture schedule (in UTC and across daylight saving).
#include "DURedEzo_Customize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/ScopedTimeZone.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::ScopedTimeZone;

namespace {

// A schedule text with only the given slots enabled (or all but them, when inverted).
std::string Slots(std::initializer_list<int> v_slots, bool v_inverted = false)
{
    // The fill is the opposite of what the loop writes, so the listed slots stand out either way:
    // {5} gives one '1' at index 5, and {0} inverted gives '0' followed by 335 '1's.
    std::string v_text(CaptureSchedule::SLOT_COUNT, v_inverted ? '1' : '0');
    for (int v_slot : v_slots) {
        // The index is not range-checked, so callers must pass 0 to 335. Slots are half hours
        // counted from Sunday 00:00, that is day * 48 + half hour: 47 is Sunday 23:30 and 48 + 24
        // is Monday 12:00.
        v_text[static_cast<size_t>(v_slot)] = v_inverted ? '0' : '1';
    }
    return v_text;
}

// Turns a result into text, so that one string comparison covers both a time and the null of a
// schedule without enabled slots.
std::string Show(const std::shared_ptr<SystemTime>& cr_time)
{
    if (!cr_time) {
        return "null";
    }
    char v_text[64];
    // The zero padding keeps the fraction at six digits: 123 ms and 456 us print as ".123456", and
    // none as ".000000".
    std::snprintf(v_text, sizeof(v_text), "%s.%06ld", FormatSystemTime(*cr_time).GetString(),
                  static_cast<long>(cr_time->GetMicroSecondsPart()));
    return v_text;
}

struct ScheduleCase {
    const char* why;
    std::string schedule;
    SystemTime at;
    const char* expected; // local "YYYY/MM/DD hh:mm:ss.uuuuuu", or "null"
};

void RunCases(const ScheduleCase* cp_cases, size_t v_count)
{
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        const ScheduleCase& cr_case = cp_cases[v_i];
        // The trace ends with the loop's pass, so a failure names only its own case, and the later
        // cases still run.
        SCOPED_TRACE(cr_case.why);
        const CaptureSchedule v_schedule(FixedString(cr_case.schedule.c_str()));
        // Show returns a std::string, so this compares contents; two char pointers would be
        // compared by address.
        EXPECT_EQ(cr_case.expected, Show(v_schedule.GetNextCaptureTime(cr_case.at)));
    }
}

} // namespace

TEST(CustomizeTest, BuiltInValues)
{
    EXPECT_STREQ("Axis", Customize::GetCustomizeValue("CameraCategory").GetString());
    EXPECT_STREQ("", Customize::GetCustomizeValue("cameracategory").GetString()) << "keys are case-sensitive";
    EXPECT_STREQ("2.1.0-ze12", Customize::GetCustomizeValue("SoftVer").GetString());
    EXPECT_STREQ("130", Customize::GetCustomizeValue("TSFileLimitCnt").GetString());
    // An unknown key gives an empty text, not an exception.
    EXPECT_STREQ("", Customize::GetCustomizeValue("NoSuchKey").GetString());
}

TEST(CustomizeTest, ScheduleTextErrors)
{
    struct Case { std::string text; const char* message; };
    // The last text has the right length (100 + 1 + 235 = 336), so it gets past the length check
    // and reaches the check of the characters.
    const Case v_cases[] = {
        {std::string(335, '1'), "The length of the Capture Schedule String must be 336."},
        {std::string(337, '1'), "The length of the Capture Schedule String must be 336."},
        {"", "The length of the Capture Schedule String must be 336."},
        {std::string(100, '0') + "2" + std::string(235, '1'),
         "A character of the Capture Schedule String must be '0' or '1', but '2' has been found."},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.message);
        try {
            CaptureSchedule v_schedule{FixedString(cr_case.text.c_str())};
            // Reached only when the constructor accepted the bad text; without this line such a
            // case would pass silently.
            ADD_FAILURE() << "no exception";
        } catch (const SettingException& cr_e) {
            EXPECT_STREQ(cr_case.message, cr_e.what());
        }
    }
    const CaptureSchedule v_schedule(FixedString(Slots({5}).c_str()));
    // Fatal on a mismatch, because the lines below index the table.
    ASSERT_EQ(CaptureSchedule::SLOT_COUNT, v_schedule.GetTable().size());
    // Offsets are seconds from the start of the week: slot 5 is 9000 s, or 02:30 on Sunday.
    EXPECT_EQ(5 * 1800, v_schedule.GetTable()[5].GetOffset().GetSeconds());
    EXPECT_TRUE(v_schedule.GetTable()[5].GetCapture());
    EXPECT_FALSE(v_schedule.GetTable()[4].GetCapture());
}

// A time inside an enabled slot is returned unchanged; otherwise the start of the next enabled
// slot is, wrapping into the next week. Monday 10:00 is slot 68, so with only slot 47 enabled the
// search wraps to Sunday the 14th.
TEST(CustomizeTest, NextCaptureTimeInUtc)
{
    ScopedTimeZone v_zone("UTC");
    // The week of Sunday 2024-01-07.
    const ScheduleCase v_cases[] = {
        {"all enabled: the time itself", std::string(336, '1'), SystemTime(2024, 1, 10, 13, 17, 5, 123, 456),
         "2024/01/10 13:17:05.123456"},
        {"all disabled: null", std::string(336, '0'), SystemTime(2024, 1, 10, 13, 17, 5, 0, 0), "null"},
        {"all disabled, time in slot 0: null", std::string(336, '0'), SystemTime(2024, 1, 7, 0, 10, 0, 0, 0), "null"},
        {"only Sunday 23:30, Monday 10:00: the coming Sunday", Slots({47}), SystemTime(2024, 1, 8, 10, 0, 0, 0, 0),
         "2024/01/14 23:30:00.000000"},
        {"only Monday 00:00, Sunday 23:45: the same week", Slots({48}), SystemTime(2024, 1, 7, 23, 45, 0, 0, 0),
         "2024/01/08 00:00:00.000000"},
        {"Sunday 00:30 exactly belongs to slot 1", Slots({1}), SystemTime(2024, 1, 7, 0, 30, 0, 0, 0),
         "2024/01/07 00:30:00.000000"},
        {"Sunday 00:30 exactly is not slot 0", Slots({0}), SystemTime(2024, 1, 7, 0, 30, 0, 0, 0),
         "2024/01/14 00:00:00.000000"},
        {"only slot 0 disabled, Sunday 00:10: Sunday 00:30", Slots({0}, true), SystemTime(2024, 1, 7, 0, 10, 0, 0, 0),
         "2024/01/07 00:30:00.000000"},
        {"Saturday 23:59 to next Sunday 00:00 across a month end", Slots({0}), SystemTime(2024, 2, 3, 23, 59, 59, 0, 0),
         "2024/02/04 00:00:00.000000"},
    };
    RunCases(v_cases, sizeof(v_cases) / sizeof(v_cases[0]));
}

// Slots follow the local clock, not elapsed time. Monday 12:00 is slot 72, 36 hours by the clock,
// but only 35 hours pass from Sunday 00:00 in the spring week, so adding the plain offset to the
// week's start would give 13:00. Slot 5 (02:30) does not exist that Sunday and becomes 03:30.
TEST(CustomizeTest, NextCaptureTimeAcrossDaylightSaving)
{
    ScopedTimeZone v_zone("Europe/Berlin");
    // 2024-03-31 (a Sunday): 02:00 CET becomes 03:00 CEST. 2024-10-27: 03:00 CEST becomes 02:00 CET.
    const ScheduleCase v_cases[] = {
        {"before the spring change to Monday 12:00 local", Slots({48 + 24}), SystemTime(2024, 3, 31, 1, 0, 0, 0, 0),
         "2024/04/01 12:00:00.000000"},
        {"after the spring change to Monday 12:00 local", Slots({48 + 24}), SystemTime(2024, 3, 31, 5, 0, 0, 0, 0),
         "2024/04/01 12:00:00.000000"},
        {"Wednesday of the spring week to next Sunday 00:00", Slots({0}), SystemTime(2024, 4, 3, 10, 0, 0, 0, 0),
         "2024/04/07 00:00:00.000000"},
        {"slot inside the skipped hour starts when the clock lands", Slots({5}), SystemTime(2024, 3, 31, 1, 0, 0, 0, 0),
         "2024/03/31 03:30:00.000000"},
        {"before the autumn change to Sunday 12:00 local", Slots({24}), SystemTime(2024, 10, 27, 0, 15, 0, 0, 0),
         "2024/10/27 12:00:00.000000"},
        {"Monday 08:00 local after the autumn week start", Slots({48 + 16}), SystemTime(2024, 10, 27, 22, 0, 0, 0, 0),
         "2024/10/28 08:00:00.000000"},
    };
    RunCases(v_cases, sizeof(v_cases) / sizeof(v_cases[0]));
}
