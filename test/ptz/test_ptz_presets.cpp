// test_ptz_presets.cpp
// The preset methods through the whole client against the fake camera's PTZ head: a new
// preset and an overwritten one, each followed by the preset report before the "OK";
// the refusals of a save and a delete; a delete and its empty list.
#include "DURedEzo_PtzProcedures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ptz/PtzLab.h"

using namespace ptztest;

namespace {

const char* const LOOKUP_TEXT = "the index is out of range or the name does not exists.";
const char* const DOOR = "{\"onvif_preset_token\":\"1\",\"name\":\"door\",\"position\":{\"x\":0.5,\"y\":-0.5,\"zoom\":0.75}}";

// Index of the first report body that starts with cr_start; the number of bodies when none.
size_t IndexOf(const std::vector<std::string>& cr_bodies, const std::string& cr_start)
{
    const auto v_it = std::find_if(cr_bodies.begin(), cr_bodies.end(),
                                   [&](const std::string& cr_body) { return cr_body.rfind(cr_start, 0) == 0; });
    return static_cast<size_t>(v_it - cr_bodies.begin());
}

std::string ResultStart(const std::string& cr_job, const std::string& cr_method, const char* cp_result)
{
    return "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\",\"cause_method\":\"" + cr_method +
           "\",\"result\":\"" + cp_result + "\"";
}

// The service saw "RECEIVED", then exactly cr_report as the only preset report since
// v_first, then "OK".
void ExpectReportBetweenReceivedAndOk(const PtzLab& cr_lab, size_t v_first, const std::string& cr_method,
                                      const std::string& cr_report)
{
    const std::vector<std::string> v_all = cr_lab.Bodies();
    const std::vector<std::string> v_bodies(v_all.begin() + static_cast<std::ptrdiff_t>(std::min(v_first, v_all.size())),
                                            v_all.end());
    const size_t v_received = IndexOf(v_bodies, ResultStart(cr_lab.LastJob(), cr_method, "RECEIVED"));
    const size_t v_report = IndexOf(v_bodies, "{\"method\":\"reportPtzPresets\"");
    const size_t v_ok = IndexOf(v_bodies, ResultStart(cr_lab.LastJob(), cr_method, "OK"));
    ASSERT_LT(v_report, v_bodies.size()) << ::testing::PrintToString(v_bodies);
    EXPECT_EQ(cr_report, v_bodies[v_report]);
    EXPECT_LT(v_received, v_report);
    EXPECT_LT(v_report, v_ok) << "the list reaches the service before the OK";
    EXPECT_EQ(v_ok + 1, v_bodies.size());
}

} // namespace

// A save with an empty token asks the camera for a new preset (SetPreset without a
// token); the service then receives the list holding it, and only then "OK".
TEST(PtzPresetTest, NewPresetIsReportedBeforeTheOk)
{
    PtzLab v_lab(1);
    ASSERT_TRUE(v_lab.Start());
    v_lab.mv_lab.mv_camera.Patch("{\"position\":{\"pan\":45.0,\"tilt\":45.0,\"zoom\":0.5}}");
    const size_t v_first = v_lab.Bodies().size();

    EXPECT_EQ(Ok(), v_lab.Call("desiredSavePtzPreset", "\"onvif_preset_token\":\"\",\"name\":\"gate\""));
    EXPECT_EQ((std::vector<std::string>{"SetPreset", "GetPresets"}), v_lab.Journal());
    const std::vector<std::string> v_sets = v_lab.RequestsOf("SetPreset");
    ASSERT_EQ(1U, v_sets.size());
    EXPECT_FALSE(HasElement(v_sets[0], "PresetToken")) << v_sets[0];
    EXPECT_EQ("gate", ElementText(v_sets[0], "PresetName")) << v_sets[0];
    ExpectReportBetweenReceivedAndOk(
        v_lab, v_first, "desiredSavePtzPreset",
        std::string("{\"method\":\"reportPtzPresets\",\"presets\":[") + DOOR +
            ",{\"onvif_preset_token\":\"2\",\"name\":\"gate\",\"position\":{\"x\":0.25,\"y\":0.5,\"zoom\":0.5}}]}");
    EXPECT_EQ((std::vector<std::string>{"1|door|90|-45|0.75", "2|gate|45|45|0.5"}), v_lab.Presets());
    v_lab.ResetCamera();

    // A plain report of the same list.
    EXPECT_EQ(Ok(), v_lab.Call("requestReportPtzPresets", ""));
    EXPECT_EQ(std::vector<std::string>{"GetPresets"}, v_lab.Journal());
    v_lab.ResetCamera();
}

