// test_caminfo.cpp
// The camera information report: its body (member order, preset shapes, protocol and log
// level names, token registries), the choice of the PTZ converters (with a scripted ONVIF
// handler), and the whole report against the fake camera and the fake service over a real
// control channel: the service's reply and the setting request, a silent service, the
// kinds of camera, a channel that is lost during the report, and a camera notification
// that reaches the event callback of the real camera driver.
#include "DURedEzo_CamInfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/CameraTestSupport.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_H264EncTokens.h"
#include "OnvifClient.h"
#include "support/LogCapture.h"
#include "support/LoopbackBlock.h"

using namespace cameratest;
using ONVIFCommunicationLib::EFailure;
using ONVIFCommunicationLib::ESuccess;
using ONVIFCommunicationLib::FloatRangeDt;
using ONVIFCommunicationLib::PtzCapability;
using ONVIFCommunicationLib::PtzRange;

namespace {

// Exercises the report in three stages, from plain text building to a live exchange. The body
// tests compare whole JSON strings built from fixed values. The PTZ tests put a scripted handler
// into an event thread, call the query directly and read the chosen converters back by converting
// a full-scale rate. The remaining tests each run the camera start in a lab of their own and then
// watch what the fake service or the log shows. Events run on the lab's event thread, so these
// tests wait or drain the queue before they read its state.
std::optional<float> F(float v_value)
{
    return v_value;
}

// An axis passed as nullopt stays absent, which is different from 0: the body tests expect 0 to be
// written and an absent axis to be left out.
PresetRate_Tag Preset(const char* cp_token, const char* cp_name, std::optional<float> v_pan, std::optional<float> v_tilt,
                      std::optional<float> v_zoom)
{
    PresetRate_Tag v_preset;
    v_preset.mv_Token = FixedString(cp_token);
    v_preset.mv_Name = FixedString(cp_name);
    v_preset.mv_Position.mv_Pan = v_pan;
    v_preset.mv_Position.mv_Tilt = v_tilt;
    v_preset.mv_Position.mv_Zoom = v_zoom;
    return v_preset;
}

// Both values are optional so that a test can build an entry without a token, which the report
// builder has to refuse.
ONVIFCommunicationLib::VideoEncConfigSummary Summary(std::optional<std::string> v_token, std::optional<std::string> v_encoding)
{
    ONVIFCommunicationLib::VideoEncConfigSummary v_summary;
    v_summary.mv_Token = std::move(v_token);
    v_summary.mv_Encoding = std::move(v_encoding);
    return v_summary;
}

FloatRangeDt Range(float v_min, float v_max)
{
    FloatRangeDt v_range;
    v_range.mv_Min = v_min;
    v_range.mv_Max = v_max;
    return v_range;
}

const std::string GENERIC_PT = ONVIFCommunicationLib::GENERIC_PAN_TILT_SPACE;
const std::string GENERIC_ZOOM = ONVIFCommunicationLib::GENERIC_ZOOM_SPACE;
// A pan/tilt space other than the generic one, used to show that it gives no converter, neither
// alone nor next to the generic space.
const std::string DEGREES_PT = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees";

// What the scripted PTZ handler answers, and how often it was asked.
struct PtzScript {
    // Both results start as success, so a test sets only the query that it wants to fail.
    OnvifResult mv_capability_result = ESuccess;
    std::optional<PtzCapability> mv_capability;
    OnvifResult mv_range_result = ESuccess;
    std::list<PtzRange> mv_ranges;
    // The three counters show which queries were skipped, something the returned report part alone
    // could not prove.
    int mv_range_calls = 0;
    int mv_home_calls = 0;
    int mv_preset_calls = 0;
};

// The event thread owns the stub through a unique pointer while the script stays with the test, so
// the counters can be read while the stub is installed. The script must outlive the stub, which is
// why the tests take the handler out again at the end of each pass.
class PtzStub : public maintest::OnvifHandlerStub
{
public:
    explicit PtzStub(PtzScript* p_script) : mp_script(p_script) {}
    OnvifResult GetPtzCapability(std::optional<PtzCapability>& r_capability) override
    {
        // The output is filled even when the scripted result is a failure, so the code under test
        // has to go by the result and not by the value.
        r_capability = mp_script->mv_capability;
        return mp_script->mv_capability_result;
    }
    OnvifResult PtzGetRange(std::list<PtzRange>& r_ranges) override
    {
        ++mp_script->mv_range_calls;
        r_ranges = mp_script->mv_ranges;
        return mp_script->mv_range_result;
    }
    OnvifResult PtzGetHomePositionCapability(ONVIFCommunicationLib::PtzNodeDt& r_node) override
    {
        ++mp_script->mv_home_calls;
        // True and 5 differ from what the tests expect when this query is skipped (false and 0),
        // so the report part shows whether the answer was used.
        r_node.mv_HomeSupported = true;
        r_node.mv_MaximumNumberOfPresets = 5;
        return ESuccess;
    }
    OnvifResult PtzGetPresets(std::list<ONVIFCommunicationLib::PtzPreset>& r_presets) override
    {
        ++mp_script->mv_preset_calls;
        ONVIFCommunicationLib::PtzPosition v_position;
        v_position.mv_PanTiltX = 0.0F;
        v_position.mv_PanTiltY = 0.0F;
        v_position.mv_ZoomX = 0.0F;
        // Exactly one preset is added, so a list size of 1 or 0 tells whether the presets were
        // asked for.
        r_presets.push_back({std::string("door"), std::string("1"), v_position});
        return ESuccess;
    }
    // This text is expected in square brackets at the end of the log line for a failed query, but
    // not in the exception's message.
    void GetLastErrMsg(std::string& r_message) override { r_message = "ptz says no"; }

private:
    PtzScript* mp_script; // borrowed
};

// Records the last value passed to SetPtzControl. The three states matter: 0 means that the driver
// was told there is no control, -1 that it was not told at all.
class PtzDriver : public camdrivertest::NullCamDriver
{
public:
    void SetPtzControl(bool v_on) override { mv_ptz_control = v_on ? 1 : 0; }
    int mv_ptz_control = -1; // -1: never set
};

// The device position of the rate (1, 1, 1) through the held PTZ object: the maxima of
// the ranges the converters were built from (absent where no converter is).
ONVIFCommunicationLib::PtzPosition MaximaOf(MainEventThread& r_thread)
{
    PtzRatePosition v_rate;
    // A rate of 1 lands on the upper end of a range: with pan -2 to 2, tilt -3 to 3 and zoom 0 to
    // 4 the result is (2, 3, 4).
    v_rate.mv_Pan = 1.0F;
    v_rate.mv_Tilt = 1.0F;
    v_rate.mv_Zoom = 1.0F;
    ONVIFCommunicationLib::PtzPosition v_device;
    r_thread.GetPtz()->ConvertToDevice(v_device, v_rate);
    return v_device;
}

// The direct method "reply" to "reportDevice", as the fake service's "send" takes it.
std::string ReplyCommand()
{
    return "send " + servercommtest::MethodMessageHex("{\"method\":\"reply\",\"cause_method\":\"reportDevice\"}");
}

// Waits until every event queued before this call has run.
void DrainEvents(MainEventThread& r_thread)
{
    // The function is empty because only its place in the queue counts: it is posted last, so its
    // completion means that the earlier events are done.
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread&) {});
    r_thread.EnqueueRequest(p_event);
    // A timeout marks the test as failed but does not end it, so the checks after the call still
    // run.
    EXPECT_TRUE(p_event->WaitProcDoneFor(30000));
}

