// OnvifClientProfiles.cpp
// OnvifClient: the client's media profiles at Init (deletion of earlier ones, the cache of
// the camera's profiles, creation) and their rebuilding by UpdateVideoProfiles.
#include "OnvifClient.h"

#include "Log.h"
#include "OnvifClientLog.h"

namespace ONVIFCommunicationLib {

using namespace DURedEzo_RazirOvEVud;

// Builds the client's own media profiles on the camera and rebuilds one of them on request. At
// Init the earlier ones are deleted first, then the remaining camera profiles are read into
// mv_profile_cache, then CreateVideoProfiles makes one profile for each table row with a matching
// encoder configuration. UpdateVideoProfiles works from that cache: it finds the record using the
// wanted encoder configuration, deletes the client's profiles, creates one anew and attaches the
// video source and audio named in the record. mv_profile_map ties integer keys to profile tokens,
// and mv_ptz_supported follows the outcome of the PTZ steps.
int OnvifClient::ClearExistedProfiles()
{
    std::vector<ProfileDt> v_profiles;
    const int v_listed = GetProfiles(v_profiles);
    // The overload called here also turns an empty list into EFailure, so a camera that lists no
    // profile at all ends the method with that error.
    if (v_listed != ESuccess) {
        return v_listed;
    }
    // The marks decide what is deleted below: a key that is not found in the camera's list is
    // skipped, and profiles that belong to no key stay on the camera.
    mv_profile_map.MarkFound(v_profiles);
    for (const auto& cr_row : VideoEncodingProfileTable) {
        if (!mv_profile_map.IsFound(cr_row.first)) {
            continue;
        }
        const std::string v_token = mv_profile_map.ProfileToken(cr_row.first);
        // A failed deletion costs only a warning. The loop goes on with the next key and the
        // method still returns ESuccess.
        if (DeleteProfile(v_token) != ESuccess) {
            ONVIF_CLIENT_LOG(LOG_LV_WARNG, "ClearExistedProfiles", "Failed to delete Profile (%s)", v_token.c_str());
        }
    }
    return ESuccess;
}

// Hands the camera's list to the caller and leaves mv_profile_cache alone, unlike the overload
// without arguments. ESuccess guarantees at least one entry; an empty list and any failure except
// refused credentials both end as EFailure with the same "no profile" message.
int OnvifClient::GetProfiles(std::vector<ProfileDt>& r_profiles)
{
    GetProfilesResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_response);
    if (v_result == ESuccess) {
        r_profiles = std::move(v_response.mv_Profiles);
        if (!r_profiles.empty()) {
            return ESuccess;
        }
    } else if (v_result == EFailureAuth) {
        return v_result; // refused credentials, not a camera without profiles: the fault stays the reason
    }
    ONVIF_CLIENT_LOG(LOG_LV_ERROR, "GetProfiles", "[NO_PROFILE] There is not any profile in the camera");
    SetLastErrMsg("There is not any profile in the camera");
    return EFailure;
}

// Turns one listed profile into a CachedProfile record that UpdateVideoProfiles can later search.
// It sends two audio requests of its own, so a camera listing 3 complete profiles costs 1 + 3 * 2
// = 7 requests in GetProfiles.
void OnvifClient::cacheProfile(const ProfileDt& cr_profile)
{
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetProfiles", "# Profile = %s ---------------------------------------",
                     cr_profile.mv_Token.c_str());
    // Both video configurations are needed: the encoder token is what findCachedProfile matches,
    // and the source token is what a rebuilt profile gets attached. A profile lacking either is
    // left out of the cache.
    if (!cr_profile.mv_VideoEncoderConfiguration.has_value() || !cr_profile.mv_VideoSourceConfiguration.has_value()) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, "GetProfiles", "Video Encoder / Source Config is not existed.");
        return;
    }
    const VideoEncoderConfigurationDt& cr_encoder = *cr_profile.mv_VideoEncoderConfiguration;
    CachedProfile v_record;
    v_record.mv_ProfileToken = cr_profile.mv_Token;
    v_record.mv_VideoEncoderToken = cr_encoder.mv_Token;
    v_record.mv_Encoding = cr_encoder.mv_Encoding.value(); // an encoder without Encoding: bad_optional_access
    v_record.mv_VideoSourceToken = cr_profile.mv_VideoSourceConfiguration->mv_Token;
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetProfiles", "## Video Encoder = %s (%s)", cr_encoder.mv_Token.c_str(),
                     v_record.mv_Encoding->c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetProfiles", "## Video Source  = %s", v_record.mv_VideoSourceToken.c_str());
    // A failure leaves the token empty: audio is optional.
    GetCompatibleAudioEncoderConfigurations(cr_profile.mv_Token, v_record.mv_AudioEncoderToken);
    GetCompatibleAudioSourceConfigurations(cr_profile.mv_Token, v_record.mv_AudioSourceToken);
    // Without a PTZ configuration mv_PtzToken is not filled, which attachCachedConfigs later reads
    // as a profile without PTZ.
    if (cr_profile.mv_PTZConfiguration.has_value()) {
        v_record.mv_PtzToken = cr_profile.mv_PTZConfiguration->mv_Token;
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetProfiles", "## Ptz Config = %s", v_record.mv_PtzToken.c_str());
    }
    // The record is appended only when complete, so an exception thrown earlier in the method
    // leaves no half-filled entry behind.
    mv_profile_cache.push_back(std::move(v_record));
}

