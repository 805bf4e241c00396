// test_ptz_move.cpp
// "desiredPtz" and "requestReportPtz" through the whole client against the fake camera's
// PTZ head (pan -180 to 180, tilt -90 to 90, zoom 0 to 1): the converted moves, home and
// preset, the range checks of the coordinates, a move without coordinates, the position
// report, and the answers of a camera that fails.
#include "DURedEzo_PtzProcedures.h"

#include <gtest/gtest.h>

#include "OnvifClient.h"
#include "ptz/PtzLab.h"
#include "support/LogCapture.h"

using namespace ptztest;

namespace {

const char* const LOOKUP_TEXT = "the index is out of range or the name does not exists.";

// The position and preset reports the service has received.
size_t ReportCount(const PtzLab& cr_lab)
{
    size_t v_count = 0;
    for (const std::string& cr_body : cr_lab.Bodies()) {
        v_count += cr_body.rfind("{\"method\":\"reportPtz", 0) == 0 ? 1 : 0;
    }
    return v_count;
}

} // namespace

// The head reaches the converted position, its home position and a preset.
TEST(PtzMoveTest, AbsoluteHomeAndPresetMovesReachTheHead)
{
    PtzLab v_lab(1);
    ASSERT_TRUE(v_lab.Start());

    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":false,\"pan\":0.5"));
    const std::vector<std::string> v_moves = v_lab.RequestsOf("AbsoluteMove");
    ASSERT_EQ(1U, v_moves.size());
    EXPECT_EQ("90", Attribute(v_moves[0], "PanTilt", "x")) << "0.5 of -180..180";
    EXPECT_EQ("-20", Attribute(v_moves[0], "PanTilt", "y")) << "the tilt the head had (one-axis rule)";
    EXPECT_FALSE(HasElement(v_moves[0], "Zoom"));
    HeadPosition v_head = v_lab.Head();
    EXPECT_DOUBLE_EQ(90.0, v_head.pan);
    EXPECT_DOUBLE_EQ(-20.0, v_head.tilt);
    EXPECT_DOUBLE_EQ(0.25, v_head.zoom);

    v_lab.ResetCamera();
    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":true,\"pan\":5")) << "home: the coordinates are not read";
    EXPECT_EQ(std::vector<std::string>{"GotoHomePosition"}, v_lab.Journal());
    v_head = v_lab.Head();
    EXPECT_DOUBLE_EQ(-90.0, v_head.pan);
    EXPECT_DOUBLE_EQ(45.0, v_head.tilt);
    EXPECT_DOUBLE_EQ(0.5, v_head.zoom);

    v_lab.ResetCamera();
    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":false,\"onvif_preset_token\":\"1\",\"pan\":5"));
    EXPECT_EQ(std::vector<std::string>{"GotoPreset"}, v_lab.Journal());
    v_head = v_lab.Head();
    EXPECT_DOUBLE_EQ(90.0, v_head.pan);
    EXPECT_DOUBLE_EQ(-45.0, v_head.tilt);
    EXPECT_DOUBLE_EQ(0.75, v_head.zoom);
    v_lab.ResetCamera();
}

