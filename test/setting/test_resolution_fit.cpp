// test_resolution_fit.cpp
// The resolution fit of a device setting (same aspect ratio, the requested longer edge)
// and the first snapshot time (whole intervals from the start of the local hour, moved by
// the capture schedule), as tables; and the choice of the AAC bitrate.
#include "DURedEzo_ResolutionFit.h"

#include <gtest/gtest.h>

#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_Customize.h"
#include "support/ScopedTimeZone.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Sets the two members by name, so the tables can write a size as R(1280, 720) without relying on
// how VideoResolution is constructed.
VideoResolution R(int32_t v_width, int32_t v_height)
{
    VideoResolution v_resolution;
    v_resolution.mv_Width = v_width;
    v_resolution.mv_Height = v_height;
    return v_resolution;
}

// Turns a size into "1280x720", so a failed comparison prints readable text and "no fit" is simply
// "0x0".
std::string Text(const VideoResolution& cr_resolution)
{
    return std::to_string(cr_resolution.mv_Width) + "x" + std::to_string(cr_resolution.mv_Height);
}

// Keeps only the time of day: the date is dropped, so an expected value cannot tell one day from
// another.
std::string Text(const SystemTime& cr_time)
{
    // The text needs 12 characters and the terminator; snprintf gets the buffer size and cannot
    // write past it.
    char v_text[32];
    std::snprintf(v_text, sizeof(v_text), "%02u:%02u:%02u.%03u", static_cast<unsigned>(cr_time.GetHour()),
                  static_cast<unsigned>(cr_time.GetMinute()), static_cast<unsigned>(cr_time.GetSecond()),
                  static_cast<unsigned>(cr_time.GetMilliSecond()));
    return v_text;
}

} // namespace

// Two modes share one table. With complied set, the answer is the current size or 0x0, and the
// list does not help: 640 against 1280x720 gives 0x0 although 640x360 is listed. Otherwise the
// list is searched in order for an entry whose longer edge equals the request and whose
// long-to-short ratio equals the current one.
TEST(ResolutionFitTest, SameAspectRatioAndTheRequestedLongerEdge)
{
    // All three reduce to 16:9, so a 1280x1024 camera (5:4) matches none of them, even at the
    // listed edge 1280.
    const std::vector<VideoResolution> v_landscape{R(1920, 1080), R(1280, 720), R(640, 360)};
    struct Case {
        const char* why;
        bool complied;
        int32_t requested;
        VideoResolution current;
        std::vector<VideoResolution> available;
        const char* expected;
    };
    // Ratios are compared in lowest terms: 1280x960 divides by 320 to 4:3, 640x360 by 40 to 16:9
    // and is passed over, 640x480 by 160 to 4:3 and is taken. In the last row, multiplying the
    // edges gives 4294901760, more than a signed 32-bit integer holds.
    const Case v_cases[] = {
        {"complied: a longer requested edge keeps the camera's", true, 1920, R(1280, 720), v_landscape, "1280x720"},
        {"complied: the camera's edge itself keeps it", true, 1280, R(1280, 720), {}, "1280x720"},
        {"complied: a shorter requested edge fits nothing", true, 640, R(1280, 720), v_landscape, "0x0"},
        {"16:9 at 1280 gives 1280x720", false, 1280, R(1920, 1080), v_landscape, "1280x720"},
        {"a portrait entry has the requested edge as height", false, 1280, R(1920, 1080), {R(720, 1280)}, "720x1280"},
        {"the first fitting entry in list order", false, 1280, R(1920, 1080), {R(720, 1280), R(1280, 720)}, "720x1280"},
        {"no entry of that size", false, 1024, R(1920, 1080), v_landscape, "0x0"},
        {"another aspect ratio does not fit", false, 1280, R(1280, 1024), v_landscape, "0x0"},
        {"a current 0x0 fits nothing", false, 1280, R(0, 0), v_landscape, "0x0"},
        {"4:3 reduced by the gcd", false, 640, R(1280, 960), {R(640, 360), R(640, 480)}, "640x480"},
        {"large edges do not overflow", false, 65536, R(65536, 65535), {R(65536, 65535)}, "65536x65535"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.expected,
                  Text(getResolutionSameAspect(cr_case.complied, cr_case.requested, cr_case.current, cr_case.available)));
    }
}

