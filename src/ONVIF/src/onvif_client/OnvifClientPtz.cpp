// OnvifClientPtz.cpp
// OnvifClient: the PTZ head of the H264 profile (profile-map entry 1) in the camera's own
// coordinates: capability, ranges, node, presets, moves and position.
#include "OnvifClient.h"

#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

namespace {

// Serves PTZ requests for the H264 profile: it reads configuration, ranges, node, presets and
// position, and sends moves and preset changes. Nearly all public methods begin with checkPtz,
// which refuses the call with EFailureNoRetry before anything is sent; GetPtzCapability treats
// missing PTZ as a normal answer instead. Requests are addressed by a token from mv_profile_map,
// either the profile token or the PTZ configuration token, so the profile must have been created
// first. Apart from that map and the PTZ flag the methods share no state, and each call asks the
// camera anew.
constexpr const char* GENERIC_SPACE_PART = "PositionGenericSpace";

// Fixes the profile in one place: whatever profile is streaming, PTZ requests go through the H264
// entry of the map.
std::string ProfileToken(const ProfileMap& cr_map)
{
    return cr_map.ProfileToken(VideoEncodingH264);
}

// One PTZ request whose answer carries nothing the client uses.
template <class REQUEST>
int SendWithoutAnswer(OnvifClient& r_client, SoapOperation v_operation, const REQUEST& cr_request)
{
    // The answer is parsed into an empty type and dropped, so the result code is all the caller
    // learns.
    EmptyType v_response;
    return r_client.OnvifRequestInvoke(v_operation, cr_request, v_response);
}

} // namespace

// Guard for the methods below. It sets the error text itself, so a caller only has to return
// EFailureNoRetry.
bool OnvifClient::checkPtz()
{
    if (IsPtzSupported()) {
        return true;
    }
    SetLastErrMsg("PTZ not supported");
    return false;
}

// Reads the PTZ configuration by its own token and not by the profile token. r_config is written
// only on ESuccess; callers must check the result before using it.
int OnvifClient::getPtzConfiguration(PtzConfigurationDt& r_config)
{
    PtzGetConfigurationResponseDt v_response;
    const int v_result = OnvifRequestInvoke(
        SoapOperation::GetConfiguration, PtzGetConfigurationRequestDt{mv_profile_map.PtzToken(VideoEncodingH264)}, v_response);
    if (v_result == ESuccess) {
        r_config = std::move(v_response.mv_PTZConfiguration);
    }
    return v_result;
}

// Reports the default absolute position spaces of the configuration. A camera without PTZ is no
// error here: the capability is emptied and the result is ESuccess.
int OnvifClient::GetPtzCapability(std::optional<PtzCapability>& r_capability)
{
    if (!IsPtzSupported()) {
        r_capability.reset();
        return ESuccess;
    }
    PtzConfigurationDt v_config;
    const int v_result = getPtzConfiguration(v_config);
    if (v_result != ESuccess) {
        return v_result;
    }
    if (!v_config.mv_DefaultAbsolutePantTiltPositionSpace && !v_config.mv_DefaultAbsoluteZoomPositionSpace) {
        return ESuccess;
    }
    // Each default space becomes a list of one element. A space the configuration does not name
    // leaves its list untouched, so a zoom-only head reports zoom alone.
    PtzCapability v_capability;
    if (v_config.mv_DefaultAbsolutePantTiltPositionSpace) {
        v_capability.mv_AbsolutePanTiltPositionSpace = std::vector<std::string>{*v_config.mv_DefaultAbsolutePantTiltPositionSpace};
    }
    if (v_config.mv_DefaultAbsoluteZoomPositionSpace) {
        v_capability.mv_AbsoluteZoomPositionSpace = std::vector<std::string>{*v_config.mv_DefaultAbsoluteZoomPositionSpace};
    }
    r_capability = std::move(v_capability);
    return ESuccess;
}