// Fills mv_profile_cache from the camera's list. Success is judged by the cache and not by the
// length of the list: starting from an empty cache, 4 listed profiles without a video encoder are
// all skipped and the result is EFailure.
int OnvifClient::GetProfiles()
{
    GetProfilesResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_response);
    if (v_result == ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, "GetProfiles", "num of Profile: %d", static_cast<int>(v_response.mv_Profiles.size()));
        for (const ProfileDt& cr_profile : v_response.mv_Profiles) {
            cacheProfile(cr_profile);
        }
    }
    // The refused login is told apart before the general case below, because InitStepFailure
    // passes EFailureAuth on to the caller and the general message would replace the reason.
    if (mv_profile_cache.empty() && v_result == EFailureAuth) {
        return v_result; // the fault stays the reason
    }
    if (mv_profile_cache.empty()) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, "GetProfiles", "[NO_PROFILE] There is not any profile in the camera");
        SetLastErrMsg("There is not any profile in the camera");
        return EFailure;
    }
    return ESuccess;
}

// Common body of the two audio lookups; v_encoder selects the operation, the log texts and the
// selection rule. r_token is written only when a configuration is chosen, so ESuccess with an
// unchanged r_token means that the camera offered nothing suitable.
int OnvifClient::getCompatibleAudio(bool v_encoder, const std::string& cr_profile_token, std::string& r_token)
{
    const char* cp_func = v_encoder ? "GetCompatibleAudioEncoderConfigurations" : "GetCompatibleAudioSourceConfigurations";
    const char* cp_kind = v_encoder ? "Encoder" : "Source";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::%s(%s)", cp_func, cr_profile_token.c_str());
    // One response type serves both operations. Only the token and the optional encoding are read
    // from its entries, and the encoding is looked at for encoders alone.
    GetAudioSourceConfigurationsResponseDt v_response;
    const SoapOperation v_operation = v_encoder ? SoapOperation::GetCompatibleAudioEncoderConfigurations
                                                : SoapOperation::GetCompatibleAudioSourceConfigurations;
    const int v_result = OnvifRequestInvoke(v_operation, ProfileTokenRequestDt{cr_profile_token}, v_response);
    if (v_result == ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "## Audio %s : %d ------------------------", cp_kind,
                         static_cast<int>(v_response.mv_Configurations.size()));
        // The order of the camera's answer decides. With encoders listed as G711, AAC, AAC the
        // second one is taken; for sources the test on v_encoder succeeds first, so their encoding
        // is never unwrapped.
        for (const AudioSourceConfigurationDt& cr_config : v_response.mv_Configurations) {
            // Encoders: the first AAC one (a listed encoder without Encoding: bad_optional_access);
            // sources: the first one.
            if (!v_encoder || cr_config.mv_Encoding.value() == "AAC") {
                r_token = cr_config.mv_Token;
                ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "## Audio %s = %s", cp_kind, r_token.c_str());
                // Stopping at the first hit matters, since otherwise a later match would overwrite
                // the token.
                break;
            }
        }
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::%s= %d", cp_func, v_result);
    return v_result;
}

