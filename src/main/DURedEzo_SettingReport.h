// DURedEzo_SettingReport.h
// The "reportSetting" message: the body that follows an applied device setting (built by
// the camera-mode updater and by the device setting that changes nothing), and the
// procedure of "requestReportSetting", which reads the encoder configuration that the
// camera uses now and reports it.
//
// Thread: the event thread or the camera-mode updater (the report of an applied setting);
// the procedure runs on the event thread with the processing mutex held.
#pragma once

#include <cstdint>
#include <memory>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

/// The GOV of an applied configuration as the service takes it: FrameRateLimit x 1000 /
/// GovLength in integer arithmetic, 0 for a GovLength of 0, 1000 when either is absent.
int64_t AppliedIFrame(const VideoEncConfig& cr_config);

/// The body after a device setting: "method" "reportSetting", "resolution" (the longer
/// edge), "onvif_video_token", and with v_with_rate "bitrate" (BitrateLimit) and
/// "i_frame" (AppliedIFrame). Throws std::bad_optional_access when the resolution, or
/// with v_with_rate the rate control or its bitrate limit, is absent.
std::shared_ptr<JSONValue_Object> BuildAppliedSettingReport(const VideoEncConfig& cr_config, const FixedString& cr_token,
                                                            bool v_with_rate);

/// Logs "<cp_log_prefix>\"<body>\"" at level 6 and sends the body as "reportSetting"
/// (queued while the channel is down). False, after a level-2 line, when there is no
/// service connection driver.
bool WriteSettingReport(MainEventThread& r_mother, const JSONValue_Object& cr_body, const char* cp_log_prefix);

/// The procedure of "requestReportSetting": needs a running recording manager and a
/// recording mode; reads the configuration of the applied setting's token from the
/// camera and sends "method", "resolution" and, in the mode "h264", "bitrate" and
/// "i_frame" (the FrameRateLimit itself). Sets the event's result.
void RunSettingReport(MainEventThread& r_mother, AplEvent_OnGetSetting& r_event);

} // namespace DURedEzo_RazirOvEVud