// Combines two answers into one PtzRange: the limits set in the configuration, and the ranges the
// camera offers in the configuration options. The second request needs the token from the first
// answer.
int OnvifClient::PtzGetRange(std::list<PtzRange>& r_ranges)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    PtzConfigurationDt v_config;
    int v_result = getPtzConfiguration(v_config);
    if (v_result != ESuccess) {
        return v_result;
    }
    PtzRange v_range;
    v_range.mv_PanTiltSpace = v_config.mv_DefaultAbsolutePantTiltPositionSpace;
    v_range.mv_ZoomSpace = v_config.mv_DefaultAbsoluteZoomPositionSpace;
    // The limits are optional. Pan is the X range and tilt the Y range of the same entry, while
    // zoom has an X range only.
    if (v_config.mv_PanTiltLimits) {
        v_range.mv_PanLimit = v_config.mv_PanTiltLimits->mv_Range.mv_XRange;
        v_range.mv_TiltLimit = v_config.mv_PanTiltLimits->mv_Range.mv_YRange;
    }
    if (v_config.mv_ZoomLimits) {
        v_range.mv_ZoomLimit = v_config.mv_ZoomLimits->mv_Range.mv_XRange;
    }
    PtzGetConfigurationOptionsResponseDt v_options;
    v_result = OnvifRequestInvoke(SoapOperation::GetConfigurationOptions,
                                  PtzGetConfigurationOptionsRequestDt{v_config.mv_Token}, v_options);
    if (v_result != ESuccess) {
        return v_result;
    }
    const SpacesDt& cr_spaces = v_options.mv_PTZConfigurationOptions.mv_Spaces;
    // A camera may list several spaces. The first whose URI contains the generic part supplies pan
    // and tilt: with another space first and the generic one second, the second is used. If none
    // matches, the ranges stay unset.
    for (const AbsolutePanTiltPositionSpaceDt& cr_space : cr_spaces.mv_AbsolutePanTiltPositionSpace) {
        if (cr_space.mv_URI.find(GENERIC_SPACE_PART) != std::string::npos) {
            v_range.mv_PanRange = cr_space.mv_XRange;
            v_range.mv_TiltRange = cr_space.mv_YRange;
            break;
        }
    }
    for (const AbsoluteZoomPositionSpaceDt& cr_space : cr_spaces.mv_AbsoluteZoomPositionSpace) {
        if (cr_space.mv_URI.find(GENERIC_SPACE_PART) != std::string::npos) {
            v_range.mv_ZoomRange = cr_space.mv_XRange;
            break;
        }
    }
    // One entry is appended and the caller's list is not cleared. This happens after both requests
    // succeeded, so a failure leaves the list as it was.
    r_ranges.push_back(v_range);
    return ESuccess;
}

// Returns the whole PTZ node, from which the caller reads the home position support. The node is
// known only through the configuration's mv_NodeToken, hence two requests.
int OnvifClient::PtzGetHomePositionCapability(PtzNodeDt& r_node)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    PtzConfigurationDt v_config;
    int v_result = getPtzConfiguration(v_config);
    if (v_result != ESuccess) {
        return v_result;
    }
    PtzGetNodeResponseDt v_response;
    v_result = OnvifRequestInvoke(SoapOperation::GetNode, PtzGetNodeRequestDt{v_config.mv_NodeToken}, v_response);
    if (v_result == ESuccess) {
        r_node = v_response.mv_PTZNode;
    }
    return v_result;
}

// Appends the camera's presets to r_presets without clearing it; a caller that reuses a list gets
// the old entries as well. On failure nothing is added.
int OnvifClient::PtzGetPresets(std::list<PtzPreset>& r_presets)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    GetPresetsResponseDt v_response;
    const int v_result =
        OnvifRequestInvoke(SoapOperation::GetPresets, ProfileTokenRequestDt{ProfileToken(mv_profile_map)}, v_response);
    if (v_result == ESuccess) {
        for (const PresetDt& cr_preset : v_response.mv_Preset) {
            r_presets.push_back(PtzPreset{cr_preset.mv_Name, cr_preset.mv_Token, cr_preset.mv_MergedPosition});
        }
    }
    return v_result;
}

// Fills in the axis the caller left out, at the cost of a status request. With x = 0.5 given, y
// missing and the head at (0.1, -0.2), the result is (0.5, -0.2).
int OnvifClient::completePanTilt(PtzVectorDt& r_position)
{
    // The schema's PanTilt (a Vector2D) needs both x and y: the missing one keeps the
    // head's current value.
    PtzVectorDt v_current;
    const int v_result = PtzGetPosition(v_current);
    if (v_result != ESuccess) {
        // The earlier message is read before the new one is stored, so the cause of the failed
        // status request stays in the text.
        SetLastErrMsg("The current pan/tilt position could not be read for a move of one axis: " + GetLastErrMsg());
        return v_result;
    }
    // Both values must be present even if only one is missing in the request, because value_or
    // evaluates its argument in any case and would dereference an empty optional below.
    if (!v_current.mv_PanTiltX || !v_current.mv_PanTiltY) {
        SetLastErrMsg("The camera's status has no pan/tilt position for a move of one axis");
        return EFailureNoRetry;
    }
    r_position.mv_PanTiltX = r_position.mv_PanTiltX.value_or(*v_current.mv_PanTiltX);
    r_position.mv_PanTiltY = r_position.mv_PanTiltY.value_or(*v_current.mv_PanTiltY);
    return ESuccess;
}