int OnvifClient::GetCompatibleAudioEncoderConfigurations(const std::string& cr_profile_token, std::string& r_token)
{
    return getCompatibleAudio(true, cr_profile_token, r_token);
}

int OnvifClient::GetCompatibleAudioSourceConfigurations(const std::string& cr_profile_token, std::string& r_token)
{
    return getCompatibleAudio(false, cr_profile_token, r_token);
}

// Picks one encoder configuration per table key. The camera's list is fetched once and searched
// anew for each row, so two rows with the same encoding would get the same token. A key without a
// match gets no entry, and CreateVideoProfiles then creates no profile for it.
int OnvifClient::SelectVideoEncoderConfigurations(std::map<int, std::string>& r_selection)
{
    GetVideoEncoderConfigurationsResponseDt v_response;
    const int v_result = OnvifRequestInvoke(SoapOperation::GetVideoEncoderConfigurations, EmptyType{}, v_response);
    if (v_result != ESuccess) {
        return v_result;
    }
    for (const auto& cr_row : VideoEncodingProfileTable) {
        // The lookup with at() throws std::out_of_range if the table names an encoding that has no
        // entry among the names.
        const std::string& cr_wanted = VideoEncodingNames.at(cr_row.second.mv_VideoEncoding);
        for (const VideoEncoderConfigurationDt& cr_config : v_response.mv_Configurations) {
            if (cr_config.mv_Encoding.has_value() && *cr_config.mv_Encoding == cr_wanted) {
                r_selection[cr_row.first] = cr_config.mv_Token;
                // The first match wins: if the wanted encoding stands in second and third place of
                // the answer, the second configuration is used.
                break;
            }
        }
    }
    return v_result;
}

// Creates the profile of one key and attaches its configurations step by step. The encoder and the
// video source are required and end the method on failure; audio and PTZ are optional and cost
// only a warning. A required step that fails leaves the profile already created on the camera.
int OnvifClient::createOneProfile(int v_key, const std::string& cr_venc_token)
{
    const char* cp_func = "CreateVideoProfiles";
    ProfileDt v_created;
    int v_result = CreateProfile(mv_profile_map.BaseName(), mv_profile_map.ProfileToken(v_key), v_created);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func, "[Exit ] OnvifClient::CreateVideoProfiles() can not create profile.");
        return v_result;
    }
    // The map takes over what the camera returned before anything is attached, because the steps
    // below are given only the key and not the token.
    mv_profile_map.Replace(v_key, v_created);
    v_result = AddVideoEncoderConfig(v_key, cr_venc_token);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func,
                         "[Exit ] OnvifClient::CreateVideoProfiles() can not add VideoEncodeConfiguration.");
        return v_result;
    }
    v_result = AddFirstVideoSource(v_key);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func,
                         "[Exit ] OnvifClient::CreateVideoProfiles() can not add VideoSourceConfiguration.");
        return v_result;
    }
    // The two audio steps are independent here: the source is tried even when no encoder could be
    // added. attachCachedConfigs, in contrast, treats them as a pair.
    if (AddAacAudioEncoderConfig(v_key) != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, "AudioEncodingConfiguration may not be existed.");
    }
    if (AddFirstAudioSource(v_key) != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, "AudioSourceConfiguration may not be existed.");
    }
    // The flag is tested first, so no PTZ request is sent to a camera already known to lack it.
    if (mv_ptz_supported && AssignPtzConf(v_key) != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, "[Exit ] OnvifClient::CreateVideoProfiles() can not add PtzConfiiguration.");
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, " change IsPtzSupported to FALSE.");
        // The flag belongs to the whole client and not to this key. After a failure for the first
        // key the following keys are not tried, and the Ptz methods refuse their calls.
        mv_ptz_supported = false;
    }
    return ESuccess;
}

