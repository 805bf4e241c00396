// DURedEzo_PtzPresets.cpp
// The PTZ presets: "desiredSavePtzPreset", "desiredDeletePtzPreset" and
// "requestReportPtzPresets" (the dispatcher also asks for the report after a successful
// save or delete, so that the service has the changed list before the "OK").
#include "DURedEzo_PtzProcedures.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CamInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"
#include "DURedEzo_PtzProcedureSupport.h"

namespace DURedEzo_RazirOvEVud {

using ONVIFCommunicationLib::EFailurePtzAssign;
using ONVIFCommunicationLib::ESuccess;

namespace {

// Saves, deletes and lists presets, each as a body run inside RunPtzProcedure and each refused at
// once when AvailablePtz returns nothing. Saving and deleting read their texts from the payload,
// pass them through AcceptXmlText and only then call the ONVIF handler directly. Listing goes
// through the PTZ object, which delivers normalised presets, and sends them with SendPtzReport.
// Results travel only through the event: the helpers that refuse something have already answered
// it, so the caller just returns.
const FixedString ITEM_TOKEN{"onvif_preset_token"};

std::string ToStd(const FixedString& cr_text)
{
    // Built from pointer and length, so the copy does not depend on finding a terminating zero.
    return std::string(cr_text.GetString(), cr_text.GetLength());
}

// An optional text item; empty when absent or empty.
FixedString ReadOptionalText(AplEventDirectMethod& r_event, const char* cp_item, const FixedString& cr_tag)
{
    // The logging handler is used so that a missing item leaves the event unanswered and the
    // caller can carry on with an empty text.
    bool v_read = true;
    FixedString v_text;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_text, r_event.GetPayload(), FixedString(cp_item), cr_tag,
                                          LogDirectMethodParameter());
    return v_read ? v_text : FixedString();
}

// The token selects the action: empty creates a preset, one found by PTZPresetExists overwrites
// that preset, and an unknown one is refused before the camera is told to store anything.
void SavePreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event)
{
    const std::shared_ptr<PTZ> p_ptz = AvailablePtz(r_mother, r_event);
    if (!p_ptz) {
        return;
    }
    const FixedString v_tag("setPtzPreset");
    const FixedString v_token = ReadOptionalText(r_event, ITEM_TOKEN.GetString(), v_tag);
    const FixedString v_name = ReadOptionalText(r_event, "name", v_tag);
    // Both texts go into the camera's requests (the token's look-up too): checked first.
    if (!AcceptXmlText(r_event, ITEM_TOKEN.GetString(), "Preset Token", v_token) ||
        !AcceptXmlText(r_event, "name", "Preset Name", v_name)) {
        // AcceptXmlText has set the answer. A refused token ends the test before the name is
        // looked at, so the token's answer stands when both are bad. Empty texts pass.
        return;
    }
    // The empty test comes first because an empty token is a valid request for a new preset and
    // must not be looked up.
    if (!v_token.IsEmpty() && !p_ptz->PTZPresetExists(v_token)) {
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("parameterError: onvif_preset_token"),
                          FixedString("Specified Preset Token does not exist."));
        return;
    }
    // Both go as present texts; an empty token asks the camera for a new preset.
    const int32_t v_result = r_mother.GetOnvifInst()->PtzSetPreset(std::optional<std::string>(ToStd(v_name)),
                                                                   std::optional<std::string>(ToStd(v_token)));
    if (v_result == ESuccess) {
        r_event.SetResultOK();
        return;
    }
    SetPtzCallFailure(r_mother, r_event, "PtzSetPreset()", "cameraControlError: setPtzPreset", "Failed to set Preset",
                      v_result);
}

void DeletePreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event)
{
    // Only tested, not kept: the removal goes to the ONVIF handler, not to the PTZ object.
    if (!AvailablePtz(r_mother, r_event)) {
        return;
    }
    // The answer of an empty token.
    r_event.SetResult(METHOD_STATUS_FAILURE, MethodCodeUnknownError, FixedString("Unexpected Error [Cannot Retry]"));
    bool v_read = true;
    FixedString v_token;
    GetJsonValueFromDeviceMethodCBPayload(v_read, v_token, r_event.GetPayload(), ITEM_TOKEN,
                                          FixedString("deletePtzPreset"), SetParameterError(r_event));
    // Two exits with different answers: an unread token leaves the one from SetParameterError, an
    // empty one leaves the failure prepared above. That is why the preparation has to precede the
    // read.
    if (!v_read || v_token.IsEmpty()) {
        return;
    }
    if (!AcceptXmlText(r_event, ITEM_TOKEN.GetString(), "Preset Token", v_token)) {
        return;
    }
    // There is no look-up as in SavePreset; for a token the camera does not know, the result of
    // this call decides the answer.
    const int32_t v_result = r_mother.GetOnvifInst()->PtzRemovePreset(ToStd(v_token));
    if (v_result == ESuccess) {
        r_event.SetResultOK();
        return;
    }
    SetPtzCallFailure(r_mother, r_event, "PtzRemovePreset()", "cameraControlError: removePtzPreset",
                      "Failed to remove Preset", v_result);
}

void ReportPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event)
{
    const std::shared_ptr<PTZ> p_ptz = AvailablePtz(r_mother, r_event);
    if (!p_ptz) {
        return;
    }
    std::vector<PresetRate_Tag> v_presets;
    const int32_t v_result = p_ptz->PTZGetPresetsRate(v_presets);
    // Logs and answers separately instead of through SetPtzCallFailure, because EFailurePtzAssign
    // needs its own ending "[FailurePtz]"; PtzFailureMessage would give it "[other reason]". An
    // EFailure still reads "Failed to get the Current PTZ presets[Can Retry]".
    if (v_result != ESuccess) {
        const char* cp_base = "Failed to get the Current PTZ presets";
        LogPtzCallFailed(r_mother, "PTZGetPresetRate()");
        r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString("cameraControlError: getPtzPresets"),
                          v_result == EFailurePtzAssign ? FixedString((std::string(cp_base) + "[FailurePtz]").c_str())
                                                        : PtzFailureMessage(cp_base, v_result));
        return;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "IOnvifHandler::PTZGetPresetRate() Success");
    // With no presets the loop adds nothing and the report still carries "presets" as an empty
    // array, so the receiver can tell an empty list from a failed query.
    auto p_list = std::make_shared<JSONValue_Array>();
    for (const PresetRate_Tag& cr_preset : v_presets) {
        p_list->Append(PresetObject(cr_preset));
    }
    auto p_reply = std::make_shared<JSONValue_Object>();
    p_reply->SetValue("method", std::make_shared<JSONValue_String>("reportPtzPresets"));
    p_reply->SetValue("presets", p_list);
    // Set before sending, since SendPtzReport may overwrite it with a failure.
    r_event.SetResultOK();
    SendPtzReport(r_mother, r_event, "reportPtzPresets", "AplEvent_OnGetPTZPresets", std::move(p_reply));
}

} // namespace

void RunSetPtzPreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event)
{
    // The status and code given here apply to exceptions other than a wrong JSON type, which has
    // its own answer in RunPtzProcedure.
    RunPtzProcedure(r_event, "AplEvent_OnSetPTZPreset", METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError,
                    [&] { SavePreset(r_mother, r_event); });
}

void RunDeletePtzPreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event)
{
    RunPtzProcedure(r_event, "AplEvent_OnDeletePTZPreset", METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError,
                    [&] { DeletePreset(r_mother, r_event); });
}

void RunGetPtzPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event)
{
    RunPtzProcedure(r_event, "AplEvent_OnGetPTZPresets", METHOD_STATUS_PARAMETER_ERROR, MethodCodeUnknownError,
                    [&] { ReportPresets(r_mother, r_event); });
}

void StartProcedures::OnSetPTZPreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event)
{
    RunSetPtzPreset(r_mother, r_event);
}

void StartProcedures::OnDeletePTZPreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event)
{
    RunDeletePtzPreset(r_mother, r_event);
}

void StartProcedures::OnGetPTZPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event)
{
    RunGetPtzPresets(r_mother, r_event);
}

} // namespace DURedEzo_RazirOvEVud
