// OnvifClientMedia.cpp
// OnvifClient: device information and network interfaces, the encoder options and
// configurations of the client's two profiles, and the snapshot and stream addresses.
#include "OnvifClient.h"

#include <algorithm>
#include <cctype>

#include "OnvifAddress.h"
#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

namespace {

// The profile-taking methods below compare their selector with this before they look anything up
// in mv_profile_map. The readers then work from the caller's token alone, while the setters and
// the remover return ESuccess without sending anything.
constexpr int NO_PROFILE = VideoEncodingMpeg4; // the selector 2: no profile

// The token to read a configuration by: the caller's, else the profile's attached one.
std::optional<std::string> ConfigTokenFor(const std::optional<std::string>& cr_given,
                                          const std::optional<std::string>& cr_attached)
{
    // A token given by the caller wins even when the profile has another one attached. If both are
    // absent the result is absent too, which ReadConfiguration takes as nothing to read.
    return cr_given.has_value() ? cr_given : cr_attached;
}

// Reads one encoder configuration by its token; without a token the value becomes absent
// and nothing is sent.
template <class REQUEST, class RESPONSE, class CONFIG>
int ReadConfiguration(OnvifClient& r_client, SoapOperation v_operation, const std::optional<std::string>& cr_token,
                      std::optional<CONFIG>& r_config)
{
    // Absence is a normal outcome here: the caller gets ESuccess with an empty r_config, so it
    // must test the optional as well as the result code.
    if (!cr_token.has_value()) {
        r_config.reset();
        return ESuccess;
    }
    RESPONSE v_response;
    const int v_result = r_client.OnvifRequestInvoke(v_operation, REQUEST{cr_token}, v_response);
    // A failed request leaves r_config as the caller passed it, so an older value can still be in
    // it. Only a missing token clears it.
    if (v_result == ESuccess) {
        r_config = v_response.mv_Configuration;
    }
    return v_result;
}

} // namespace

// Besides filling r_info, this sets mv_manufacturer, which rewriteIproSnapshotUri and
// EventSubscribe use to choose their maker-specific handling. It therefore has to succeed before
// those branches can apply to the camera.
int OnvifClient::GetDevInfo(DeviceInfo& r_info)
{
    GetDeviceInformationResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetDeviceInformation, EmptyType{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    // These four are copied before the Manufacturer check, so r_info is already overwritten when
    // the method returns EFailure for a missing maker. In that case mv_manufacturer keeps its
    // earlier value.
    r_info.mv_Manufacturer = v_response.mv_Manufacturer;
    r_info.mv_Model = v_response.mv_Model;
    r_info.mv_FirmwareVersion = v_response.mv_FirmwareVersion;
    r_info.mv_SerialNumber = v_response.mv_SerialNumber;
    if (!v_response.mv_Manufacturer.has_value()) {
        // The maker decides how events are addressed: without it the information is not usable.
        SetLastErrMsg("The camera's device information has no Manufacturer");
        return EFailure;
    }
    mv_manufacturer = *v_response.mv_Manufacturer;
    return ESuccess;
}

// Entries are appended and the list is not cleared first, so calling twice with the same list
// holds each interface twice. The whole info record is passed on, and a failed request adds
// nothing.
int OnvifClient::GetMacAddress(std::list<NetworkInterfaceInfoDt>& r_interfaces)
{
    GetNetworkInterfacesResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetNetworkInterfaces, EmptyType{}, v_response);
    if (v_result == ESuccess) {
        for (const NetworkInterfacesDt& cr_interface : v_response.mv_NetworkInterfaces) {
            r_interfaces.push_back(cr_interface.mv_Info);
        }
    }
    return v_result;
}

int OnvifClient::GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options, int v_profile,
                                    const std::optional<std::string>& cr_token)
{
    GetVideoEncoderConfigurationOptionsResponseDt v_response;
    int v_result;
    // Without a configuration token the request is empty and v_profile is ignored, so the question
    // is not tied to a profile. With a token, the profile's token is sent along unless the
    // selector is NO_PROFILE.
    if (!cr_token.has_value()) {
        v_result = OnvifRequestInvoke(SoapOperation::GetVideoEncoderConfigurationOptions, EmptyType{}, v_response);
    } else {
        ConfigurationOptionsRequestDt v_request;
        v_request.mv_ConfigurationToken = cr_token;
        if (v_profile != NO_PROFILE) {
            v_request.mv_ProfileToken = mv_profile_map.ProfileToken(v_profile);
        }
        v_result = OnvifRequestInvoke(SoapOperation::GetVideoEncoderConfigurationOptions, v_request, v_response);
    }
    if (v_result == ESuccess) {
        r_options = v_response.mv_Options;
    }
    return v_result;
}

