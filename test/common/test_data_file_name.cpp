// test_data_file_name.cpp
// Data file names: format and parse round trip in a zone with daylight saving, the
// repeated autumn hour, unparsable names, and the two orders.
#include "DURedEzo_DataFileName.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "DURedEzo_DirPathMng.h"
#include "support/ScopedTimeZone.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

std::string Name(const SystemTime& cr_time, const char* cp_suffix)
{
    const FixedString v_name = MakeDataFileName(cr_time, cp_suffix);
    return std::string(v_name.GetString(), v_name.GetLength());
}

SystemTime AtEpochMs(int64_t v_ms)
{
    struct timeval v_tv {};
    v_tv.tv_sec = static_cast<time_t>(v_ms / 1000);
    v_tv.tv_usec = static_cast<suseconds_t>((v_ms % 1000) * 1000);
    return SystemTime(v_tv);
}

// The local wall time of t also names another second one hour away (the autumn hour).
bool InRepeatedHour(time_t v_t)
{
    struct tm v_tm {};
    localtime_r(&v_t, &v_tm);
    for (time_t v_other : {v_t - 3600, v_t + 3600}) {
        struct tm v_o {};
        localtime_r(&v_other, &v_o);
        if (v_o.tm_hour == v_tm.tm_hour && v_o.tm_min == v_tm.tm_min && v_o.tm_mday == v_tm.tm_mday) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<Path> P(const char* cp_text)
{
    return std::make_shared<FilePath>(cp_text);
}

} // namespace

TEST(DataFileNameTest, FormatOfFields)
{
    testsupport::ScopedTimeZone v_zone("UTC");
    struct Case {
        SystemTime time;
        const char* suffix;
        const char* expected;
    };
    const Case v_cases[] = {
        {SystemTime(2024, 1, 2, 3, 4, 5, 6, 0), ".jpg", "20240102_030405_006.jpg"},
        {SystemTime(2024, 1, 2, 3, 4, 5, 6, 0), nullptr, "20240102_030405_006"},
        {SystemTime(2024, 12, 31, 0, 0, 0, 7, 999), ".ts", "20241231_000000_007.ts"},
    };
    for (const Case& cr_case : v_cases) {
        EXPECT_EQ(cr_case.expected, Name(cr_case.time, cr_case.suffix));
    }
    // The name is cut at 63 characters, never overrun.
    EXPECT_EQ(63U, Name(SystemTime(2024, 1, 2, 3, 4, 5, 6, 0), std::string(100, 's').c_str()).size());
}

TEST(DataFileNameTest, RoundTripOfTenThousandTimesInBerlin)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    std::mt19937_64 v_random(20240102);
    // 2000-01-01 .. 2037-12-31, millisecond resolution.
    std::uniform_int_distribution<int64_t> v_ms(946684800000LL, 2145830400000LL);
    int v_checked = 0;
    while (v_checked < 10000) {
        const int64_t v_epoch_ms = v_ms(v_random);
        if (InRepeatedHour(static_cast<time_t>(v_epoch_ms / 1000))) {
            continue;
        }
        const std::string v_name = Name(AtEpochMs(v_epoch_ms), ".ts");
        const SystemTime v_back = ParseDataFileNameTime(FixedString(v_name.c_str()));
        ASSERT_EQ(v_epoch_ms, v_back.ToEpochMilliSeconds()) << v_name;
        ++v_checked;
    }
}

TEST(DataFileNameTest, RepeatedAutumnHourGivesOneFixedTime)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    // 2023-10-29 02:30:00 local happens twice: 00:30 UTC (summer time) and 01:30 UTC.
    const int64_t v_summer = 1698539400000LL;
    const int64_t v_winter = 1698543000000LL;
    const std::string v_name = Name(AtEpochMs(v_summer), ".ts");
    EXPECT_EQ(v_name, Name(AtEpochMs(v_winter), ".ts")) << "the two capture times share one name";
    EXPECT_EQ("20231029_023000_000.ts", v_name);
    const int64_t v_first = ParseDataFileNameTime(FixedString(v_name.c_str())).ToEpochMilliSeconds();
    EXPECT_TRUE(v_first == v_summer || v_first == v_winter) << v_first;
    for (int v_i = 0; v_i < 5; ++v_i) {
        EXPECT_EQ(v_first, ParseDataFileNameTime(FixedString(v_name.c_str())).ToEpochMilliSeconds());
    }
}

