// DURedEzo_CamInfo.h
// The camera information report. AplEvent_ReqSendCamInfo asks the camera over ONVIF what
// it can do (PTZ spaces and ranges, home position, presets, video encoder and audio
// configurations), builds the PTZ object that the PTZ commands use, fills the encoder
// token registries that the device setting checks, sends "reportDevice", waits for the
// service's reply and asks for the device setting with "requestSetting". The placeholder
// report (MainEventThread::SendInvalidCameraInfo) tells the service of a camera that
// exists but cannot be reached.
//
// A report that cannot reach the service (the channel down while it is sent, or the
// service's reply lost with the connection) is posted again once the channel is
// connected (MainEventThread::ScheduleCamInfoResend), so that the camera is still asked
// for its device setting.
//
// Thread: the event thread (the processing mutex held), except where noted.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_DriverIf.h"
#include "DURedEzo_JSON.h"
#include "DURedEzo_PTZ_ConvDriver.h"
#include "DURedEzo_String.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

// Kind 3, plain: the camera information report.
class AplEvent_ReqSendCamInfo : public AplEvent
{
public:
    AplEvent_ReqSendCamInfo() : AplEvent(AplEventKind_ReqSendCamInfo) {}
    /// Throws OnvifUtil::OnvifCheckFailed when a camera query fails (nothing sent) and
    /// ServerMethodException when the service connection is missing, the reply did not
    /// come or the body could not be built or sent; the event loop reports both.
    void ProcEvent(MainEventThread& r_mother) override;
};

// The camera's identity as the report gives it (from the camera driver).
struct CamInfoIdentity {
    FixedString mv_app_version;
    FixedString mv_protocol; // the driver's protocol text ("https" is reported as "HTTPS")
    FixedString mv_ip_address;
    uint32_t mv_port = 0;
    FixedString mv_mac;
    FixedString mv_firmware;
    FixedString mv_company;
    FixedString mv_number;
};

// The PTZ part of the report.
struct CamInfoPtz {
    bool mv_ptz_control = false;  // a pan/tilt converter was built
    bool mv_home_control = false;
    int32_t mv_preset_max = 0;
    std::vector<PresetRate_Tag> mv_presets;
};

// The video encoder configurations of the report (H.264 first, then JPEG).
struct CamInfoEncoders {
    std::list<ONVIFCommunicationLib::VideoEncConfigSummary> mv_h264;
    std::list<ONVIFCommunicationLib::VideoEncConfigSummary> mv_jpeg;
};

/// The identity texts of the driver (the IP address is read again).
CamInfoIdentity ReadCamInfoIdentity(ITelkCamDriver& r_driver);

/// The PTZ abilities: the converters from the camera's generic position spaces, the
/// driver's PTZ-control flag and a new PTZ object (MainEventThread::CreatePTZ); with a
/// converter, the home capability and the presets. Throws OnvifUtil::OnvifCheckFailed
/// when a query fails (a failed capability or range query changes nothing).
CamInfoPtz QueryCamInfoPtz(MainEventThread& r_mother, ONVIFCommunicationLib::IOnvifHandler& r_handler,
                           ITelkCamDriver& r_driver);

/// The name of a log level in the report: 1 "FATAL", 3 "WARNING", 4 "INFO", 5 "DEBUG",
/// 6 "TRACE", any other "ERROR".
const char* LogLevelName(uint32_t v_level);

/// "HTTPS" for exactly "https", otherwise "HTTP".
const char* ReportedProtocol(const FixedString& cr_protocol);

/// One preset of the report: "onvif_preset_token", "name", and "position" with "x", "y"
/// and "zoom" for the values present (no "position" without any).
std::shared_ptr<JSONValue_Object> PresetObject(const PresetRate_Tag& cr_preset);

/// The "reportDevice" body. Fills the token registries on the way (every H.264 token
/// under the H.264 registry's mutex, then every JPEG token under the JPEG registry's);
/// throws std::bad_optional_access for an entry without token or encoding.
FixedString BuildReportDeviceBody(const CamInfoIdentity& cr_identity, const CamInfoPtz& cr_ptz, bool v_audio,
                                  const char* cp_log_level, const CamInfoEncoders& cr_encoders);

/// The placeholder "reportDevice" body with the MAC address stored by the camera start.
FixedString BuildPlaceholderReportBody(const CamInfoIdentity& cr_identity, const FixedString& cr_stored_mac);

} // namespace DURedEzo_RazirOvEVud