int OnvifClient::GetVideoSrcConfOptions(VideoSourceConfigurationOptionsDt& r_options)
{
    GetVideoSourceConfigurationOptionsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetVideoSourceConfigurationOptions, EmptyType{}, v_response);
    if (v_result == ESuccess) {
        r_options = v_response.mv_Options;
    }
    return v_result;
}

// Unlike the video query, this fills in the profile's attached audio encoder token when the caller
// gives none. With NO_PROFILE and no token, both request fields stay absent and the request is
// still sent.
int OnvifClient::GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options, int v_profile,
                                    const std::optional<std::string>& cr_token)
{
    ConfigurationOptionsRequestDt v_request;
    v_request.mv_ConfigurationToken = cr_token;
    if (v_profile != NO_PROFILE) {
        v_request.mv_ProfileToken = mv_profile_map.ProfileToken(v_profile);
        v_request.mv_ConfigurationToken = ConfigTokenFor(cr_token, mv_profile_map.AudioEncoderToken(v_profile));
    }
    GetAudioEncoderConfigurationOptionsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetAudioEncoderConfigurationOptions, v_request, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    const std::vector<AudioEncoderConfigurationOptionsDt>& cr_list = v_response.mv_Options.mv_Option;
    // The answer may list options for several encodings; the first one named as AAC is taken. For
    // a list of G711, AAC, AAC the second entry is returned.
    const auto v_aac = std::find_if(cr_list.begin(), cr_list.end(), [](const AudioEncoderConfigurationOptionsDt& cr_option) {
        return cr_option.mv_Encoding == AudioEncodingNames.at(AudioEncodingAac);
    });
    // Without an AAC entry r_options is left untouched and the result is still ESuccess. A caller
    // that needs to tell the difference should pass in an empty optional.
    if (v_aac != cr_list.end()) {
        r_options = *v_aac;
    }
    return ESuccess;
}

int OnvifClient::GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int v_profile,
                                   const std::optional<std::string>& cr_token)
{
    // REQUEST and RESPONSE are named explicitly because they cannot be deduced, while CONFIG
    // follows from r_config. NO_PROFILE without a caller's token gives no token at all, so
    // r_config is emptied and the camera is not asked.
    return ReadConfiguration<GetVideoEncoderConfigurationRequestDt, GetVideoEncoderConfigurationResponseDt>(
        *this, SoapOperation::GetVideoEncoderConfiguration,
        ConfigTokenFor(cr_token, v_profile != NO_PROFILE ? mv_profile_map.VideoEncoderToken(v_profile) : std::nullopt),
        r_config);
}

int OnvifClient::GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config, int v_profile,
                                   const std::optional<std::string>& cr_token)
{
    return ReadConfiguration<GetAudioEncoderConfigurationRequestDt, GetAudioEncoderConfigurationResponseDt>(
        *this, SoapOperation::GetAudioEncoderConfiguration,
        ConfigTokenFor(cr_token, v_profile != NO_PROFILE ? mv_profile_map.AudioEncoderToken(v_profile) : std::nullopt),
        r_config);
}

// Works in two steps: write the configuration to the camera, then make sure the profile uses it.
// If the second step fails, the error is returned although the camera has already accepted the new
// settings.
int OnvifClient::SetVideoEncConfig(const VideoEncoderConfigurationDt& cr_config, int v_profile)
{
    if (v_profile == NO_PROFILE) {
        return ESuccess;
    }
    EmptyType v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::SetVideoEncoderConfiguration,
                                            SetVideoEncoderConfigurationRequestDt{cr_config, true}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    // The map holds the token last recorded for this profile. If "enc1" is recorded and cr_config
    // carries "enc1", no add request is needed; with "enc2" the configuration is attached, and the
    // map is updated once the camera accepts it.
    if (mv_profile_map.VideoEncoderToken(v_profile) == cr_config.mv_Token) {
        return ESuccess;
    }
    return AddVideoEncoderConfig(v_profile, cr_config.mv_Token);
}