// The candidate is the current time rounded up to a multiple of the interval, counted from the
// start of the current hour; a time already on a multiple stays.
TEST(FirstSnapshotTest, WholeIntervalsFromTheStartOfTheHour)
{
    // The grid starts at the local hour, so a fixed zone keeps the results independent of the
    // machine's setting.
    testsupport::ScopedTimeZone v_zone("UTC0");
    struct Case {
        const char* why;
        uint8_t hour, minute, second;
        uint16_t millisecond;
        int64_t interval;
        const char* expected;
    };
    // 10:07:30 is 450 s into the hour and rounds up to 600 s, 10:10:00. For the 7 s row, 10:59:59
    // is 3599 s; the next multiple is 515 * 7 = 3605 s, so 11:00:05: the grid does not restart at
    // the new hour.
    const Case v_cases[] = {
        {"600 s at 10:07:30", 10, 7, 30, 0, 600, "10:10:00.000"},
        {"exactly on the grid", 10, 10, 0, 0, 600, "10:10:00.000"},
        {"a millisecond after the grid", 10, 10, 0, 1, 600, "10:20:00.000"},
        {"the grid runs into the next hour", 10, 59, 30, 0, 60, "11:00:00.000"},
        {"an hour's interval at the full hour", 10, 0, 0, 0, 3600, "10:00:00.000"},
        {"an hour's interval just after it", 10, 0, 1, 0, 3600, "11:00:00.000"},
        {"an interval that does not divide the hour", 10, 59, 59, 0, 7, "11:00:05.000"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const SystemTime v_now(2024, 5, 14, cr_case.hour, cr_case.minute, cr_case.second, cr_case.millisecond, 0);
        EXPECT_EQ(cr_case.expected, Text(FirstSnapshotCandidate(v_now, cr_case.interval)));
    }

    // With the capture schedule: an enabled half hour keeps the candidate; a disabled one
    // moves it to the start of the next enabled half hour (Tuesday 10:30 here).
    const SystemTime v_now(2024, 5, 14, 10, 7, 30, 0, 0); // a Tuesday
    std::string v_slots(CaptureSchedule::SLOT_COUNT, '1');
    EXPECT_EQ("10:10:00.000", Text(*CaptureSchedule(FixedString(v_slots.c_str()))
                                        .GetNextCaptureTime(FirstSnapshotCandidate(v_now, 600))));
    // Days count from Sunday as 0, so 2 is Tuesday, and slot 20 starts 20 half hours after
    // midnight. The candidate 10:10 falls into it and moves to slot 21.
    v_slots[2 * CaptureSchedule::SLOTS_PER_DAY + 20] = '0'; // Tuesday 10:00 to 10:30 off
    EXPECT_EQ("10:30:00.000", Text(*CaptureSchedule(FixedString(v_slots.c_str()))
                                        .GetNextCaptureTime(FirstSnapshotCandidate(v_now, 600))));
}

// The rows fit one rule: the largest entry not above 128, whatever the list order; when every
// entry is above it, a higher one is still taken, as 160 from {160, 256}.
TEST(AacBitrateTest, TheChoiceOfTheBitrateList)
{
    struct Case {
        std::vector<int32_t> list;
        int32_t expected; // -1: none
    };
    const Case v_cases[] = {
        {{64, 96, 160}, 96}, {{160, 256}, 160}, {{32, 128, 256}, 128}, {{256, 128}, 128},
        {{96, 32, 64}, 96},  {{129}, 129},      {{127}, 127},           {{}, -1},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(::testing::PrintToString(cr_case.list));
        // An empty list yields no value, which -1 stands for; no list contains -1, so the two
        // cannot be confused.
        EXPECT_EQ(cr_case.expected, ChooseAacBitrate(cr_case.list).value_or(-1));
    }
}