// Selects the encoder configurations first and only then creates profiles, so a failed selection
// leaves the camera unchanged. The first key whose required steps fail stops the loop; profiles
// created for earlier keys remain.
int OnvifClient::CreateVideoProfiles()
{
    const char* cp_func = "CreateVideoProfiles";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::CreateVideoProfiles()");
    std::map<int, std::string> v_selection;
    const int v_selected = SelectVideoEncoderConfigurations(v_selection);
    if (v_selected != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::CreateVideoProfiles() with Error.");
        return v_selected;
    }
    for (const auto& cr_row : VideoEncodingProfileTable) {
        const auto v_chosen = v_selection.find(cr_row.first);
        // A missing encoding is no error as long as another key has one: a camera with JPEG only
        // still gets its JPEG profile.
        if (v_chosen == v_selection.end()) {
            continue;
        }
        const int v_result = createOneProfile(cr_row.first, v_chosen->second);
        if (v_result != ESuccess) {
            return v_result;
        }
    }
    // With an empty selection the loop above has skipped every row and nothing was created, so
    // this is the case where the camera matches none of the table's encodings.
    if (v_selection.empty()) {
        SetLastErrMsg("There is not any video configuration for all profiles");
        return EFailure;
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::CreateVideoProfiles()");
    return ESuccess;
}

// Returns the first record with both the token and the encoding of the key: key 1 stands for H264,
// any other key for JPEG. The pointer leads into mv_profile_cache and becomes invalid when that
// vector reallocates; nullptr means no match. A record whose optional fields are empty compares
// unequal.
const CachedProfile* OnvifClient::findCachedProfile(int v_key, const std::string& cr_token) const
{
    const char* cp_wanted = v_key == 1 ? "H264" : "JPEG";
    for (const CachedProfile& cr_record : mv_profile_cache) {
        if (cr_record.mv_VideoEncoderToken == cr_token && cr_record.mv_Encoding == std::string(cp_wanted)) {
            return &cr_record;
        }
    }
    return nullptr;
}

// Replaces the client's profiles by a single one, for v_key with the encoder configuration
// cr_token. The checks that need no request come first, since after ClearExistedProfiles the old
// profiles are gone and a later failure does not bring them back.
int OnvifClient::UpdateVideoProfiles(int v_key, const std::string& cr_token)
{
    const char* cp_func = "UpdateVideoProfiles";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Enter] OnvifClient::UpdateVideoProfiles(VideoEncConf token=%s)",
                     cr_token.c_str());
    mv_profile_map.ProfileToken(v_key); // a key without entry: std::out_of_range before anything is sent
    if (findCachedProfile(v_key, cr_token) == nullptr) {
        // Without a camera profile of this configuration the rebuilt profile would get an
        // empty video source: refuse before the camera's profiles are touched.
        SetLastErrMsg("No camera profile uses the " + std::string(ProfileKeyName(v_key)) +
                      " video encoder configuration " + cr_token);
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func, "%s", GetLastErrMsg().c_str());
        return EFailure;
    }
    // Any failure of the deletion step, refused credentials included, is returned as plain
    // EFailure here.
    if (ClearExistedProfiles() != ESuccess) {
        Log(ONVIF_LOG_ERROR) << "ClearExistedProfiles failed";
        return EFailure;
    }
    ProfileDt v_created;
    int v_result = CreateProfile(mv_profile_map.BaseName(), mv_profile_map.ProfileToken(v_key), v_created);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func, "[Exit ] OnvifClient::UpdateVideoProfiles() can not create profile.");
        return v_result;
    }
    // As in createOneProfile, the map must hold the new profile before configurations are added by
    // key.
    mv_profile_map.Replace(v_key, v_created);
    v_result = AddVideoEncoderConfig(v_key, cr_token);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func,
                         "[Exit ] OnvifClient::UpdateVideoProfiles() can not add VideoEncodeConfiguration.");
        return v_result;
    }
    // The current selection is recorded once the encoder is attached, so it stays set even if a
    // later step in attachCachedConfigs fails.
    mv_current_venc_token = cr_token;
    mv_current_profile_index = v_key;
    return attachCachedConfigs(v_key, cr_token);
}