// Follows the same write-then-attach order as SetVideoEncConfig, but compares and records the
// profile's audio encoder token.
int OnvifClient::SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int v_profile)
{
    if (v_profile == NO_PROFILE) {
        return ESuccess;
    }
    EmptyType v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::SetAudioEncoderConfiguration,
                                            SetAudioEncoderConfigurationRequestDt{cr_config, true}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    if (mv_profile_map.AudioEncoderToken(v_profile) == cr_config.mv_Token) {
        return ESuccess;
    }
    return AddAudioEncoderConfig(v_profile, cr_config.mv_Token);
}

// Only the request is sent. The audio encoder token recorded in mv_profile_map is not changed
// here.
int OnvifClient::RemoveAudioEncConfig(int v_profile)
{
    if (v_profile == NO_PROFILE) {
        return ESuccess;
    }
    EmptyType v_response;
    return OnvifRequestInvoke(SoapOperation::RemoveAudioEncoderConfiguration,
                              ProfileTokenRequestDt{mv_profile_map.ProfileToken(v_profile)}, v_response);
}

void OnvifClient::rewriteIproSnapshotUri(MediaUriDt& r_uri) const
{
    // WriteLog is called directly because this line carries a source text and function name that
    // differ from those ONVIF_CLIENT_LOG would supply.
    WriteLog(LOG_LV_TRACE, "src/ONVIF/src/onvif_client/OnvifClient.h", "IsIproCamera", __LINE__, "IsIproCamera()");
    std::string v_maker = mv_manufacturer;
    // Lower-casing a copy makes the maker test independent of case, so "Panasonic" and "PANASONIC"
    // both match, and mv_manufacturer keeps its spelling. Taking the character as unsigned char
    // matters because std::tolower is undefined for negative values other than EOF.
    std::transform(v_maker.begin(), v_maker.end(), v_maker.begin(),
                   [](unsigned char v_char) { return static_cast<char>(std::tolower(v_char)); });
    if ((v_maker != "i-pro" && v_maker != "panasonic") || mv_current_profile_index != VideoEncodingJpeg) {
        return;
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetSnapshotUri", "This is i-PRO camera");
    std::string& r_text = r_uri.mv_Uri.value(); // no Uri: bad_optional_access
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetSnapshotUri", "SnapShots Uri: %s", r_text.c_str());
    // An address that already names a stream is kept as the camera gave it, so the parameter is
    // not added twice.
    if (r_text.find("stream=") != std::string::npos) {
        return;
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetSnapshotUri", "stream= is not found!");
    std::string v_digits;
    // All digits of the current video encoder token are kept in order and joined, wherever they
    // stand. A token "venc_2" appends "&stream=2", and "a1b2" appends "&stream=12".
    std::copy_if(mv_current_venc_token.begin(), mv_current_venc_token.end(), std::back_inserter(v_digits),
                 [](char v_char) { return v_char >= '0' && v_char <= '9'; });
    r_text += "&stream=" + v_digits;
}

// Asks for the current profile, held in mv_current_profile_token, rather than one looked up by
// key, so the current profile members must be set beforehand.
int OnvifClient::GetSnapshotUri(MediaUriDt& r_uri)
{
    GetSnapshotUriResponseDt v_response;
    const int v_result =
        OnvifRequestInvoke(SoapOperation::GetSnapshotUri, ProfileTokenRequestDt{mv_current_profile_token}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    r_uri = v_response.mv_MediaUri;
    if (r_uri.mv_Uri.has_value()) {
        *r_uri.mv_Uri = ConfineToCameraLogged(*r_uri.mv_Uri, mv_camera_address, mv_camera_port, false, "snapshot address");
    }
    // Runs after the address has been confined to the camera, so the stream parameter is added to
    // the final address and not lost to a later replacement.
    rewriteIproSnapshotUri(r_uri);
    return ESuccess;
}

int OnvifClient::GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol)
{
    GetStreamUriRequestDt v_request;
    v_request.mv_StreamSetup.mv_Transport.mv_Protocol = cr_protocol;
    // The stream address is asked for the H264 profile whatever the current profile is; the caller
    // chooses only the transport protocol.
    v_request.mv_ProfileToken = mv_profile_map.ProfileToken(VideoEncodingH264);
    GetStreamUriResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetStreamUri, v_request, v_response);
    if (v_result == ESuccess) {
        r_uri = v_response.mv_MediaUri;
        // An answer without a Uri still counts as success, so the caller has to check mv_Uri
        // before using it.
        if (r_uri.mv_Uri.has_value()) {
            *r_uri.mv_Uri = ConfineToCameraLogged(*r_uri.mv_Uri, mv_camera_address, mv_camera_port, false, "stream address");
        }
    }
    return v_result;
}

} // namespace ONVIFCommunicationLib