// A save with the token of a preset the camera lists overwrites it with the head's
// position and the new name.
TEST(PtzPresetTest, SaveOverAListedPreset)
{
    PtzLab v_lab(2);
    ASSERT_TRUE(v_lab.Start());
    v_lab.mv_lab.mv_camera.Patch("{\"position\":{\"pan\":-45.0,\"tilt\":-45.0,\"zoom\":1.0}}");
    const size_t v_first = v_lab.Bodies().size();
    EXPECT_EQ(Ok(), v_lab.Call("desiredSavePtzPreset", "\"onvif_preset_token\":\"1\",\"name\":\"porch\""));
    EXPECT_EQ((std::vector<std::string>{"GetPresets", "SetPreset", "GetPresets"}), v_lab.Journal())
        << "the token is looked up first";
    const std::vector<std::string> v_sets = v_lab.RequestsOf("SetPreset");
    ASSERT_EQ(1U, v_sets.size());
    EXPECT_EQ("1", ElementText(v_sets[0], "PresetToken")) << v_sets[0];
    EXPECT_EQ("porch", ElementText(v_sets[0], "PresetName")) << v_sets[0];
    EXPECT_EQ(std::vector<std::string>{"1|porch|-45|-45|1"}, v_lab.Presets());
    ExpectReportBetweenReceivedAndOk(v_lab, v_first, "desiredSavePtzPreset",
                                     "{\"method\":\"reportPtzPresets\",\"presets\":[{\"onvif_preset_token\":\"1\",\"name\":"
                                     "\"porch\",\"position\":{\"x\":-0.25,\"y\":-0.5,\"zoom\":1}}]}");
    v_lab.ResetCamera();
}

// Refused saves and deletes change nothing at the camera and report no list.
TEST(PtzPresetTest, RefusedSavesAndDeletes)
{
    struct Case {
        const char* cp_method;
        const char* cp_items;
        std::string mv_answer;
        std::vector<std::string> mv_journal;
        const char* cp_fault; // the fault report queued, or null
    };
    const Case v_cases[] = {
        {"desiredSavePtzPreset", "\"onvif_preset_token\":\"9\",\"name\":\"x\"",
         Ng("parameterError: onvif_preset_token", "Specified Preset Token does not exist."), {"GetPresets"}, nullptr},
        {"desiredSavePtzPreset", "\"name\":5", Ng("parameterError: Unexpected JSON", "name"), {}, nullptr},
        {"desiredSavePtzPreset", "\"onvif_preset_token\":5", Ng("parameterError: Unexpected JSON", "onvif_preset_token"),
         {}, nullptr},
        {"desiredDeletePtzPreset", "\"onvif_preset_token\":\"\"", Ng("unknownError", "Unexpected Error [Cannot Retry]"), {},
         nullptr},
        {"desiredDeletePtzPreset", "", Ng("parameterError: onvif_preset_token", LOOKUP_TEXT), {}, LOOKUP_TEXT},
        {"desiredDeletePtzPreset", "\"onvif_preset_token\":[\"1\"]",
         Ng("parameterError: Unexpected JSON", "onvif_preset_token"), {}, nullptr},
    };
    PtzLab v_lab(3);
    ASSERT_TRUE(v_lab.Start());
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.cp_method) + " " + cr_case.cp_items);
        const size_t v_first = v_lab.Bodies().size();
        EXPECT_EQ(cr_case.mv_answer, v_lab.Call(cr_case.cp_method, cr_case.cp_items));
        EXPECT_EQ(cr_case.mv_journal, v_lab.Journal());
        const std::vector<std::string> v_all = v_lab.Bodies();
        EXPECT_EQ(v_all.size() - v_first,
                  IndexOf(std::vector<std::string>(v_all.begin() + static_cast<std::ptrdiff_t>(v_first), v_all.end()),
                          "{\"method\":\"reportPtzPresets\""))
            << "no preset report";
        const std::vector<std::string> v_faults = TakeFaults();
        if (cr_case.cp_fault != nullptr) {
            EXPECT_EQ(std::vector<std::string>{std::string("errorSoftException|") + cr_case.cp_fault}, v_faults);
        } else {
            EXPECT_EQ(std::vector<std::string>{}, v_faults);
        }
        EXPECT_EQ(std::vector<std::string>{"1|door|90|-45|0.75"}, v_lab.Presets());
        v_lab.ResetCamera();
    }
}

