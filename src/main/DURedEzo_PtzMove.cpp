// DURedEzo_PtzMove.cpp
// "desiredPtz" (home, a preset, or an absolute position in normalised values) and
// "requestReportPtz" (the head's normalised position as "reportPtz").
#include "DURedEzo_PtzProcedures.h"

#include <memory>
#include <optional>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"
#include "DURedEzo_PtzProcedureSupport.h"

namespace DURedEzo_RazirOvEVud {

using ONVIFCommunicationLib::ESuccess;

namespace {

// Chooses one of three moves from a payload, or reads the head's position and sends it back as a
// report. Both paths start in a Run function, which hands its work to RunPtzProcedure so that
// standard exceptions become answers, and both ask AvailablePtz for the PTZ object before anything
// else. Home and preset moves go straight to the ONVIF handler, while given coordinates go through
// the PTZ object, which takes normalised values. The outcome is left in the event, so an early
// return relies on an answer that was set before it.
const FixedString TAG_PTZ_SETTING{"ptzSetting"};

// One coordinate of the payload: its item, its accepted range (bounds included) and the
// answer when it lies outside.
struct AxisItem {
    const char* cp_item;
    double v_min;
    double v_max;
    const char* cp_code;
    const char* cp_message;
    // Names the field this axis fills, so that one loop can check and store pan, tilt and zoom
    // alike.
    std::optional<float> PtzRatePosition::*p_member;
};

// The order decides which refusal is seen: with pan 2 and zoom -0.5 both are refused, and the zoom
// answer replaces the pan one.
const AxisItem sc_axes[] = {
    {"pan", -1.0, 1.0, "parameterError: Pan", "The Lateral parameter should be in range -1 ~ +1", &PtzRatePosition::mv_Pan},
    {"tilt", -1.0, 1.0, "parameterError: Tilt", "The Vertical parameter should be in range -1 ~ +1",
     &PtzRatePosition::mv_Tilt},
    {"zoom", 0.0, 1.0, "parameterError: Zoom", "The Zoom parameter should be in range 0 ~ +1", &PtzRatePosition::mv_Zoom},
};

// Shared by both kinds of coordinate move, so a failed position query in HoldPosition is also
// answered as a failed move; only the log names the query.
const char* const MOVE_CODE = "cameraControlError: PtzAbsoluteMove";
const char* const MOVE_MESSAGE = "PtzAbsoluteMove in Onvif library is failed ";

void GotoHome(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event)
{
    const int32_t v_result = r_mother.GetOnvifInst()->PtzGotoHomePosition();
    if (v_result == ESuccess) {
        r_event.SetResultOK();
        return;
    }
    SetPtzCallFailure(r_mother, r_event, "PtzGotoHomePosition()", "cameraControlError: PtzGotoHomePosition",
                      "Failed to move to the Home position", v_result);
}

void GotoPreset(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event, const FixedString& cr_token)
{
    const int32_t v_result = r_mother.GetOnvifInst()->PtzGotoPreset(std::string(cr_token.GetString(), cr_token.GetLength()));
    if (v_result == ESuccess) {
        r_event.SetResultOK();
        return;
    }
    SetPtzCallFailure(r_mother, r_event, "PtzGotoPreset()", "cameraControlError: PtzGotoPreset",
                      "Failed to move to the Preset Position", v_result);
}

// Reads the three coordinates in order. Every one outside its range answers the event,
// so the last one's answer stands; false when any was refused.
bool ReadCoordinates(AplEvent_OnPTZSetting& r_event, PtzRatePosition& r_rate)
{
    bool v_accepted = true;
    for (const AxisItem& cr_axis : sc_axes) {
        // Fresh for each axis, so that an item that is not read leaves the following ones
        // unaffected.
        bool v_read = true;
        double v_value = 0.0;
        GetJsonValueFromDeviceMethodCBPayload(v_read, v_value, r_event.GetPayload(), FixedString(cr_axis.cp_item),
                                              TAG_PTZ_SETTING, LogDirectMethodParameter());
        // An unread axis is no refusal: its field stays empty and MoveToCoordinates treats it as
        // not given.
        if (!v_read) {
            continue;
        }
        // Compared as double, before the narrowing to float: 1.0 passes, while 1.00000001 is
        // refused although it would round to exactly 1 as a float.
        if (v_value < cr_axis.v_min || v_value > cr_axis.v_max) {
            r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(cr_axis.cp_code), FixedString(cr_axis.cp_message));
            v_accepted = false;
            continue;
        }
        // Accepted axes are stored even when another one is refused, so r_rate may be partly
        // filled when the result is false; use it only after true.
        r_rate.*cr_axis.p_member = static_cast<float>(v_value);
    }
    return v_accepted;
}

// A move without any coordinate. A move of some axes keeps the others where they are
// (the ONVIF client completes a pan/tilt pair from the head's status); with no axis given
// every axis keeps its value: the camera receives the position it reports, unconverted.
int32_t HoldPosition(MainEventThread& r_mother, const char*& rcp_failed_call)
{
    auto p_handler = r_mother.GetOnvifInst();
    ONVIFCommunicationLib::PtzPosition v_current;
    const int32_t v_result = p_handler->PtzGetPosition(v_current);
    if (v_result != ESuccess) {
        // Overwritten only when the query fails. After a failed move the caller's
        // "PtzAbsoluteMove()" stands, so the log names the call that really failed.
        rcp_failed_call = "PtzGetPosition()";
        return v_result;
    }
    return p_handler->PtzAbsoluteMove(v_current);
}

void MoveToCoordinates(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event, PTZ& r_ptz)
{
    PtzRatePosition v_rate;
    if (!ReadCoordinates(r_event, v_rate)) {
        return;
    }
    const char* cp_failed_call = "PtzAbsoluteMove()";
    int32_t v_result = 0;
    // Tests presence, not value: a pan of 0.0 alone is a given coordinate and takes the other
    // branch.
    if (!v_rate.mv_Pan && !v_rate.mv_Tilt && !v_rate.mv_Zoom) {
        v_result = HoldPosition(r_mother, cp_failed_call);
    } else {
        v_result = r_ptz.PTZAbsoluteMoveRate(v_rate);
    }
    if (v_result == ESuccess) {
        r_event.SetResultOK();
        return;
    }
    SetPtzCallFailure(r_mother, r_event, cp_failed_call, MOVE_CODE, MOVE_MESSAGE, v_result);
}

// Precedence is home, then preset token, then coordinates, and the later items are not even read
// once an earlier one applies. A payload with home true, token "3" and pan 5 goes home without a
// complaint about pan.
void MovePtz(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event)
{
    const std::shared_ptr<PTZ> p_ptz = AvailablePtz(r_mother, r_event);
    if (!p_ptz) {
        return;
    }
    bool v_read = true;
    bool v_home = false;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_home, r_event.GetPayload(), FixedString("home"), TAG_PTZ_SETTING,
                                          SetParameterError(r_event));
    // The reader was given SetParameterError here, so the answer comes from there; the token and
    // the axes use the logging handler instead and let the procedure go on.
    if (!v_read) {
        return;
    }
    if (v_home) {
        GotoHome(r_mother, r_event);
        return;
    }
    bool v_token_read = true;
    FixedString v_token;
    GetJsonValueFromDeviceMethodCBPayload(v_token_read, v_token, r_event.GetPayload(), FixedString("onvif_preset_token"),
                                          TAG_PTZ_SETTING, LogDirectMethodParameter());
    // An unread or empty token is not an error but means that no preset was asked for, and the
    // coordinates are tried next.
    if (v_token_read && !v_token.IsEmpty()) {
        if (!AcceptXmlText(r_event, "onvif_preset_token", "Preset Token", v_token)) {
            return;
        }
        GotoPreset(r_mother, r_event, v_token);
        return;
    }
    MoveToCoordinates(r_mother, r_event, *p_ptz);
}

