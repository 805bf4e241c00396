// test_onvif_user_util.cpp
// Reading and logging optional ONVIF values.
#include "OnvifUserUtil.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

using DURedEzo_RazirOvEVud::FixedString;

namespace {

// The shapes of the ONVIF records that the helpers recognise.
struct Range {
    int32_t mv_Min = 0;
    int32_t mv_Max = 0;
};
struct Resolution {
    int32_t mv_Width = 0;
    int32_t mv_Height = 0;
};

// Returns the one captured line, or a text such as "(0 lines)" when the count is not one. Callers
// search the result, so a wrong count fails their check and shows up in its message, and an empty
// list is never indexed.
std::string OnlyLine(const testsupport::LogCapture& cr_log)
{
    const auto v_lines = cr_log.Lines();
    return v_lines.size() == 1 ? v_lines[0].mv_line : "(" + std::to_string(v_lines.size()) + " lines)";
}

} // namespace

TEST(OnvifUserUtil, GetOptValueGivesTheContainedValueToChange)
{
    std::optional<Resolution> v_resolution = Resolution{1920, 1080};
    testsupport::LogCapture v_log(6);
    // The result must refer to the value inside the optional: the 1280 written through it is read
    // back from v_resolution on the next line.
    GetOptValue(v_resolution, "v_resolution", "Resolution").mv_Width = 1280;
    EXPECT_EQ(1280, v_resolution->mv_Width);
    const std::optional<int32_t> v_const = 7;
    EXPECT_EQ(&*v_const, &GetOptValue(v_const, "v_const", "Constant")) << "no copy";
    EXPECT_TRUE(v_log.Lines().empty());
}

TEST(OnvifUserUtil, MissingValueLogsAndThrowsTheCheckMessage)
{
    const std::optional<int32_t> v_missing;
    testsupport::LogCapture v_log(6);
    // The second argument lands in the first parentheses and the third in the last ones. The same
    // text is expected twice: after a prefix in the exception and after "):  " in the log.
    const std::string v_message = "The Optional Value(cr_h264.mv_GovLength) does not have a value. (GovLength)";
    try {
        GetOptValue(v_missing, "cr_h264.mv_GovLength", "GovLength");
        FAIL() << "no exception";
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        EXPECT_EQ("[ONVIF Check Failed] " + v_message, cr_e.what());
    }
    const std::string v_line = OnlyLine(v_log);
    // The search stops at "(L." so that the source line number behind it may change freely.
    EXPECT_NE(std::string::npos, v_line.find("[TRACE] ./src/common/OnvifUserUtil:GetOptValue(L.")) << v_line;
    EXPECT_NE(std::string::npos, v_line.find("):  " + v_message + "\n")) << v_line;
}

TEST(OnvifUserUtil, LongTextsAreCutToTheBuffers)
{
    // At 600 characters the name alone exceeds both limits, 511 for the exception text and 499 for
    // the logged message.
    const std::string v_long(600, 'x');
    std::optional<std::string> v_missing;
    testsupport::LogCapture v_log(6);
    try {
        GetOptValue(v_missing, v_long.c_str(), "ctx");
        FAIL() << "no exception";
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        EXPECT_EQ(511U, std::string(cr_e.what()).size());
    }
    const std::string v_line = OnlyLine(v_log);
    // Skips the four characters of "):  " to reach the message. The extra 1 taken off below is the
    // line's closing newline.
    const size_t v_message = v_line.find("):  ") + 4;
    EXPECT_EQ(499U, v_line.size() - v_message - 1) << "the check message keeps 499 characters";
}

TEST(OnvifUserUtil, OptionalValueLogForms)
{
    struct Case {
        const char* mp_what;
        // Holds the call back until the loop has set up a capture for it, and lets one table mix
        // calls for different value types.
        std::function<void()> mv_log;
        const char* mp_expected;
    };
    const FixedString v_prefix(" mv_Name: ");
    const FixedString v_none("");
    const FixedString v_suffix(" <");
    // An absent value still gets its prefix and suffix around "(None)". 1e20F is stored as
    // 100000002004087734272, of which the first 15 characters remain. AsDuration turns 30 seconds
    // into 30000 msec.
    const Case v_cases[] = {
        {"text", [&] { OptionalValueLog(v_prefix, std::optional<std::string>("abc"), v_none); }, " mv_Name: \"abc\""},
        {"absent", [&] { OptionalValueLog(v_prefix, std::optional<std::string>(), v_suffix); }, " mv_Name: (None) <"},
        {"bool", [&] { OptionalValueLog(v_prefix, std::optional<bool>(false), v_none); }, " mv_Name: false"},
        {"int", [&] { OptionalValueLog(v_prefix, std::optional<int32_t>(-42), v_none); }, " mv_Name: -42"},
        {"float", [&] { OptionalValueLog(v_prefix, std::optional<float>(0.5F), v_none); }, " mv_Name: 0.500000"},
        {"float cut to 15 characters", [&] { OptionalValueLog(v_prefix, std::optional<float>(1e20F), v_none); },
         " mv_Name: 100000002004087"},
        {"range", [&] { OptionalValueLog(v_prefix, std::optional<Range>(Range{1, 100}), v_none); },
         " mv_Name: [1, 100]"},
        {"resolution", [&] { OptionalValueLog(v_prefix, std::optional<Resolution>(Resolution{1920, 1080}), v_none); },
         " mv_Name: [1920 * 1080]"},
        {"duration", [&] { OptionalValueLog(v_prefix, AsDuration(std::optional<int32_t>(30)), v_none); },
         " mv_Name: 30000 [msec]"},
        {"absent duration", [&] { OptionalValueLog(v_prefix, AsDuration(std::optional<int32_t>()), v_none); },
         " mv_Name: (None)"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_what);
        // A fresh capture for each row, since OnlyLine accepts exactly one line.
        testsupport::LogCapture v_log(6);
        cr_case.mv_log();
        const std::string v_line = OnlyLine(v_log);
        EXPECT_NE(std::string::npos, v_line.find("./src/common/OnvifUserUtil:OptionalValueLog(L.")) << v_line;
        // The newline pins the end of the value; without it an expected "30" would also match
        // "30000".
        EXPECT_NE(std::string::npos, v_line.find(std::string("):  ") + cr_case.mp_expected + "\n")) << v_line;
    }
    // 2147483647 * 1000 does not fit in 32 bits, so the product must be formed in 64.
    EXPECT_EQ("2147483647000 [msec]", DurationToString(2147483647)) << "64-bit product";
}