// The coordinates' ranges: the bounds are accepted; of several refusals the last one's
// answer stands; a refused move sends nothing to the camera.
TEST(PtzMoveTest, CoordinateRangesAndPayloadForms)
{
    struct Case {
        const char* cp_items;
        std::string mv_answer;
        const char* cp_pan_tilt; // the AbsoluteMove sent: "x,y" of PanTilt, "" for none
        const char* cp_zoom;     // its Zoom x, "" for none; both null: nothing sent
        const char* why;
    };
    const Case v_cases[] = {
        {"\"home\":false,\"pan\":-1,\"tilt\":1,\"zoom\":0", Ok(), "-180,90", "0", "lower and upper bounds"},
        {"\"home\":false,\"pan\":1,\"tilt\":-1,\"zoom\":1", Ok(), "180,-90", "1", "the other bounds"},
        {"\"home\":false,\"zoom\":0.5", Ok(), "", "0.5", "zoom alone"},
        {"\"home\":false,\"pan\":-1.001", Ng("parameterError: Pan", "The Lateral parameter should be in range -1 ~ +1"),
         nullptr, nullptr, "pan below"},
        {"\"home\":false,\"tilt\":1.01", Ng("parameterError: Tilt", "The Vertical parameter should be in range -1 ~ +1"),
         nullptr, nullptr, "tilt above"},
        {"\"home\":false,\"pan\":1.5,\"tilt\":-1.5",
         Ng("parameterError: Tilt", "The Vertical parameter should be in range -1 ~ +1"), nullptr, nullptr,
         "the later check's answer"},
        {"\"home\":false,\"pan\":1.5,\"zoom\":2", Ng("parameterError: Zoom", "The Zoom parameter should be in range 0 ~ +1"),
         nullptr, nullptr, "zoom above, after pan"},
        {"\"home\":false,\"zoom\":-0.1", Ng("parameterError: Zoom", "The Zoom parameter should be in range 0 ~ +1"),
         nullptr, nullptr, "zoom below 0"},
        {"\"home\":false,\"pan\":0.5,\"tilt\":2,\"zoom\":0.5",
         Ng("parameterError: Tilt", "The Vertical parameter should be in range -1 ~ +1"), nullptr, nullptr,
         "valid values do not undo a refusal"},
        {"\"home\":\"true\"", Ng("parameterError: Unexpected JSON", "home"), nullptr, nullptr, "home as a text"},
        {"\"home\":false,\"pan\":\"0.5\"", Ng("parameterError: Unexpected JSON", "pan"), nullptr, nullptr, "pan as a text"},
        {"\"home\":false,\"pan\":1.5,\"tilt\":null", Ng("parameterError: Unexpected JSON", "tilt"), nullptr, nullptr,
         "a wrong type after a refused value answers the type"},
        {"\"home\":false,\"onvif_preset_token\":7", Ng("parameterError: Unexpected JSON", "onvif_preset_token"), nullptr,
         nullptr, "token as a number"},
        {"\"pan\":0.5", Ng("parameterError: home", LOOKUP_TEXT), nullptr, nullptr, "home missing"},
    };
    PtzLab v_lab(2);
    ASSERT_TRUE(v_lab.Start());
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.mv_answer, v_lab.Call("desiredPtz", cr_case.cp_items));
        const std::vector<std::string> v_moves = v_lab.RequestsOf("AbsoluteMove");
        if (cr_case.cp_pan_tilt == nullptr) {
            EXPECT_EQ(std::vector<std::string>{}, v_lab.Journal()) << "no request on a refusal";
        } else {
            ASSERT_EQ(1U, v_moves.size());
            const std::string v_pan_tilt = cr_case.cp_pan_tilt[0] == '\0'
                                               ? std::string(HasElement(v_moves[0], "PanTilt") ? "PanTilt" : "")
                                               : Attribute(v_moves[0], "PanTilt", "x") + "," +
                                                     Attribute(v_moves[0], "PanTilt", "y");
            EXPECT_EQ(cr_case.cp_pan_tilt, v_pan_tilt) << v_moves[0];
            EXPECT_EQ(cr_case.cp_zoom[0] == '\0' ? "<none>" : cr_case.cp_zoom, Attribute(v_moves[0], "Zoom", "x"));
        }
        const std::vector<std::string> v_faults = TakeFaults();
        if (cr_case.mv_answer.find("parameterError: home") != std::string::npos) {
            EXPECT_EQ(std::vector<std::string>{std::string("errorSoftException|") + LOOKUP_TEXT}, v_faults);
        } else {
            EXPECT_EQ(std::vector<std::string>{}, v_faults) << "a refused value is no fault of the client";
        }
        v_lab.ResetCamera();
    }
}