// Widening keeps the float's exact value, so 0.1f becomes about 0.10000000149 and not 0.1.
std::shared_ptr<JSONValueBase> Number(float v_value)
{
    return std::make_shared<JSONValue_Number>(static_cast<double>(v_value));
}

void ReportPosition(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event)
{
    const std::shared_ptr<PTZ> p_ptz = AvailablePtz(r_mother, r_event);
    if (!p_ptz) {
        return;
    }
    PtzRatePosition v_rate;
    const int32_t v_result = p_ptz->PTZGetPositionRate(v_rate);
    if (v_result != ESuccess) {
        SetPtzCallFailure(r_mother, r_event, "PtzGetPosition()", "cameraControlError: PtzGetPosition",
                          "Failed to get the Current Position", v_result);
        return;
    }
    auto p_reply = std::make_shared<JSONValue_Object>();
    p_reply->SetValue("method", std::make_shared<JSONValue_String>("reportPtz"));
    // An axis without a value is left out of the report rather than sent as 0, which would be a
    // valid position.
    if (v_rate.mv_Pan) {
        p_reply->SetValue("pan", Number(*v_rate.mv_Pan));
    }
    if (v_rate.mv_Tilt) {
        p_reply->SetValue("tilt", Number(*v_rate.mv_Tilt));
    }
    if (v_rate.mv_Zoom) {
        p_reply->SetValue("zoom", Number(*v_rate.mv_Zoom));
    }
    // Must come before SendPtzReport, which replaces this with a failure when there is no service
    // connection; set afterwards, the OK would hide that failure.
    r_event.SetResultOK();
    SendPtzReport(r_mother, r_event, "reportPtz", "AplEvent_OnPTZGetting", std::move(p_reply));
}

} // namespace

void RunPtzSetting(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event)
{
    // The lambda may capture by reference because RunPtzProcedure calls it before returning.
    RunPtzProcedure(r_event, "AplEvent_OnPTZSetting", METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError,
                    [&] { MovePtz(r_mother, r_event); });
}

void RunPtzGetting(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event)
{
    RunPtzProcedure(r_event, "AplEvent_OnPTZGetting", METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError,
                    [&] { ReportPosition(r_mother, r_event); });
}

void StartProcedures::OnPTZSetting(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event)
{
    RunPtzSetting(r_mother, r_event);
}

void StartProcedures::OnPTZGetting(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event)
{
    RunPtzGetting(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