// Takes every queued fault: "code|message" each.
std::vector<std::string> TakeFaults()
{
    std::vector<std::string> v_out;
    ErrorInfo v_fault;
    // Each fault is copied out before it is removed, and the loop ends when nothing is left to
    // peek at. Calling this and ignoring the result therefore clears the faults of an earlier
    // phase.
    while (FaultReportQueue::PeekOldest(v_fault)) {
        v_out.push_back(std::string((*v_fault.mp_items)[FixedString("code")].GetString()) + "|" +
                        (*v_fault.mp_items)[FixedString("message")].GetString());
        FaultReportQueue::RemoveOldest();
    }
    return v_out;
}

} // namespace

// An axis is written only when it has a value, and the position object disappears when no axis has
// one. Pan -1 with tilt 0 and no zoom gives {"x":-1,"y":0}, while a preset without values has no
// "position" member.
TEST(CamInfoBodyTest, PresetShapes)
{
    struct Case {
        const char* why;
        PresetRate_Tag preset;
        const char* json;
    };
    // The last row fixes the number format: 0.3 held as a float and widened to double prints as
    // 0.30000001192092896, while 0.5 and -0.25 are exact in binary and print short. It also
    // expects the slash in the name to be escaped.
    const Case v_cases[] = {
        {"all three values", Preset("1", "door", F(0.5F), F(-0.25F), F(1.0F)),
         "{\"onvif_preset_token\":\"1\",\"name\":\"door\",\"position\":{\"x\":0.5,\"y\":-0.25,\"zoom\":1}}"},
        {"pan and tilt only", Preset("2", "gate", F(-1.0F), F(0.0F), std::nullopt),
         "{\"onvif_preset_token\":\"2\",\"name\":\"gate\",\"position\":{\"x\":-1,\"y\":0}}"},
        {"zoom only", Preset("3", "far", std::nullopt, std::nullopt, F(0.0F)),
         "{\"onvif_preset_token\":\"3\",\"name\":\"far\",\"position\":{\"zoom\":0}}"},
        {"no position value", Preset("4", "", std::nullopt, std::nullopt, std::nullopt),
         "{\"onvif_preset_token\":\"4\",\"name\":\"\"}"},
        {"single precision", Preset("5", "x/y", F(0.3F), std::nullopt, std::nullopt),
         "{\"onvif_preset_token\":\"5\",\"name\":\"x\\/y\",\"position\":{\"x\":0.30000001192092896}}"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_STREQ(cr_case.json, PresetObject(cr_case.preset)->GetJSONExp().GetString());
    }
}

TEST(CamInfoBodyTest, ProtocolAndLogLevelNames)
{
    // The match is exact and case-sensitive: only the lower-case "https" gives HTTPS. "HTTPS"
    // itself, "https " with a trailing space and the empty text all give HTTP.
    const std::pair<const char*, const char*> v_protocols[] = {
        {"https", "HTTPS"}, {"HTTPS", "HTTP"}, {"Https", "HTTP"}, {"http", "HTTP"}, {"https ", "HTTP"}, {"", "HTTP"}};
    for (const auto& cr_case : v_protocols) {
        EXPECT_STREQ(cr_case.second, ReportedProtocol(FixedString(cr_case.first))) << "'" << cr_case.first << "'";
    }
    // Levels 1 to 6 each have a name. Values outside that range, here 0 and 8888, fall back to
    // ERROR, the name of level 2.
    const std::pair<uint32_t, const char*> v_levels[] = {{0, "ERROR"}, {1, "FATAL"}, {2, "ERROR"}, {3, "WARNING"},
                                                         {4, "INFO"},  {5, "DEBUG"}, {6, "TRACE"}, {8888, "ERROR"}};
    for (const auto& cr_case : v_levels) {
        EXPECT_STREQ(cr_case.second, LogLevelName(cr_case.first)) << cr_case.first;
    }
}

// Compares the whole text, so a change in member order fails as surely as a wrong value. Building
// the body also records the reported tokens in the two encoder registries, which the checks after
// the comparison rely on.
TEST(CamInfoBodyTest, ReportBodyMembersInOrderAndTokenRegistries)
{
    CamInfoIdentity v_identity;
    v_identity.mv_app_version = FixedString("2.1.0");
    v_identity.mv_protocol = FixedString("https");
    v_identity.mv_ip_address = FixedString("192.168.10.3");
    v_identity.mv_port = 8443;
    v_identity.mv_mac = FixedString("00-11-AA-BB-CC-DD");
    v_identity.mv_firmware = FixedString("10.12");
    v_identity.mv_company = FixedString("AXIS");
    v_identity.mv_number = FixedString("Q6075-E");
    CamInfoPtz v_ptz;
    v_ptz.mv_ptz_control = true;
    v_ptz.mv_home_control = true;
    v_ptz.mv_preset_max = 100;
    v_ptz.mv_presets = {Preset("1", "door", F(0.5F), F(0.5F), std::nullopt)};
    CamInfoEncoders v_encoders;
    // "tok-both-body" stands in both lists to show that one token may be known for both encodings.
    // The tokens here differ from those of the fake camera, so the later checks on that camera's
    // tokens cannot pass because of this test.
    v_encoders.mv_h264 = {Summary("tok-h264-body", "H264"), Summary("tok-both-body", "H264")};
    v_encoders.mv_jpeg = {Summary("tok-jpeg-body", "JPEG"), Summary("tok-both-body", "JPEG")};
    // The H264 entries come before the JPEG ones, each in list order, and the shared token is
    // listed twice. "click_centering" has no input of its own: it is true here with PTZ control
    // and false in the zoom-only case further down, where control is false.
    EXPECT_STREQ("{\"method\":\"reportDevice\",\"camera_info\":{\"application_version\":\"2.1.0\",\"protocol\":\"HTTPS\","
                 "\"local_ip_address\":\"192.168.10.3\",\"port_number\":8443,\"mac_address\":\"00-11-AA-BB-CC-DD\","
                 "\"firmware_version\":\"10.12\",\"device_company\":\"AXIS\",\"device_number\":\"Q6075-E\","
                 "\"ptz_control\":true,\"home_control\":true,\"presets\":[{\"onvif_preset_token\":\"1\",\"name\":\"door\","
                 "\"position\":{\"x\":0.5,\"y\":0.5}}],\"preset_max\":100,\"audio_available\":false,\"log_level\":\"DEBUG\","
                 "\"click_centering\":true},\"onvif_video_token_list\":[{\"token\":\"tok-h264-body\",\"encoding\":\"H264\"},"
                 "{\"token\":\"tok-both-body\",\"encoding\":\"H264\"},{\"token\":\"tok-jpeg-body\",\"encoding\":\"JPEG\"},"
                 "{\"token\":\"tok-both-body\",\"encoding\":\"JPEG\"}]}",
                 BuildReportDeviceBody(v_identity, v_ptz, false, "DEBUG", v_encoders).GetString());
    EXPECT_TRUE(KnownH264EncTokens.Contains(FixedString("tok-both-body")));
    EXPECT_TRUE(KnownJpegEncTokens.Contains(FixedString("tok-both-body")));
    // The negative checks show that the registries are kept apart: a token listed for one encoding
    // does not become known for the other.
    EXPECT_FALSE(KnownH264EncTokens.Contains(FixedString("tok-jpeg-body")));
    EXPECT_FALSE(KnownJpegEncTokens.Contains(FixedString("tok-h264-body")));

    // An entry without token cannot be reported.
    v_encoders.mv_jpeg.push_back(Summary(std::nullopt, "JPEG"));
    // The exception type is that of std::optional::value() on an empty optional, so the missing
    // token stops the report instead of going out as an empty text.
    EXPECT_THROW(BuildReportDeviceBody(v_identity, v_ptz, false, "DEBUG", v_encoders), std::bad_optional_access);

    // The placeholder: the stored MAC, dummy identity, no PTZ members.
    EXPECT_STREQ("{\"method\":\"reportDevice\",\"camera_info\":{\"application_version\":\"2.1.0\",\"protocol\":\"HTTPS\","
                 "\"local_ip_address\":\"192.168.10.3\",\"port_number\":8443,\"mac_address\":\"\","
                 "\"firmware_version\":\"0.00\",\"device_company\":\"Dummy\",\"device_number\":\"WV-S0000\","
                 "\"ptz_control\":false,\"home_control\":false,\"audio_available\":false,\"log_level\":\"INFO\"},"
                 "\"onvif_video_token_list\":[]}",
                 BuildPlaceholderReportBody(v_identity, FixedString()).GetString());
}

// Which converters a capability and its range records give, which ranges they use, and
// what is asked of the camera afterwards.
TEST(CamInfoPtzTest, ConverterChoices)
{
    // nullopt stands for a camera that names no space at all for that kind of movement, as opposed
    // to a list that holds other spaces.
    const auto Cap = [](std::optional<std::vector<std::string>> v_pt, std::optional<std::vector<std::string>> v_zoom) {
        PtzCapability v_capability;
        v_capability.mv_AbsolutePanTiltPositionSpace = std::move(v_pt);
        v_capability.mv_AbsoluteZoomPositionSpace = std::move(v_zoom);
        return std::optional<PtzCapability>(v_capability);
    };
    // The base record: both generic spaces and full ranges, but no limits. The next two records
    // are copies of it, so limits and ranges compete in them.
    PtzRange v_full;
    v_full.mv_PanTiltSpace = GENERIC_PT;
    v_full.mv_ZoomSpace = GENERIC_ZOOM;
    v_full.mv_PanRange = Range(-2, 2);
    v_full.mv_TiltRange = Range(-3, 3);
    v_full.mv_ZoomRange = Range(0, 4);
    // Limits win over ranges when they are complete: the expected maxima are 1, 0.5 and 2 instead
    // of 2, 3 and 4.
    PtzRange v_limited = v_full;
    v_limited.mv_PanLimit = Range(-1, 1);
    v_limited.mv_TiltLimit = Range(-0.5F, 0.5F);
    v_limited.mv_ZoomLimit = Range(0, 2);
    // Pan and tilt limits count only as a pair. With the tilt limit missing, both axes fall back
    // to their ranges (2 and 3), while the zoom limit is judged by itself and still gives 2.
    PtzRange v_pan_limit_only = v_full;
    v_pan_limit_only.mv_PanLimit = Range(-1, 1);
    v_pan_limit_only.mv_ZoomLimit = Range(0, 2);
    PtzRange v_zoom_only;
    v_zoom_only.mv_ZoomSpace = GENERIC_ZOOM;
    v_zoom_only.mv_ZoomRange = Range(0, 4);
    // Has a pan range but no tilt range. Half a pair gives no pan/tilt converter, so this record
    // leads to no control.
    PtzRange v_no_tilt;
    v_no_tilt.mv_PanTiltSpace = GENERIC_PT;
    v_no_tilt.mv_PanRange = Range(-2, 2);

    struct Case {
        const char* why;
        std::optional<PtzCapability> capability;
        std::list<PtzRange> ranges;
        bool ptz_control;
        std::optional<float> pan_max, tilt_max, zoom_max;
        // 0 where the capability offers no generic space at all: the camera is then not even asked
        // for its ranges.
        int range_calls;
        bool asked_home_and_presets;
    };
    // A record must cover every space in use, and records are not combined: v_no_tilt lacks zoom
    // and v_zoom_only lacks pan/tilt, so together they give nothing. In the first-match row
    // v_zoom_only is passed over and v_full beats the later v_limited, hence 2, 3, 4. With two
    // pan/tilt spaces that converter is given up, so v_zoom_only is enough and zoom still reaches
    // 4. Home and presets are asked for as soon as one converter exists, even zoom alone.
    const Case v_cases[] = {
        {"limits of both axes", Cap({{GENERIC_PT}}, {{GENERIC_ZOOM}}), {v_limited}, true, F(1), F(0.5F), F(2), 1, true},
        {"ranges only", Cap({{GENERIC_PT}}, {{GENERIC_ZOOM}}), {v_full}, true, F(2), F(3), F(4), 1, true},
        {"a pan limit without a tilt limit", Cap({{GENERIC_PT}}, {{GENERIC_ZOOM}}), {v_pan_limit_only}, true, F(2), F(3),
         F(2), 1, true},
        {"the first matching record", Cap({{GENERIC_PT}}, {{GENERIC_ZOOM}}), {v_zoom_only, v_full, v_limited}, true, F(2),
         F(3), F(4), 1, true},
        {"two pan/tilt spaces", Cap({{GENERIC_PT, DEGREES_PT}}, {{GENERIC_ZOOM}}), {v_zoom_only}, false, std::nullopt,
         std::nullopt, F(4), 1, true},
        {"zoom only", Cap(std::nullopt, {{GENERIC_ZOOM}}), {v_zoom_only}, false, std::nullopt, std::nullopt, F(4), 1, true},
        {"another pan/tilt space only", Cap({{DEGREES_PT}}, std::nullopt), {v_full}, false, std::nullopt, std::nullopt,
         std::nullopt, 0, false},
        {"no record matches", Cap({{GENERIC_PT}}, {{GENERIC_ZOOM}}), {v_no_tilt, v_zoom_only}, false, std::nullopt,
         std::nullopt, std::nullopt, 1, false},
        {"a record without tilt range", Cap({{GENERIC_PT}}, std::nullopt), {v_no_tilt}, false, std::nullopt, std::nullopt,
         std::nullopt, 1, false},
        {"no PTZ", std::nullopt, {v_full}, false, std::nullopt, std::nullopt, std::nullopt, 0, false},
    };
    // One event thread serves all rows, so each query has to replace the PTZ object of the row
    // before. A converter left over would show up as a maximum where none is expected.
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        PtzScript v_script;
        v_script.mv_capability = cr_case.capability;
        v_script.mv_ranges = cr_case.ranges;
        r_thread.SetOnvifInst(std::make_unique<PtzStub>(&v_script));
        PtzDriver v_driver;
        const CamInfoPtz v_part = QueryCamInfoPtz(r_thread, *r_thread.GetOnvifInst(), v_driver);
        EXPECT_EQ(cr_case.ptz_control, v_part.mv_ptz_control);
        // Without control the expected value is 0 and not -1: the driver has to be told about the
        // missing control explicitly.
        EXPECT_EQ(cr_case.ptz_control ? 1 : 0, v_driver.mv_ptz_control);
        const ONVIFCommunicationLib::PtzPosition v_maxima = MaximaOf(r_thread);
        // Both sides are optionals, so an axis without a converter must be absent. A value of 0
        // would not pass.
        EXPECT_EQ(cr_case.pan_max, v_maxima.mv_PanTiltX);
        EXPECT_EQ(cr_case.tilt_max, v_maxima.mv_PanTiltY);
        EXPECT_EQ(cr_case.zoom_max, v_maxima.mv_ZoomX);
        EXPECT_EQ(cr_case.range_calls, v_script.mv_range_calls);
        EXPECT_EQ(cr_case.asked_home_and_presets ? 1 : 0, v_script.mv_home_calls);
        EXPECT_EQ(cr_case.asked_home_and_presets ? 1 : 0, v_script.mv_preset_calls);
        EXPECT_EQ(cr_case.asked_home_and_presets, v_part.mv_home_control);
        EXPECT_EQ(cr_case.asked_home_and_presets ? 5 : 0, v_part.mv_preset_max);
        EXPECT_EQ(cr_case.asked_home_and_presets ? 1U : 0U, v_part.mv_presets.size());
        // Releases the stub while v_script, which it points to, still exists; the script ends with
        // this loop pass.
        r_thread.SetOnvifInst(nullptr);
    }
}