// Completes the rebuilt profile with the video source, audio and PTZ of the cached camera profile
// that uses the same encoder configuration. The video source is required, audio is optional, and a
// PTZ failure has its own result code.
int OnvifClient::attachCachedConfigs(int v_key, const std::string& cr_token)
{
    const char* cp_func = "UpdateVideoProfiles";
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "Search valid configs from %d profiles.",
                     static_cast<int>(mv_profile_cache.size()));
    const CachedProfile* cp_match = nullptr;
    for (const CachedProfile& cr_record : mv_profile_cache) {
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " Profile Token(%s) has %s VideoEncConf.", cr_record.mv_ProfileToken.c_str(),
                         cr_record.mv_VideoEncoderToken.value_or("").c_str());
        // Comparing addresses stops the loop at exactly the record findCachedProfile picks, the
        // first match. The walk up to it serves to log the records passed over.
        if (&cr_record == findCachedProfile(v_key, cr_token)) {
            cp_match = &cr_record;
            break;
        }
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "No [%s] token in this profile(%s)", cr_token.c_str(),
                         cr_record.mv_ProfileToken.c_str());
    }
    std::string v_source;
    std::string v_audio_source;
    std::string v_audio_encoder;
    std::string v_ptz;
    if (cp_match != nullptr) {
        // This is the token of the camera profile the configurations are taken from, not that of
        // the profile just created.
        mv_current_profile_token = cp_match->mv_ProfileToken;
        v_source = cp_match->mv_VideoSourceToken;
        ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " - Video Source Config Token: %s", v_source.c_str());
        // Audio is taken only as a pair. A record with a source but no encoder leaves both strings
        // empty, and the audio requests below are then skipped.
        if (!cp_match->mv_AudioSourceToken.empty() && !cp_match->mv_AudioEncoderToken.empty()) {
            v_audio_source = cp_match->mv_AudioSourceToken;
            v_audio_encoder = cp_match->mv_AudioEncoderToken;
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " - Audio Source Config Token: %s", v_audio_source.c_str());
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " - Audio Encoder Config Token: %s", v_audio_encoder.c_str());
        }
        if (!cp_match->mv_PtzToken.empty()) {
            v_ptz = cp_match->mv_PtzToken;
            ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " - Ptz Config Token: %s", v_ptz.c_str());
        }
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "{Selected Configs ==========================================");
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "Profile Token : %s", mv_current_profile_token.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " * Video Encoder Config Token: %s", cr_token.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " * Video Source Config Token : %s", v_source.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " * Audio Encoder Config Token: %s", v_audio_encoder.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " * Audio Source Config Token : %s", v_audio_source.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, " * Ptz Config Token          : %s", v_ptz.c_str());
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "========================================== Selected Configs}");

    const int v_result = AddVideoSourceConfig(v_key, v_source);
    if (v_result != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_ERROR, cp_func,
                         "[Exit ] OnvifClient::UpdateVideoProfiles() can not add VideoSourceConfiguration.");
        return v_result;
    }
    // The short-circuit order matters: empty tokens send nothing, the encoder goes first, and the
    // source is added only if the encoder was accepted. Each way out leads to the same warning and
    // the method goes on.
    if (v_audio_source.empty() || v_audio_encoder.empty() || AddAudioEncoderConfig(v_key, v_audio_encoder) != ESuccess ||
        AddAudioSourceConfig(v_key, v_audio_source) != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, "AudioSourceConfig or AudioEncoderConfig may not be existed.");
    }
    // The flag is set afresh from the matched record, so a value cleared during Init becomes true
    // again if that record has a PTZ token.
    mv_ptz_supported = !v_ptz.empty();
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "%s", mv_ptz_supported ? " IsPtzSupported = TRUE" : " IsPtzSupported = FALSE");
    int v_final = ESuccess;
    if (mv_ptz_supported && AssignPtzConf(v_key) != ESuccess) {
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, "[Exit ] OnvifClient::UpdateVideoProfiles() can not add PtzConfiiguration.");
        ONVIF_CLIENT_LOG(LOG_LV_WARNG, cp_func, " change IsPtzSupported to FALSE.");
        mv_ptz_supported = false;
        // Tells the caller that the profile was built with its video configurations and only PTZ
        // is missing; the other failures in this method return before this point.
        v_final = EFailurePtzAssign;
    }
    ONVIF_CLIENT_LOG(LOG_LV_TRACE, cp_func, "[Exit ] OnvifClient::UpdateVideoProfiles()");
    return v_final;
}

} // namespace ONVIFCommunicationLib
