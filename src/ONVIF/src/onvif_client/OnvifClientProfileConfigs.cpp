// OnvifClientProfileConfigs.cpp
// OnvifClient: the profile requests (CreateProfile, DeleteProfile, the Add requests), the
// adds by profile key that record the attached token, the choice of the audio and PTZ
// configurations, and the two encoder configuration lists.
#include "OnvifClient.h"

#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

// ---- requests ----

int OnvifClient::CreateProfile(const std::string& cr_name, const std::string& cr_token, ProfileDt& r_profile)
{
    // r_profile is written only on success. The new profile is not entered in mv_profile_map or
    // mv_profile_cache here, so the adds by key do not learn of it from this call.
    CreateProfileResponseDt v_response;
    const int v_result =
        OnvifRequestInvoke(SoapOperation::CreateProfile, CreateProfileRequestDt{cr_name, cr_token}, v_response);
    if (v_result == ESuccess) {
        r_profile = std::move(v_response.mv_Profile);
    }
    return v_result;
}

// Only tells the camera; the token map and the profile cache are left as they are.
int OnvifClient::DeleteProfile(const std::string& cr_profile_token)
{
    EmptyType v_response;
    return OnvifRequestInvoke(SoapOperation::DeleteProfile, ProfileTokenRequestDt{cr_profile_token}, v_response);
}

// Common sender for the four add requests that share one body, a profile token and a configuration
// token. Only v_operation tells the camera which kind is meant, so it must match the kind of
// cr_token.
int OnvifClient::sendAddConfiguration(SoapOperation v_operation, const std::string& cr_profile_token,
                                      const std::string& cr_token)
{
    EmptyType v_response;
    return OnvifRequestInvoke(v_operation, AddConfigurationRequestDt{cr_profile_token, cr_token}, v_response);
}

int OnvifClient::AddVideoEncoderConfiguration(const std::string& cr_profile_token, const std::string& cr_token)
{
    return sendAddConfiguration(SoapOperation::AddVideoEncoderConfiguration, cr_profile_token, cr_token);
}

int OnvifClient::AddAudioEncoderConfiguration(const std::string& cr_profile_token, const std::string& cr_token)
{
    return sendAddConfiguration(SoapOperation::AddAudioEncoderConfiguration, cr_profile_token, cr_token);
}

int OnvifClient::AddAudioSourceConfiguration(const std::string& cr_profile_token, const std::string& cr_token)
{
    return sendAddConfiguration(SoapOperation::AddAudioSourceConfiguration, cr_profile_token, cr_token);
}

int OnvifClient::AddVideoSourceConfiguration(const std::string& cr_profile_token, const std::string& cr_token)
{
    return sendAddConfiguration(SoapOperation::AddVideoSourceConfiguration, cr_profile_token, cr_token);
}

// Takes a profile token, while the overload further down takes a profile key and calls this one.
// PTZ has its own request type, so it cannot go through sendAddConfiguration.
int OnvifClient::AddPtzConfig(const std::string& cr_profile_token, const std::string& cr_token)
{
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "AddPtzConfig", "[Enter] OnvifClient::AddPtzConfig(profile_token=%s , ptz_token=%s)",
                     cr_profile_token.c_str(), cr_token.c_str());
    EmptyType v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::AddPTZConfiguration,
                                            AddPtzConfigurationRequestDt{cr_profile_token, cr_token}, v_response);
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "AddPtzConfig", "[Exit ] OnvifClient::AddPtzConfig()=%d", v_result);
    return v_result;
}

// ---- adds by profile key ----

int OnvifClient::recordAdded(int v_key, ProfileConfigKind v_kind, const std::string& cr_token, int v_result)
{
    if (v_result == ESuccess) {
        mv_profile_map.RecordToken(v_key, v_kind, cr_token);
    }
    return v_result;
}

// Translates the key to its profile token, sends the add and records the result, as the next three
// adds do for their kinds. Calling AddVideoEncoderConfiguration directly would attach the token
// without updating the map.
int OnvifClient::AddVideoEncoderConfig(int v_key, const std::string& cr_token)
{
    return recordAdded(v_key, ProfileConfigKind::VideoEncoder, cr_token,
                       AddVideoEncoderConfiguration(mv_profile_map.ProfileToken(v_key), cr_token));
}