// A failed capability or range query ends the report before the PTZ object is replaced.
TEST(CamInfoPtzTest, FailedQueriesKeepThePreviousPtzObject)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    testsupport::LogCapture v_log(6);
    for (const bool v_range_fails : {false, true}) {
        SCOPED_TRACE(v_range_fails ? "range query" : "capability query");
        PtzScript v_script;
        // The generic pan/tilt space makes the capability usable. Without it the range query would
        // be skipped and its failure could not be tested.
        v_script.mv_capability = PtzCapability{std::vector<std::string>{GENERIC_PT}, std::nullopt};
        (v_range_fails ? v_script.mv_range_result : v_script.mv_capability_result) = EFailure;
        r_thread.SetOnvifInst(std::make_unique<PtzStub>(&v_script));
        // Installs an object without converters, so that there is something whose replacement
        // would be noticed.
        r_thread.CreatePTZ(nullptr, nullptr);
        // Holding a reference keeps the old object alive, so a new one cannot take its address and
        // make the comparison below pass by chance.
        const std::shared_ptr<PTZ> p_before = r_thread.GetPtz();
        PtzDriver v_driver;
        try {
            QueryCamInfoPtz(r_thread, *r_thread.GetOnvifInst(), v_driver);
            // Reached only when the query returns normally. It records a failure without throwing,
            // so the handler below is not entered.
            ADD_FAILURE() << "no exception";
        } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
            // The exception names only the failed call; the camera's own error text is looked for
            // in the log further down.
            EXPECT_STREQ(v_range_fails ? "[ONVIF Check Failed] IOnvifHandler::PtzGetRange() has failed."
                                       : "[ONVIF Check Failed] IOnvifHandler::GetPtzCapability() has failed.",
                         cr_e.what());
        }
        EXPECT_EQ(p_before, r_thread.GetPtz());
        // Still -1, so the failure ended the query before the driver was told anything about
        // control.
        EXPECT_EQ(-1, v_driver.mv_ptz_control);
        EXPECT_TRUE(v_log.Contains(v_range_fails ? "IOnvifHandler::PtzGetRange() has failed[ptz says no]."
                                                 : "IOnvifHandler::GetPtzCapability() has failed[ptz says no]."));
        // Removes the PTZ object as well, so that the second pass starts without the one made
        // here.
        r_thread.SetPtz(nullptr);
        r_thread.SetOnvifInst(nullptr);
    }
}