// A move without coordinates (also with an empty preset token) keeps every axis where it
// is, as a move of one axis keeps the other: the camera receives the position it reported.
TEST(PtzMoveTest, MoveWithoutCoordinatesSendsTheReportedPosition)
{
    PtzLab v_lab(3);
    ASSERT_TRUE(v_lab.Start());
    v_lab.mv_lab.mv_camera.Patch("{\"position\":{\"pan\":-12.5,\"tilt\":33.25,\"zoom\":0.125}}");
    for (const char* cp_items : {"\"home\":false", "\"home\":false,\"onvif_preset_token\":\"\""}) {
        SCOPED_TRACE(cp_items);
        EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", cp_items));
        EXPECT_EQ((std::vector<std::string>{"GetStatus", "AbsoluteMove"}), v_lab.Journal());
        const std::vector<std::string> v_moves = v_lab.RequestsOf("AbsoluteMove");
        ASSERT_EQ(1U, v_moves.size());
        EXPECT_EQ("-12.5", Attribute(v_moves[0], "PanTilt", "x"));
        EXPECT_EQ("33.25", Attribute(v_moves[0], "PanTilt", "y"));
        EXPECT_EQ("0.125", Attribute(v_moves[0], "Zoom", "x"));
        const HeadPosition v_head = v_lab.Head();
        EXPECT_DOUBLE_EQ(-12.5, v_head.pan);
        EXPECT_DOUBLE_EQ(33.25, v_head.tilt);
        EXPECT_DOUBLE_EQ(0.125, v_head.zoom);
        v_lab.ResetCamera();
    }
}

// "reportPtz" holds the head's position in normalised values and reaches the service
// before the "OK".
TEST(PtzMoveTest, PositionReportInNormalisedValues)
{
    PtzLab v_lab(4);
    ASSERT_TRUE(v_lab.Start());
    v_lab.mv_lab.mv_camera.Patch("{\"position\":{\"pan\":90.0,\"tilt\":-45.0,\"zoom\":0.75}}");
    EXPECT_EQ(Ok(), v_lab.Call("requestReportPtz", ""));
    const std::vector<std::string> v_bodies = v_lab.Bodies();
    ASSERT_GE(v_bodies.size(), 2U);
    EXPECT_EQ("{\"method\":\"reportPtz\",\"pan\":0.5,\"tilt\":-0.5,\"zoom\":0.75}", v_bodies[v_bodies.size() - 2]);
    EXPECT_NE(std::string::npos, v_bodies.back().find("\"result\":\"OK\""));
    EXPECT_EQ(std::vector<std::string>{"GetStatus"}, v_lab.Journal());
    v_lab.ResetCamera();
}