int OnvifClient::AddAudioEncoderConfig(int v_key, const std::string& cr_token)
{
    return recordAdded(v_key, ProfileConfigKind::AudioEncoder, cr_token,
                       AddAudioEncoderConfiguration(mv_profile_map.ProfileToken(v_key), cr_token));
}

int OnvifClient::AddAudioSourceConfig(int v_key, const std::string& cr_token)
{
    return recordAdded(v_key, ProfileConfigKind::AudioSource, cr_token,
                       AddAudioSourceConfiguration(mv_profile_map.ProfileToken(v_key), cr_token));
}

int OnvifClient::AddVideoSourceConfig(int v_key, const std::string& cr_token)
{
    return recordAdded(v_key, ProfileConfigKind::VideoSource, cr_token,
                       AddVideoSourceConfiguration(mv_profile_map.ProfileToken(v_key), cr_token));
}

// Both overloads log an enter and an exit line, so one call by key produces two nested pairs in
// the log.
int OnvifClient::AddPtzConfig(int v_key, const std::string& cr_token)
{
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "AddPtzConfig", "[Enter] OnvifClient::AddPtzConfig(Profile=%s , Token=%s)",
                     ProfileKeyName(v_key), cr_token.c_str());
    const int v_result =
        recordAdded(v_key, ProfileConfigKind::Ptz, cr_token, AddPtzConfig(mv_profile_map.ProfileToken(v_key), cr_token));
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "AddPtzConfig", "[Exit ] OnvifClient::AddPtzConfig()=%d", v_result);
    return v_result;
}

// A video source is required: an empty list is an error with its own message and code, whereas
// AddFirstAudioSource accepts one. The first configuration listed is taken without comparing the
// others.
int OnvifClient::AddFirstVideoSource(int v_key)
{
    GetVideoSourceConfigurationsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetVideoSourceConfigurations, EmptyType{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    if (v_response.mv_Configurations.empty()) {
        // The key must have a row in VideoEncodingProfileTable, since at() throws for one that is
        // not there.
        SetLastErrMsg("There is not any video source configuration for profile " +
                      VideoEncodingProfileTable.at(v_key).mv_NameSuffix);
        return EFailureNoRetry;
    }
    return AddVideoSourceConfig(v_key, v_response.mv_Configurations.front().mv_Token);
}

int OnvifClient::AddFirstAudioSource(int v_key)
{
    GetAudioSourceConfigurationsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetAudioSourceConfigurations, EmptyType{}, v_response);
    // A camera without audio sources answers with an empty list, and v_result is then ESuccess.
    // The profile simply stays without audio, so success does not prove that a source was
    // attached.
    if (v_result != ESuccess || v_response.mv_Configurations.empty()) {
        return v_result;
    }
    return AddAudioSourceConfig(v_key, v_response.mv_Configurations.front().mv_Token);
}

int OnvifClient::AddAacAudioEncoderConfig(int v_key)
{
    // The encoding wanted comes from the table row of the key. A row without an audio encoding
    // makes value() throw, so call this only for keys that have one.
    const int v_encoding = VideoEncodingProfileTable.at(v_key).mv_AudioEncoding.value();
    std::list<AudioEncConfigSummary> v_list;
    const int v_result = GetAudioEncConfigList(v_list, v_encoding);
    // The list starts empty, so it is empty here either because the request failed or because
    // nothing matched. Returning v_result keeps the two apart: an error code for the first,
    // ESuccess with nothing attached for the second.
    if (v_list.empty()) {
        return v_result;
    }
    return AddAudioEncoderConfig(v_key, v_list.front().mv_Token.value());
}

// ---- the PTZ configuration ----