// Camera start and report against the fake camera: every member of "reportDevice" in
// order, then "requestSetting" within a second of the service's reply.
TEST(CamInfoTest, ReportOfTheFakeCameraAndTheSettingRequestAfterTheReply)
{
    CameraLab v_lab(testsupport::LoopbackAddress(1));
    ASSERT_TRUE(v_lab.Start());
    // The address is given in lower case with colons, and the report must show it in upper case
    // with dashes: 00:11:aa:bb:cc:dd becomes 00-11-AA-BB-CC-DD. It is patched before the camera
    // start.
    v_lab.mv_camera.Patch("{\"interfaces\":[{\"token\":\"eth0\",\"name\":\"eth0\",\"hw\":\"00:11:aa:bb:cc:dd\"}]}");
    ASSERT_TRUE(RunCamStart(v_lab.Thread()));
    v_lab.PostReport();
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportDevice\""));
    // The port is put in at run time because it comes from the running fake camera. The preset's
    // zoom of 0.3 appears in its widened single-precision form, as in the preset test above.
    const std::string v_expected =
        "{\"method\":\"reportDevice\",\"camera_info\":{\"application_version\":\"2.1.0-ze12\",\"protocol\":\"HTTP\","
        "\"local_ip_address\":\"192.168.10.3\",\"port_number\":" +
        std::to_string(v_lab.mv_camera.Port()) +
        ",\"mac_address\":\"00-11-AA-BB-CC-DD\",\"firmware_version\":\"10.12.114\",\"device_company\":\"AXIS\","
        "\"device_number\":\"Q6075-E\",\"ptz_control\":true,\"home_control\":true,\"presets\":[{\"onvif_preset_token\":"
        "\"1\",\"name\":\"door\",\"position\":{\"x\":0.5,\"y\":-0.25,\"zoom\":0.30000001192092896}}],\"preset_max\":100,"
        "\"audio_available\":true,\"log_level\":\"TRACE\",\"click_centering\":true},\"onvif_video_token_list\":["
        "{\"token\":\"venc-h264\",\"encoding\":\"H264\"},{\"token\":\"venc-h264-2\",\"encoding\":\"H264\"},"
        "{\"token\":\"venc-jpeg\",\"encoding\":\"JPEG\"}]}";
    // Comparing the whole list, not just one entry, also proves that the report was sent exactly
    // once.
    EXPECT_EQ(std::vector<std::string>{v_expected}, v_lab.Bodies("\"method\":\"reportDevice\""));
    EXPECT_TRUE(v_lab.Bodies("requestSetting").empty()) << "no setting request before the reply";

    // Taken before the reply command is issued, so the time for that command counts towards the
    // one-second bound.
    const auto v_replied = std::chrono::steady_clock::now();
    ASSERT_EQ("OK", v_lab.ServiceCommand(ReplyCommand()));
    // The wait allows 5 seconds although the bound is 1, so a request that is merely late fails
    // the time check below instead of looking like a missing one.
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"requestSetting\"", 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - v_replied, std::chrono::milliseconds(1000));
    EXPECT_EQ(std::vector<std::string>{"{\"method\":\"requestSetting\"}"}, v_lab.Bodies("requestSetting"));
    // The service can see the request before the event that sent it has finished, so the flags are
    // read only after the queue has drained.
    DrainEvents(v_lab.Thread());
    EXPECT_TRUE(v_lab.Thread().IsSettingRequested());
    EXPECT_TRUE(v_lab.Thread().IsWaitingDeviceSetting());
    EXPECT_EQ(60, v_lab.Thread().GetDeviceSettingWaitLimit());
    EXPECT_TRUE(KnownH264EncTokens.Contains(FixedString("venc-h264-2")));
    EXPECT_TRUE(KnownJpegEncTokens.Contains(FixedString("venc-jpeg")));
    EXPECT_TRUE(v_lab.Thread().GetPtz()->PTZRangeExists());
    v_lab.mv_camera.ExpectNoInvalidRequests();
}