TEST(DataFileNameTest, UnparsableNamesGiveTheEpoch)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    for (const char* cp_name : {"", "2024", "20240102_030405_00", "20240102-030405_006.ts", "2024010x_030405_006.ts",
                                "x20240102_030405_006", "abc.jpg"}) {
        SCOPED_TRACE(cp_name);
        EXPECT_FALSE(IsDataFileName(FixedString(cp_name)));
        EXPECT_EQ(0, ParseDataFileNameTime(FixedString(cp_name)).ToEpochMilliSeconds());
    }
    EXPECT_TRUE(IsDataFileName(FixedString("20240102_030405_006")));
    const SystemTime v_time = ParseDataFileNameTime(FixedString("20240102_030405_006.dts"));
    EXPECT_EQ(ParseDataFileNameTime(FixedString("20240102_030405_006.ts")).ToEpochMilliSeconds(),
              v_time.ToEpochMilliSeconds());
    EXPECT_EQ(2024, v_time.GetYear());
    EXPECT_EQ(3, v_time.GetHour());
    EXPECT_EQ(6, v_time.GetMilliSecond());
}

TEST(DataFileNameTest, Orders)
{
    testsupport::ScopedTimeZone v_zone("Europe/Berlin");
    struct Case {
        bool (*less)(const std::shared_ptr<Path>&, const std::shared_ptr<Path>&);
        const char* a;
        const char* b;
        bool a_less;
        bool b_less;
        const char* why;
    };
    const Case v_cases[] = {
        {LessByName, "/s/20231231", "/s/20240101", true, false, "dates"},
        {LessByName, "/s/20240101/09_1", "/s/x/10_0", true, false, "half hours; only the last layer counts"},
        {LessByName, "/s/59_0", "/s/59_1", true, false, "half minutes"},
        {LessByName, "/s/59_0", "/t/59_0", false, false, "equal names"},
        {LessByName, "/s/59", "/s/59_0", true, false, "a proper prefix first"},
        {LessByCaptureTime, "/r/20240102_030405_999.ts", "/s/20240102_030406_000.jpg", true, false,
         "by time, whatever the extension"},
        {LessByCaptureTime, "/r/20240102_030405_999.ts", "/r/20240102_030405_999.dts", false, false,
         "a pair has one time"},
        {LessByCaptureTime, "/r/garbage.ts", "/r/20000101_000000_000.ts", true, false, "unparsable sorts first"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.a_less, cr_case.less(P(cr_case.a), P(cr_case.b)));
        EXPECT_EQ(cr_case.b_less, cr_case.less(P(cr_case.b), P(cr_case.a)));
    }
    EXPECT_THROW(LessByName(nullptr, P("/a")), AssertFailedException);
    EXPECT_THROW(LessByCaptureTime(P("/a"), nullptr), AssertFailedException);
}

TEST(DataFileNameTest, RegistryLookupLeavesAnEmptyEntryThatRegistrationFills)
{
    const FixedString v_key("StoreTestKey");
    {
        MutexLocker v_lock(DirPathMngMapMutex);
        EXPECT_FALSE(GetDirPathMng(v_key));
        EXPECT_EQ(1U, DirPathMngMap.count(v_key)) << "the look-up leaves an entry";
        GetDirPathMng(v_key) = std::make_shared<DirPathMng>(DirPath("/s"), DirPath("/r"));
    }
    ASSERT_TRUE(CopyDirPathMng(v_key));
    EXPECT_EQ("/s/", std::string(CopyDirPathMng(v_key)->GetStorageDirPath().ToString(true).GetString()));
    MutexLocker v_lock(DirPathMngMapMutex);
    DirPathMngMap.erase(v_key);
}
