// test_payload_reader.cpp
// The direct-method payload readers: conversions, a missing item with each action, the
// chain of reads, and items of the wrong type.
#include "DURedEzo_PayloadReader.h"

#include <gtest/gtest.h>

#include <limits>

#include "DURedEzo_ErrorInfo.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Checks how one item of a parsed JSON object reaches a typed variable, and how the read flag
// passed from call to call decides whether later reads run. ReadAs wraps a single value for the
// conversion cases, while the missing-item tests call the reader directly with the action under
// test. Those tests share the static fault report queue, so each empties it before counting.
const FixedString METHOD("deviceSetting");

std::shared_ptr<JSONValueBase> Body(const char* cp_json)
{
    return JSONValueBase::Parse(FixedString(cp_json));
}
// The reference borrows from the shared pointer's object, so callers keep the parsed body in a
// local for as long as they read. The cast is unchecked: the text must have parsed to a JSON
// object.
const JSONValue_Object& Obj(const std::shared_ptr<JSONValueBase>& cr_body)
{
    return static_cast<const JSONValue_Object&>(*cr_body);
}

// Reads one item of {"v": <json>} as T; "bad type" when the reader throws.
template <typename T>
std::string ReadAs(const char* cp_json_value, T& r_value)
{
    const std::string v_text = std::string("{\"v\":") + cp_json_value + "}";
    const auto p_body = Body(v_text.c_str());
    // Must start true: a false flag makes the reader skip the item, and every value would come out
    // as "missing".
    bool v_read = true;
    try {
        GetJsonValueFromDeviceMethodCBPayload(v_read, r_value, Obj(p_body), FixedString("v"), METHOD, NoMissingAction());
    } catch (const ExceptionJsonValueBadType& cr_e) {
        EXPECT_STREQ("v", cr_e.what()) << "the message is the item name";
        return "bad type";
    }
    return v_read ? "read" : "missing";
}

// A concrete event whose procedure does nothing, so that the parameter-error action has somewhere
// to leave its status code and result texts.
class NoEvent : public AplEventDirectMethod
{
public:
    explicit NoEvent(const JSONValue_Object& cr_body) : AplEventDirectMethod(AplEventKind_OnDeviceSetting, cr_body) {}

protected:
    void runProcedure(MainEventThread&, EventProcedures&) override {}
};

} // namespace

TEST(PayloadReaderTest, ConversionsByType)
{
    struct IntCase {
        const char* json;
        const char* outcome;
        int64_t value;
    };
    // Fractions are cut towards zero: -3.7 gives -3, where rounding down would give -4. Numbers
    // beyond the range of int64_t end at its limits. The 99 in the bad-type rows is the value set
    // before the read, so it shows an untouched target.
    const IntCase v_ints[] = {
        {"12.9", "read", 12},   {"-3.7", "read", -3}, {"2000000", "read", 2000000}, {"0", "read", 0},
        {"1e300", "read", std::numeric_limits<int64_t>::max()}, {"-1e300", "read", std::numeric_limits<int64_t>::min()},
        {"\"12\"", "bad type", 99}, {"null", "bad type", 99}, {"true", "bad type", 99},
    };
    for (const IntCase& cr_case : v_ints) {
        SCOPED_TRACE(cr_case.json);
        int64_t v_value = 99;
        EXPECT_EQ(cr_case.outcome, ReadAs(cr_case.json, v_value));
        EXPECT_EQ(cr_case.value, v_value) << "unchanged unless read";
    }

    struct DoubleCase {
        const char* json;
        const char* outcome;
        double value;
    };
    const DoubleCase v_doubles[] = {
        {"0.25", "read", 0.25}, {"-180", "read", -180.0}, {"null", "bad type", 7.5}, {"{}", "bad type", 7.5},
    };
    for (const DoubleCase& cr_case : v_doubles) {
        SCOPED_TRACE(cr_case.json);
        double v_value = 7.5;
        EXPECT_EQ(cr_case.outcome, ReadAs(cr_case.json, v_value));
        EXPECT_DOUBLE_EQ(cr_case.value, v_value);
    }

    bool v_flag = false;
    EXPECT_EQ("read", ReadAs("true", v_flag));
    EXPECT_TRUE(v_flag);
    // Cleared because the read above left it true, which would look the same as a text wrongly
    // converted to true.
    v_flag = false;
    EXPECT_EQ("bad type", ReadAs("\"true\"", v_flag)) << "the text true is no boolean";
    EXPECT_FALSE(v_flag);

    // Starts with a text, so that an empty result proves the reader assigned it.
    FixedString v_text("old");
    EXPECT_EQ("read", ReadAs("\"\"", v_text));
    EXPECT_TRUE(v_text.IsEmpty()) << "an empty string gives an empty text";
    EXPECT_EQ("read", ReadAs("\"token_1\"", v_text));
    EXPECT_STREQ("token_1", v_text.GetString());
    EXPECT_EQ("bad type", ReadAs("5", v_text));
}