TEST(CamInfoTest, SilentServiceMeansNoSettingRequestAndOneFault)
{
    CameraLab v_lab(testsupport::LoopbackAddress(2));
    DriverStartConfig v_config;
    // 4 polls of 250 ms make the report give up after about 1 second, which keeps the timeout
    // within a short test.
    v_config.report_reply_poll_ms = 250;
    v_config.report_reply_polls = 4;
    SetDriverStartConfig(v_config);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    ASSERT_TRUE(RunCamStart(v_lab.Thread()));
    // Throws away faults from the camera start, so that the comparison at the end sees only what
    // the report caused.
    TakeFaults();
    v_lab.PostReport();
    ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportDevice\""));
    DrainEvents(v_lab.Thread());
    // The report has given up by now. The extra half second leaves room for a wrong setting
    // request or a repeated report to arrive before both are ruled out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(v_lab.Bodies("requestSetting").empty());
    EXPECT_EQ(1U, v_lab.Bodies("reportDevice").size()) << "a silent service is not a lost connection";
    // Each layer wraps the message of the one below in parentheses, with the unanswered report
    // innermost. The text is compared character by character, its spelling included.
    const char* cp_text = "An error occurred in processing an Application Event(Kind: 3). (Server Comm Error. ([Camera "
                          "Information] Unexpexted Error. (Server Comm Error. (Server did not received reportDevice.))))";
    EXPECT_EQ(std::vector<std::string>{std::string("errorSoftException|") + cp_text}, TakeFaults());
    EXPECT_TRUE(v_log.Contains("Device Setting Report Timeout."));
    EXPECT_FALSE(v_lab.Thread().IsWaitingDeviceSetting());
}