// A delete removes the preset without looking it up first; the empty list follows. A
// second delete of the same token is the camera's refusal.
TEST(PtzPresetTest, DeleteReportsTheEmptyList)
{
    PtzLab v_lab(4);
    ASSERT_TRUE(v_lab.Start());
    const size_t v_first = v_lab.Bodies().size();
    EXPECT_EQ(Ok(), v_lab.Call("desiredDeletePtzPreset", "\"onvif_preset_token\":\"1\""));
    EXPECT_EQ((std::vector<std::string>{"RemovePreset", "GetPresets"}), v_lab.Journal());
    ExpectReportBetweenReceivedAndOk(v_lab, v_first, "desiredDeletePtzPreset",
                                     "{\"method\":\"reportPtzPresets\",\"presets\":[]}");
    EXPECT_EQ(std::vector<std::string>{}, v_lab.Presets());
    v_lab.ResetCamera();

    EXPECT_EQ(Ng("cameraControlError: removePtzPreset", "Failed to remove Preset[Can Retry]"),
              v_lab.Call("desiredDeletePtzPreset", "\"onvif_preset_token\":\"1\""));
    EXPECT_EQ(std::vector<std::string>{"RemovePreset"}, v_lab.Journal());
    v_lab.ResetCamera();
}

// A name or token with a character that XML 1.0 does not allow would reach the camera as a
// character reference ("&#1;") that it refuses: such text is a bad parameter, refused
// before any request (no look-up of the token either). Text of allowed characters, also
// tabs and characters beyond the basic plane, goes through.
TEST(PtzPresetTest, TextsThatXmlDoesNotAllowAreRefusedBeforeAnyRequest)
{
    const std::string v_token_error =
        Ng("parameterError: onvif_preset_token", "The Preset Token contains a character that XML does not allow.");
    const std::string v_name_error =
        Ng("parameterError: name", "The Preset Name contains a character that XML does not allow.");
    // As JSON escapes in the method's text.
    const char* const v_forbidden[] = {"\\u0001", "\\u0008", "\\u000b", "\\u000c", "\\u001f", "\\ufffe", "\\uffff"};
    PtzLab v_lab(10);
    ASSERT_TRUE(v_lab.Start());
    for (const char* cp_char : v_forbidden) {
        const std::string v_char(cp_char);
        struct Case {
            const char* cp_method;
            std::string mv_items;
            const std::string& cr_answer;
        };
        const Case v_cases[] = {
            {"desiredSavePtzPreset", "\"onvif_preset_token\":\"\",\"name\":\"a" + v_char + "b\"", v_name_error},
            {"desiredSavePtzPreset", "\"onvif_preset_token\":\"1" + v_char + "\",\"name\":\"x\"", v_token_error},
            {"desiredSavePtzPreset", "\"onvif_preset_token\":\"1\",\"name\":\"" + v_char + "\"", v_name_error},
            {"desiredDeletePtzPreset", "\"onvif_preset_token\":\"" + v_char + "1\"", v_token_error},
            {"desiredPtz", "\"home\":false,\"onvif_preset_token\":\"x" + v_char + "\"", v_token_error},
        };
        for (const Case& cr_case : v_cases) {
            SCOPED_TRACE(std::string(cr_case.cp_method) + " " + cr_case.mv_items);
            EXPECT_EQ(cr_case.cr_answer, v_lab.Call(cr_case.cp_method, cr_case.mv_items));
            EXPECT_EQ(std::vector<std::string>{}, v_lab.Journal()) << "no request reached the camera";
            EXPECT_EQ(std::vector<std::string>{}, TakeFaults());
            v_lab.ResetCamera();
        }
    }
    EXPECT_EQ(std::vector<std::string>{"1|door|90|-45|0.75"}, v_lab.Presets());

    // The edges of the allowed ranges.
    EXPECT_EQ(Ok(), v_lab.Call("desiredSavePtzPreset",
                               "\"onvif_preset_token\":\"1\",\"name\":\"t\\u00fcr\\tA \\ud7ff\\ue000\\ufffd\\ud83d\\ude00\""));
    EXPECT_EQ((std::vector<std::string>{"GetPresets", "SetPreset", "GetPresets"}), v_lab.Journal());
    const std::vector<std::string> v_sets = v_lab.RequestsOf("SetPreset");
    ASSERT_EQ(1U, v_sets.size());
    EXPECT_EQ("t\xc3\xbcr\tA \xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x9f\x98\x80", ElementText(v_sets[0], "PresetName"))
        << v_sets[0];
    v_lab.ResetCamera();
    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":false,\"onvif_preset_token\":\"1\""));
    EXPECT_EQ(std::vector<std::string>{"GotoPreset"}, v_lab.Journal());
    v_lab.ResetCamera();
}