TEST(PayloadReaderTest, MissingItemWithParameterErrorStopsTheChain)
{
    FaultReportQueue::ClearForTest();
    testsupport::LogCapture v_log(6);
    const auto p_body = Body("{\"bitrate\":4000}");
    NoEvent v_event(Obj(p_body));
    SetParameterError v_action(v_event);

    bool v_read = true;
    int64_t v_resolution = 5;
    int64_t v_bitrate = 5;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_resolution, Obj(p_body), FixedString("resolution"), METHOD, v_action);
    EXPECT_FALSE(v_read);
    EXPECT_EQ(5, v_resolution);
    EXPECT_EQ(400, v_event.GetStatusCode());
    EXPECT_STREQ("parameterError: resolution", v_event.GetResultCode().GetString());
    EXPECT_STREQ("the index is out of range or the name does not exists.", v_event.GetResultMessage().GetString());
    EXPECT_EQ(1u, FaultReportQueue::GetQueuedCount());
    EXPECT_TRUE(v_log.Contains("[deviceSetting] The specified JSON Item[resolution] does not Exist"));

    // The next read of the chain does nothing, though its item exists.
    v_log.Clear();
    // The flag is still false from the resolution read, so v_bitrate keeps 5 instead of becoming
    // 4000, and the result code still names the first missing item.
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_bitrate, Obj(p_body), FixedString("bitrate"), METHOD, v_action);
    EXPECT_FALSE(v_read);
    EXPECT_EQ(5, v_bitrate);
    EXPECT_STREQ("parameterError: resolution", v_event.GetResultCode().GetString());
    EXPECT_FALSE(v_log.Contains("Parsing")) << "nothing is read or logged";

    // Read independently (flag set again): the present item is read.
    v_read = true;
    // Body, item and action are the same as in the skipped read, so the flag alone made the
    // difference.
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_bitrate, Obj(p_body), FixedString("bitrate"), METHOD, v_action);
    EXPECT_TRUE(v_read);
    EXPECT_EQ(4000, v_bitrate);
    FaultReportQueue::ClearForTest();
}

TEST(PayloadReaderTest, MissingItemWithTheOtherActions)
{
    FaultReportQueue::ClearForTest();
    testsupport::LogCapture v_log(6);
    const auto p_body = Body("{}");
    bool v_read = true;
    bool v_audio = true;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_audio, Obj(p_body), FixedString("audio"), METHOD,
                                          LogDirectMethodParameter());
    EXPECT_FALSE(v_read);
    EXPECT_TRUE(v_audio);
    EXPECT_TRUE(v_log.Contains("parameter audio : the index is out of range or the name does not exists."));

    // Set again because the audio read left it false; otherwise this read would be skipped and
    // never reach its action.
    v_read = true;
    double v_pan = 1.0;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_pan, Obj(p_body), FixedString("pan"), FixedString("ptzSetting"),
                                          NoMissingAction());
    EXPECT_FALSE(v_read);
    // The queue was last emptied at the start of the test, so the zero covers both reads.
    EXPECT_EQ(0u, FaultReportQueue::GetQueuedCount()) << "only the parameter-error action reports";
}
