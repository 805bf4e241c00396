// DURedEzo_PtzProcedures.h
// The procedures of the PTZ direct methods: the move ("desiredPtz") and the position
// report ("requestReportPtz"), the presets ("desiredSavePtzPreset",
// "desiredDeletePtzPreset", "requestReportPtzPresets") and the click centering
// ("desiredClickCentering"). The start procedures (StartProcedures) hand these events to
// them.
//
// Each procedure leaves its outcome in the event (status, result code, result message;
// both texts empty on success) and lets no exception out. The PTZ commands act only when
// the camera information report has built a PTZ object with a converter; otherwise they
// answer "notSupportPtz".
//
// Thread: the event thread, with the processing mutex held. The camera calls block it:
// the ONVIF requests within the camera HTTP worker's time-out, the click centering within
// the VAPIX client's limits (GetClickCenteringConfig).
#pragma once

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_VAPIXClient.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

/// "desiredPtz": home, a preset, or an absolute position in normalised values. Missing
/// axes keep the head's current values (a move without any coordinate leaves the head
/// where it is: the camera receives the position it reported).
void RunPtzSetting(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event);
/// "requestReportPtz": sends "reportPtz" with the head's normalised position.
void RunPtzGetting(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event);

/// "desiredSavePtzPreset": stores the current position as a new preset, or over an
/// existing one that the camera lists.
void RunSetPtzPreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event);
/// "desiredDeletePtzPreset": removes a preset by its token.
void RunDeletePtzPreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event);
/// "requestReportPtzPresets" (and the report after a save or delete): sends
/// "reportPtzPresets" with every preset in normalised form.
void RunGetPtzPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event);

/// "desiredClickCentering": centres the view on a point of the recorded picture through
/// VAPIX, with the resolution of the recorder's pending movie setting (1 to 65,535 pixels
/// each way; any other is refused before the request).
void RunClickCentering(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event);

/// Where and how long click centering asks the camera. The defaults are the product's
/// (VAPIXClientConfig: connect 5 s, total 20 s); tests shorten the limits. Thread: any.
void SetClickCenteringConfig(const VAPIXClientConfig& cr_config);
VAPIXClientConfig GetClickCenteringConfig();

} // namespace DURedEzo_RazirOvEVud