// Moves pan/tilt, zoom or both. A position with neither is refused before any request; a part the
// caller did not give is left out of the request.
int OnvifClient::PtzAbsoluteMove(const PtzPosition& cr_position)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    // One axis is enough to count as a pan/tilt move; completePanTilt supplies the other.
    const bool v_pan_tilt = cr_position.mv_PanTiltX.has_value() || cr_position.mv_PanTiltY.has_value();
    if (!v_pan_tilt && !cr_position.mv_ZoomX.has_value()) {
        SetLastErrMsg("Invalid parameter");
        return EFailureNoRetry;
    }
    PtzAbsoluteMoveRequestDt v_request;
    v_request.mv_ProfileToken = ProfileToken(mv_profile_map);
    if (v_pan_tilt) {
        // Works on a copy because the parameter is const and the missing axis has to be filled in.
        // A zoom-only move skips this block and therefore needs no status request.
        PtzVectorDt v_position = cr_position;
        if (!v_position.mv_PanTiltX || !v_position.mv_PanTiltY) {
            const int v_completed = completePanTilt(v_position);
            if (v_completed != ESuccess) {
                return v_completed;
            }
        }
        v_request.mv_Position.mv_PanTilt = PanTiltPositionDt(v_position);
    }
    if (cr_position.mv_ZoomX.has_value()) {
        v_request.mv_Position.mv_Zoom = ZoomPositionDt(cr_position);
    }
    EmptyType v_response;
    return OnvifRequestInvoke(SoapOperation::AbsoluteMove, v_request, v_response);
}

int OnvifClient::PtzGotoHomePosition()
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    return SendWithoutAnswer(*this, SoapOperation::GotoHomePosition, ProfileTokenRequestDt{ProfileToken(mv_profile_map)});
}

int OnvifClient::PtzGotoPreset(const std::string& cr_token)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    return SendWithoutAnswer(*this, SoapOperation::GotoPreset, PtzGotoPresetRequestDt{ProfileToken(mv_profile_map), cr_token});
}

// Reads the head's position from the camera's status. A part missing in the answer leaves the
// matching fields of r_position as they were, so a caller that must recognise a missing axis has
// to pass a fresh object, as completePanTilt does.
int OnvifClient::PtzGetPosition(PtzPosition& r_position)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    GetStatusResponseDt v_response;
    const int v_result =
        OnvifRequestInvoke(SoapOperation::GetStatus, ProfileTokenRequestDt{ProfileToken(mv_profile_map)}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    const PositionDt& cr_position = v_response.mv_PTZStatus.mv_Position;
    if (cr_position.mv_PanTilt) {
        r_position.mv_PanTiltSpace = cr_position.mv_PanTilt->mv_PanTiltSpace;
        r_position.mv_PanTiltX = cr_position.mv_PanTilt->mv_PanTiltX;
        r_position.mv_PanTiltY = cr_position.mv_PanTilt->mv_PanTiltY;
    }
    if (cr_position.mv_Zoom) {
        r_position.mv_ZoomSpace = cr_position.mv_Zoom->mv_ZoomSpace;
        r_position.mv_ZoomX = cr_position.mv_Zoom->mv_ZoomX;
    }
    return ESuccess;
}

int OnvifClient::PtzSetHomePosition()
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    return SendWithoutAnswer(*this, SoapOperation::SetHomePosition, PtzSetHomePositionRequestDt{ProfileToken(mv_profile_map)});
}

// With a token the existing preset is overwritten, without one the camera creates a new preset.
// The token the camera assigns is not handed back; PtzGetPresets lists it.
int OnvifClient::PtzSetPreset(const std::optional<std::string>& cr_name, const std::optional<std::string>& cr_token)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    SetPresetResponseDt v_response;
    // An empty token counts as none. The separate request type leaves the token out entirely,
    // instead of sending an empty one that would name no preset.
    if (cr_token.has_value() && !cr_token->empty()) {
        return OnvifRequestInvoke(SoapOperation::SetPreset, SetPresetRequestDt{ProfileToken(mv_profile_map), cr_name, cr_token},
                                  v_response);
    }
    return OnvifRequestInvoke(SoapOperation::SetPreset, SetPresetWithoutTokenRequestDt{ProfileToken(mv_profile_map), cr_name},
                              v_response);
}

int OnvifClient::PtzRemovePreset(const std::string& cr_token)
{
    if (!checkPtz()) {
        return EFailureNoRetry;
    }
    return SendWithoutAnswer(*this, SoapOperation::RemovePreset, PtzRemovePresetRequestDt{ProfileToken(mv_profile_map), cr_token});
}

} // namespace ONVIFCommunicationLib
