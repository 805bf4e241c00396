// OnvifHandlerTypes.h
// The records that cross the ONVIF handler's interface, the result codes and the profile
// and encoding selectors. Plain values: an optional member may be absent, lists are ordered.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OnvifTypes.h"

namespace ONVIFCommunicationLib {

// The result of every ONVIF operation.
enum OnvifResult : int32_t {
    ESuccess = 0,
    EFailure = 1,            // refused call, camera busy (408/500/503), a 400 fault about the request's
                             // content (ter:InvalidArgVal ...), or a failed check of the operation
    EFailureNoRetry = -1,    // no sender, transport error, other status, unreadable reply, PTZ checks
    EFailurePtzAssign = -2,  // UpdateVideoProfiles only: the PTZ configuration could not be attached
    EFailureAuth = -3,       // the camera refused the credentials: 401, 403, a ter:NotAuthorized fault,
                             // or 400 without a fault that names another subcode
};

// Profile selector and list filter by video encoding: 0 names the client's JPEG profile,
// 1 its H264 profile, 2 no profile.
enum VideoEncoding : int32_t { VideoEncodingJpeg = 0, VideoEncodingH264 = 1, VideoEncodingMpeg4 = 2, VideoEncodingNone = 3 };
enum AudioEncoding : int32_t { AudioEncodingG711 = 0, AudioEncodingG726 = 1, AudioEncodingAac = 2, AudioEncodingNone = 3 };

using NameValueList = std::vector<std::pair<std::string, std::string>>;

// One parsed event notification. The parser assigns only the fields whose source is
// present and appends to the three lists.
struct EventMessage {
    std::string mv_Topic;             // e.g. "tns1:VideoSource/tnsaxis:LiveStreamAccessed"
    std::string mv_UtcTime;           // empty when absent
    std::string mv_PropertyOperation; // "Initialized", "Changed", "Deleted"; empty when absent
    NameValueList mv_Source;          // SimpleItem (Name, Value) pairs in document order
    NameValueList mv_Data;
    NameValueList mv_Key;
};

// The application's copy of one video encoder configuration: the same record.
using VideoEncConfig = VideoEncoderConfigurationDt;

struct VideoEncConfigSummary {
    std::optional<std::string> mv_Token;    // the video encoder configuration token
    std::optional<std::string> mv_Encoding; // "JPEG" or "H264"
};

struct AudioEncConfigSummary {
    std::optional<std::string> mv_Token;
    std::optional<std::string> mv_Encoding;
};

struct DeviceInfo {
    std::optional<std::string> mv_Manufacturer;
    std::optional<std::string> mv_Model;
    std::optional<std::string> mv_FirmwareVersion;
    std::optional<std::string> mv_SerialNumber;
};

struct PtzCapability {
    std::optional<std::vector<std::string>> mv_AbsolutePanTiltPositionSpace; // position-space URIs
    std::optional<std::vector<std::string>> mv_AbsoluteZoomPositionSpace;
};

struct PtzRange {
    std::optional<std::string> mv_PanTiltSpace;
    std::optional<FloatRangeDt> mv_PanRange;
    std::optional<FloatRangeDt> mv_TiltRange;
    std::optional<std::string> mv_ZoomSpace;
    std::optional<FloatRangeDt> mv_ZoomRange;
    std::optional<FloatRangeDt> mv_PanLimit;
    std::optional<FloatRangeDt> mv_TiltLimit;
    std::optional<FloatRangeDt> mv_ZoomLimit;
};

// Pan/tilt space, pan x, tilt y, zoom space, zoom x (the camera's own coordinates).
using PtzPosition = PtzVectorDt;

struct PtzPreset {
    std::optional<std::string> mv_Name;
    std::optional<std::string> mv_Token;
    std::optional<PtzPosition> mv_Position;
};

// A camera's address and port; also the entry of the camera registry.
struct OnvifObjectInfo {
    std::string mv_IpAddress;
    int32_t mv_Port = 0;
};

// {request text, response text} of each exchange of the most recent operation.
using SoapMessageLog = std::list<std::pair<std::string, std::string>>;

} // namespace ONVIFCommunicationLib