// The kinds of camera as the report gives them (the service replies at once).
TEST(CamInfoTest, KindsOfCamera)
{
    struct Case {
        const char* why;
        const char* scenario;
        // Pieces that must occur in the report. A piece that spans several members also fixes
        // their order and that nothing stands between them.
        std::vector<const char*> parts;
    };
    // The first camera offers no PTZ service, so presets are empty and the maximum is 0. The
    // second has only a zoom space: control is false, yet home and presets are reported, and the
    // preset keeps just its zoom value. The third takes its maximum of 8 from the PTZ node
    // although the preset list is empty, and its only audio encoder, G711, is reported as no
    // available audio.
    const Case v_cases[] = {
        {"without PTZ", "{\"services\":[\"device\",\"media\",\"events\"]}",
         {"\"ptz_control\":false,\"home_control\":false,\"presets\":[],\"preset_max\":0", "\"click_centering\":false"}},
        {"zoom only",
         "{\"ptz_configurations\":[{\"token\":\"ptz-1\",\"name\":\"ptz\",\"node\":\"node-1\",\"zoom_space\":"
         "\"http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace\",\"zoom_limits\":[0,1]}]}",
         {"\"ptz_control\":false,\"home_control\":true,\"presets\":[{\"onvif_preset_token\":\"1\",\"name\":\"door\","
          "\"position\":{\"zoom\":0.30000001192092896}}],\"preset_max\":100",
          "\"click_centering\":false"}},
        {"PTZ without presets, no audio",
         "{\"presets\":[],\"ptz_node\":{\"token\":\"node-1\",\"fixed_home\":false,\"home\":false,\"max_presets\":8},"
         "\"audio_encoders\":[{\"token\":\"aenc-g711\",\"name\":\"g711\",\"encoding\":\"G711\",\"bitrate\":64,"
         "\"samplerate\":8}]}",
         {"\"ptz_control\":true,\"home_control\":false,\"presets\":[],\"preset_max\":8,\"audio_available\":false",
          "\"click_centering\":true"}},
    };
    // Gives the labs the numbers 10, 11 and 12, which no other test in this file uses.
    uint32_t v_host = 10;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        CameraLab v_lab(testsupport::LoopbackAddress(v_host++));
        // The scenario is set before the lab starts, so the camera start already meets the kind of
        // camera under test.
        v_lab.mv_camera.Scenario(cr_case.scenario);
        ASSERT_TRUE(v_lab.Start({"--reply-device"}));
        ASSERT_TRUE(RunCamStart(v_lab.Thread()));
        v_lab.PostReport();
        // The setting request follows the service's reply to the report, so once it arrives the
        // report is there to be read.
        ASSERT_TRUE(v_lab.WaitBody("\"method\":\"requestSetting\""));
        const std::vector<std::string> v_reports = v_lab.Bodies("\"method\":\"reportDevice\"");
        // Ends the test when the count is wrong, because the loop below reads the first entry.
        ASSERT_EQ(1U, v_reports.size());
        for (const char* cp_part : cr_case.parts) {
            EXPECT_NE(std::string::npos, v_reports[0].find(cp_part)) << cp_part << "\n" << v_reports[0];
        }
        v_lab.mv_camera.ExpectNoInvalidRequests();
    }
}