// A camera that answers a PTZ request with a failure: the code names the operation, the
// message tells whether to retry (500: can, 404: cannot, 401: another reason), and the
// level-2 line carries the camera's answer.
TEST(PtzMoveTest, CameraFailuresGiveTheOperationsCodes)
{
    struct Method {
        const char* cp_method;
        const char* cp_items;
        const char* cp_action; // the request the camera fails
        const char* cp_code;
        const char* cp_message; // followed by the reason
        const char* cp_line;    // the level-2 line's call
    };
    const Method v_methods[] = {
        {"desiredPtz", "\"home\":true", "GotoHomePosition", "cameraControlError: PtzGotoHomePosition",
         "Failed to move to the Home position", "PtzGotoHomePosition()"},
        {"desiredPtz", "\"home\":false,\"onvif_preset_token\":\"1\"", "GotoPreset", "cameraControlError: PtzGotoPreset",
         "Failed to move to the Preset Position", "PtzGotoPreset()"},
        {"desiredPtz", "\"home\":false,\"pan\":0.5,\"tilt\":0.5", "AbsoluteMove", "cameraControlError: PtzAbsoluteMove",
         "PtzAbsoluteMove in Onvif library is failed ", "PtzAbsoluteMove()"},
        {"desiredPtz", "\"home\":false", "GetStatus", "cameraControlError: PtzAbsoluteMove",
         "PtzAbsoluteMove in Onvif library is failed ", "PtzGetPosition()"},
        {"requestReportPtz", "", "GetStatus", "cameraControlError: PtzGetPosition", "Failed to get the Current Position",
         "PtzGetPosition()"},
        {"desiredSavePtzPreset", "\"name\":\"gate\"", "SetPreset", "cameraControlError: setPtzPreset",
         "Failed to set Preset", "PtzSetPreset()"},
        {"desiredDeletePtzPreset", "\"onvif_preset_token\":\"1\"", "RemovePreset", "cameraControlError: removePtzPreset",
         "Failed to remove Preset", "PtzRemovePreset()"},
        {"requestReportPtzPresets", "", "GetPresets", "cameraControlError: getPtzPresets",
         "Failed to get the Current PTZ presets", "PTZGetPresetRate()"},
    };
    const std::pair<int, const char*> v_statuses[] = {{500, "[Can Retry]"}, {404, "[Can not Retry]"}, {401, "[other reason]"}};
    PtzLab v_lab(5);
    ASSERT_TRUE(v_lab.Start());
    for (const Method& cr_method : v_methods) {
        for (const auto& cr_status : v_statuses) {
            SCOPED_TRACE(std::string(cr_method.cp_action) + " " + std::to_string(cr_status.first));
            testsupport::LogCapture v_log(6);
            const size_t v_reports = ReportCount(v_lab);
            v_lab.mv_lab.mv_camera.Control("{\"action\":\"" + std::string(cr_method.cp_action) +
                                           "\",\"status\":" + std::to_string(cr_status.first) +
                                           ",\"body\":\"camera says no\"}");
            EXPECT_EQ(Ng(cr_method.cp_code, std::string(cr_method.cp_message) + cr_status.second),
                      v_lab.Call(cr_method.cp_method, cr_method.cp_items));
            EXPECT_TRUE(v_log.Contains(std::string("IOnvifHandler::") + cr_method.cp_line +
                                       " has failed[camera says no].")) << v_log.All();
            EXPECT_EQ(v_reports, ReportCount(v_lab)) << "nothing reported after a failure";
            TakeFaults();
            v_lab.ResetCamera();
        }
    }
}

// Both reports need the service connection: without it they are answered 500
// "unknownError".
TEST(PtzMoveTest, ReportsWithoutAServiceConnection)
{
    PtzLab v_lab(6);
    ASSERT_TRUE(v_lab.Start());
    std::shared_ptr<VantrelServerCommDriver> p_driver = v_lab.Thread().GetVantrelServerCommDriver();
    v_lab.Thread().SetVantrelServerCommDriver(nullptr);
    for (const int32_t v_kind : {AplEventKind_OnPTZGetting, AplEventKind_OnGetPTZPresets}) {
        SCOPED_TRACE(v_kind);
        testsupport::LogCapture v_log(6);
        const std::shared_ptr<JSONValueBase> p_payload = JSONValueBase::Parse(FixedString("{}"));
        const std::shared_ptr<AplEventDirectMethod> p_event =
            CreateDirectMethodEvent(v_kind, static_cast<const JSONValue_Object&>(*p_payload));
        ASSERT_TRUE(v_lab.Thread().PostAndWait(p_event));
        EXPECT_EQ(METHOD_STATUS_FAILURE, p_event->GetStatusCode());
        EXPECT_EQ("unknownError", std::string(p_event->GetResultCode().GetString()));
        EXPECT_EQ("VantrelServerCommDriver does not exist.", std::string(p_event->GetResultMessage().GetString()));
        EXPECT_TRUE(v_log.Contains("[ERROR]")) << v_log.All();
        ASSERT_TRUE(p_event->GetReplyObject());
    }
    v_lab.Thread().SetVantrelServerCommDriver(p_driver);
}