int OnvifClient::AssignPtzConf(int v_key)
{
    const char* cp_func = "AssignPtzConf";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::AssignPtzConf(Profile=%s)", ProfileKeyName(v_key));
    PtzGetConfigurationsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetConfigurations, EmptyType{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    const std::vector<PtzConfigurationDt>& cr_configs = v_response.mv_PTZConfiguration;
    if (cr_configs.empty()) {
        SetLastErrMsg("There is not any PTZ configuration");
        return EFailureNoRetry;
    }
    // The first configuration whose default pan/tilt or zoom space is a generic one (whole
    // text), else the first listed.
    const PtzConfigurationDt* cp_chosen = nullptr;
    // One matching space is enough and the first match ends the search. With A using its own
    // spaces, B having the generic zoom space and C having both generic ones, B is chosen.
    for (const PtzConfigurationDt& cr_config : cr_configs) {
        if (cr_config.mv_DefaultAbsolutePantTiltPositionSpace == std::string(GENERIC_PAN_TILT_SPACE) ||
            cr_config.mv_DefaultAbsoluteZoomPositionSpace == std::string(GENERIC_ZOOM_SPACE)) {
            cp_chosen = &cr_config;
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::AssignPtzConf(GENERIC_SPACE)");
            break;
        }
    }
    if (cp_chosen == nullptr) {
        // The pointer refers into v_response, which lives until the method returns, so it stays
        // valid for the add below.
        cp_chosen = &cr_configs.front();
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::AssignPtzConf()");
    }
    const int v_added = AddPtzConfig(v_key, cp_chosen->mv_Token);
    // PTZ counts as supported only once the configuration is attached to the profile. This method
    // never sets the flag back to false, so a later failure leaves an earlier true in place.
    if (v_added == ESuccess) {
        mv_ptz_supported = true;
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " IsPtzSupported = TRUE");
    }
    return v_added;
}

// ---- encoder configuration lists ----

int OnvifClient::GetVideoEncConfigList(std::list<VideoEncConfigSummary>& r_list, int v_encoding)
{
    // Sends no request: the list is built from mv_profile_cache, so the cache must be filled
    // first. An empty cache adds nothing and still gives ESuccess.
    const char* cp_func = "GetVideoEncConfigList";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "This camera has %d profiles.", static_cast<int>(mv_profile_cache.size()));
    // Only 1 selects H264; any other value, 0 included, selects JPEG.
    const std::string v_wanted = v_encoding == 1 ? "H264" : "JPEG";
    for (const CachedProfile& cr_record : mv_profile_cache) {
        const std::string v_token = cr_record.mv_VideoEncoderToken.value_or("");
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "Profile Token(%s) has %s VideoEncConf.", cr_record.mv_ProfileToken.c_str(),
                         v_token.c_str());
        if (cr_record.mv_Encoding != v_wanted) {
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "  This VideoEncConf is not %s", v_wanted.c_str());
            continue;
        }
        // Several profiles can share one encoder configuration, which should be listed once. For
        // cached pairs v1/H264, v2/JPEG, v1/H264 and encoding 1, only v1 is added. Entries the
        // caller already had in r_list count as listed, and two absent tokens compare equal.
        bool v_listed = false;
        for (const VideoEncConfigSummary& cr_entry : r_list) {
            v_listed = v_listed || cr_entry.mv_Token == cr_record.mv_VideoEncoderToken;
        }
        if (v_listed) {
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "  This VideoEncConf (%s) is already added.", v_token.c_str());
            continue;
        }
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "  Add this VideoEncConf (%s).", v_token.c_str());
        r_list.push_back(VideoEncConfigSummary{cr_record.mv_VideoEncoderToken, cr_record.mv_Encoding});
    }
    return ESuccess;
}

// Asks the camera each time, unlike the video list. Matches are appended without a check for
// duplicates, and a failed request leaves r_list unchanged.
int OnvifClient::GetAudioEncConfigList(std::list<AudioEncConfigSummary>& r_list, int v_encoding)
{
    GetAudioEncoderConfigurationsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetAudioEncoderConfigurations, EmptyType{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    // The name is looked up even for AudioEncodingNone, so the table needs an entry for that value
    // too; at() throws for an index outside it.
    const std::string& cr_name = AudioEncodingNames.at(v_encoding);
    for (const AudioEncoderConfigurationDt& cr_config : v_response.mv_Configurations) {
        // AudioEncodingNone works as a wildcard that lists every configuration; any other value
        // keeps only those whose encoding name is exactly equal.
        if (v_encoding == AudioEncodingNone || cr_config.mv_Encoding == cr_name) {
            r_list.push_back(AudioEncConfigSummary{cr_config.mv_Token, cr_config.mv_Encoding});
        }
    }
    return ESuccess;
}

} // namespace ONVIFCommunicationLib