// The channel is lost during the report: the camera is still asked for its setting once
// the channel is back.
TEST(CamInfoTest, ChannelLostDuringTheReportStillEndsInASettingRequest)
{
    // The two passes lose the channel at different points: first before the report can be sent at
    // all, then after the service has received it but before any reply.
    for (const bool v_after_send : {false, true}) {
        SCOPED_TRACE(v_after_send ? "dropped before the reply came" : "down when reportDevice is sent");
        CameraLab v_lab(testsupport::LoopbackAddress(v_after_send ? 21 : 20));
        DriverStartConfig v_config;
        v_config.report_reply_poll_ms = 250;
        // 12 polls of 250 ms, about 3 seconds, so in the second pass the drop comes while the
        // report is still waiting for its reply.
        v_config.report_reply_polls = 12;
        SetDriverStartConfig(v_config);
        ASSERT_TRUE(v_lab.Start());
        testsupport::LogCapture v_log(6);
        ASSERT_TRUE(RunCamStart(v_lab.Thread()));
        if (!v_after_send) {
            ASSERT_EQ("OK", v_lab.ServiceCommand("down"));
            v_lab.PostReport();
            // No body can arrive while the service is down, so the log line is the sign that
            // sending has failed. Bringing the service up earlier could let the first attempt
            // through and leave the recovery untested.
            ASSERT_TRUE(maineventtest::WaitUntil(
                [&] { return v_log.Contains("The camera information did not reach the service"); }, 15000));
            EXPECT_TRUE(v_lab.Bodies("reportDevice").empty());
            ASSERT_EQ("OK", v_lab.ServiceCommand("up"));
        } else {
            v_lab.PostReport();
            ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportDevice\""));
            // Sent only after the report has arrived, so the loss falls between the report and its
            // reply.
            ASSERT_EQ("OK", v_lab.ServiceCommand("drop"));
        }
        // Replies are switched on only after the loss, so up to this point no report has been
        // answered in either pass.
        ASSERT_EQ("OK", v_lab.ServiceCommand("reply_device on"));
        // The long limit leaves time for the channel to come back. On failure the related log
        // lines and the service's events are printed, since a missing request alone would not tell
        // which step stopped.
        EXPECT_TRUE(v_lab.WaitBody("\"method\":\"requestSetting\"", 20000))
            << ::testing::PrintToString(v_log.Matching("camera information")) << "\n"
            << ::testing::PrintToString(v_log.Matching("AplEvent_ReqSendCamInfo")) << "\n"
            << ::testing::PrintToString(v_log.Matching("conn state")) << "\n"
            << ::testing::PrintToString(v_lab.mv_service.mv_peer.Events());
        // Checked in both passes: when the service was down at first, this shows that a report did
        // get through after the channel returned.
        EXPECT_FALSE(v_lab.Bodies("\"method\":\"reportDevice\"").empty());
        DrainEvents(v_lab.Thread());
        EXPECT_TRUE(v_lab.Thread().IsWaitingDeviceSetting());
    }
}