// A new camera start replaces the ONVIF handler; the PTZ object of the last camera
// information report stays until the next report. A PTZ command in between goes through
// the handler that object was made with, which it keeps alive (it used to hold a plain
// pointer to the destroyed handler).
TEST(PtzMoveTest, CommandAfterTheHandlerWasReplacedUsesTheHandlerThePtzObjectWasMadeWith)
{
    PtzLab v_lab(9);
    ASSERT_TRUE(v_lab.Start());
    ASSERT_TRUE(v_lab.OnEventThread([](MainEventThread& r_mother) { r_mother.RegenerateOnvif(); }));
    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":false,\"pan\":0.5"));
    EXPECT_EQ(1U, v_lab.RequestsOf("AbsoluteMove").size());
    EXPECT_DOUBLE_EQ(90.0, v_lab.Head().pan);

    ASSERT_TRUE(v_lab.OnEventThread([](MainEventThread& r_mother) { r_mother.SetOnvifInst(nullptr); }));
    EXPECT_EQ(Ok(), v_lab.Call("desiredPtz", "\"home\":false,\"pan\":-0.5")) << "a failed camera start leaves no handler";
    EXPECT_DOUBLE_EQ(-90.0, v_lab.Head().pan);
    v_lab.ResetCamera();
}

// Without a PTZ object that holds a converter every PTZ method is answered
// "notSupportPtz" and nothing reaches the camera: a camera without PTZ, and a client whose
// camera information report has not run yet. A zoom-only camera reports its zoom alone.
TEST(PtzMoveTest, CamerasWithoutPtzAndAZoomOnlyCamera)
{
    const std::pair<const char*, const char*> v_methods[] = {
        {"desiredPtz", "\"home\":true"},
        {"requestReportPtz", ""},
        {"desiredSavePtzPreset", "\"name\":\"gate\""},
        {"desiredDeletePtzPreset", "\"onvif_preset_token\":\"1\""},
        {"requestReportPtzPresets", ""},
        {"desiredClickCentering", "\"coordinate_X\":0.5,\"coordinate_Y\":0.5"},
    };
    struct Kind {
        const char* why;
        std::string mv_scenario;
        bool mv_report;
    };
    const Kind v_kinds[] = {
        {"camera without PTZ", "{\"services\":[\"device\",\"media\",\"events\"]}", true},
        {"before the camera information report", WideRangeScenario(), false},
    };
    unsigned v_address = 7;
    for (const Kind& cr_kind : v_kinds) {
        SCOPED_TRACE(cr_kind.why);
        PtzLab v_lab(v_address++, cr_kind.mv_scenario);
        ASSERT_TRUE(v_lab.Start(cr_kind.mv_report));
        for (const auto& cr_method : v_methods) {
            SCOPED_TRACE(cr_method.first);
            EXPECT_EQ(Ng("notSupportPtz", "PTZ are not supported in this camera."),
                      v_lab.Call(cr_method.first, cr_method.second));
            EXPECT_EQ(std::vector<std::string>{}, v_lab.Journal());
        }
        v_lab.ResetCamera();
    }

    PtzLab v_zoom_only(v_address, "{\"ptz_configurations\":[{\"token\":\"ptz-1\",\"name\":\"ptz\",\"node\":\"node-1\","
                                  "\"zoom_space\":\"" + std::string(ONVIFCommunicationLib::GENERIC_ZOOM_SPACE) +
                                      "\",\"zoom_limits\":[0,1]}],\"position\":{\"pan\":0.5,\"tilt\":0.5,\"zoom\":0.5}}");
    ASSERT_TRUE(v_zoom_only.Start());
    EXPECT_EQ(Ok(), v_zoom_only.Call("requestReportPtz", ""));
    const std::vector<std::string> v_bodies = v_zoom_only.Bodies();
    ASSERT_GE(v_bodies.size(), 2U);
    EXPECT_EQ("{\"method\":\"reportPtz\",\"zoom\":0.5}", v_bodies[v_bodies.size() - 2]);
    v_zoom_only.ResetCamera();
}