// A notification of the camera reaches the event callback that the camera start
// registered with the real camera driver: the client subscribes with the listener's
// address, the camera posts its Notify there, and the notification parses to its topic.
TEST(CamInfoTest, CameraNotificationReachesTheEventCallback)
{
    CameraLab v_lab(testsupport::LoopbackAddress(30));
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    ASSERT_TRUE(RunCamStart(v_lab.Thread()));
    const std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler> p_handler = v_lab.Thread().GetOnvifInst();
    // Shared with the event function by value: if the wait below times out, the test returns while
    // the function may still run, and a reference to a local would then dangle. The start value
    // -99 marks a subscription that has not finished.
    auto p_subscribed = std::make_shared<std::atomic<int>>(-99);
    // The subscription runs as an event on the event thread, and its result comes back through the
    // shared atomic.
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(
        [p_subscribed](MainEventThread& r_mother) { p_subscribed->store(r_mother.GetOnvifInst()->EventSubscribe(1)); });
    v_lab.Thread().EnqueueRequest(p_event);
    ASSERT_TRUE(p_event->WaitProcDoneFor(30000));
    ASSERT_EQ(ESuccess, p_subscribed->load());
    // Only the start of the address is compared, host and port, so the path that follows is left
    // open here.
    const std::string v_consumer = "http://127.0.0.1:" + std::to_string(v_lab.mv_alarm_port);
    EXPECT_NE(std::string::npos, v_lab.mv_camera.Requests().find(v_consumer)) << "the Subscribe names the listener";

    // 200 is the listener's HTTP answer to the camera. It does not show that the callback ran,
    // which is why the log is awaited next.
    EXPECT_EQ(200, v_lab.mv_camera.Notify("{\"topic\":\"tns1:VideoSource/tnsaxis:LiveStreamAccessed\","
                                          "\"data\":[[\"accessed\",\"1\"]]}"));
    ASSERT_TRUE(maineventtest::WaitUntil([&] { return v_log.Contains("[Enter] MainEventThread::onEventNotification()"); }));
    const std::vector<std::string> v_lines = v_log.Matching("[Enter] MainEventThread::onEventNotification()");
    // Exactly one line: the single Notify must not lead to a second callback. The check also
    // protects the access to the first entry below.
    ASSERT_EQ(1U, v_lines.size());
    EXPECT_NE(std::string::npos, v_lines[0].find("[DEBUG]")) << "logged at level 5: " << v_lines[0];
    // Read only after the callback was logged, so the driver already holds the notification that
    // the camera posted.
    const std::string v_xml = v_lab.Thread().GetTelkCamDriver()->GetEventXml();
    ONVIFCommunicationLib::EventMessage v_message;
    ASSERT_EQ(1, p_handler->ParseNotifyData(v_xml, v_message)) << v_xml;
    // Topic and data must come back exactly as they were handed to the fake camera, which covers
    // the whole way through the listener, the driver and the parser.
    EXPECT_EQ("tns1:VideoSource/tnsaxis:LiveStreamAccessed", v_message.mv_Topic);
    EXPECT_EQ((ONVIFCommunicationLib::NameValueList{{"accessed", "1"}}), v_message.mv_Data);
    v_lab.mv_camera.ExpectNoInvalidRequests();
}
