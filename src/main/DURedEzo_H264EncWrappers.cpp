// DURedEzo_H264EncWrappers.cpp
// The recorder's logged wrappers of the ONVIF encoder-configuration operations, for the
// device-setting procedure, the camera-mode updater and the setting report. Each asks the
// event thread for its current handler (a camera start may have replaced the one the
// recorder was made with).
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using namespace ONVIFCommunicationLib;

// The token as the entry lines show it: in double quotes, or "(None)".
std::string tokenText(const std::optional<std::string>& cr_token)
{
    // Returned by value: the c_str() that the callers take from it stays valid to the end of the
    // log statement, and must not be kept beyond that.
    return cr_token ? "\"" + *cr_token + "\"" : std::string("(None)");
}

} // namespace

// Gives the caller a share in the handler, so that it stays alive for the whole operation even if
// the event thread replaces its own meanwhile. The result is null when the event thread is gone or
// has no handler; the error line with the operation's name is written here, so the wrappers need
// only return EFailureNoRetry.
std::shared_ptr<IOnvifHandler> H264MovieCamera::currentHandler(const char* cp_operation)
{
    // The event thread is held just for this lookup: the lock ends with this method, and the ONVIF
    // call that follows does not keep the event thread alive.
    const std::shared_ptr<MainEventThread> p_mother = mp_mother.lock();
    std::shared_ptr<IOnvifHandler> p_handler = p_mother ? p_mother->FindOnvifInst() : nullptr;
    if (!p_handler) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie::%s] There is no ONVIF handler.", cp_operation);
    }
    return p_handler;
}

// Looks up the handler for each call and keeps no copy between calls, so two successive operations
// may go to different handlers.
int32_t H264MovieCamera::DURedEzo_GetVideoEncOptions(VideoEncoderConfigurationOptionsDt& r_options,
                                                     std::optional<std::string> v_config_token, int32_t v_profile)
{
    // The entry line has to come before the handler call, which moves the token away.
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetVideoEncOptions(v_config_token = %s, v_profile = %d)",
                 tokenText(v_config_token).c_str(), static_cast<int>(v_profile));
    DUREDEZO_LOG(LOG_LV_TRACE, "Check this->mp_onvifhandler");
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_GetVideoEncOptions");
    if (!p_handler) {
        DUREDEZO_LOG(LOG_LV_TRACE, "this->mp_onvifhandler=NULL");
        return EFailureNoRetry;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "this->mp_onvifhandler is not NULL");
    // The handler takes the profile first and the token second, the reverse of this method's own
    // order. The token is not read again after the move.
    const int32_t v_result = p_handler->GetVideoEncOptions(r_options, v_profile, std::move(v_config_token));
    // The options are dumped on success only; after a failure their content says nothing about the
    // camera.
    if (v_result == ESuccess) {
        outputLogVideoOptions(r_options);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetVideoEncOptions : return = %d", static_cast<int>(v_result));
    return v_result;
}

// The output is optional here, unlike that of the video counterpart: ESuccess does not promise
// that r_options holds a value, and callers must test it before use.
int32_t H264MovieCamera::DURedEzo_GetAudioEncOptions(std::optional<AudioEncoderConfigurationOptionsDt>& r_options,
                                                     std::optional<std::string> v_config_token, int32_t v_profile)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetAudioEncOptions(v_config_token = %s, v_profile = %d)",
                 tokenText(v_config_token).c_str(), static_cast<int>(v_profile));
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_GetAudioEncOptions");
    // Without a handler r_options keeps what the caller put in it and the result is
    // EFailureNoRetry; the dump is then skipped, but the exit line is still written.
    const int32_t v_result = !p_handler
                                 ? static_cast<int32_t>(EFailureNoRetry)
                                 : p_handler->GetAudioEncOptions(r_options, v_profile, std::move(v_config_token));
    if (v_result == ESuccess) {
        outputLogAudioOptions(r_options);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetAudioEncOptions() return = %d", static_cast<int>(v_result));
    return v_result;
}

// The configuration is handed on as the handler delivered it, without a check of its parts.
// CheckJpegEncConfig and CheckH264EncConfig accept this optional as their source and throw when it
// or a part they need is absent.
int32_t H264MovieCamera::DURedEzo_GetVideoEncConfig(std::optional<VideoEncConfig>& r_config,
                                                    std::optional<std::string> v_config_token, int32_t v_profile)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetVideoEncConfig(v_config_token = %s, v_profile = %d)",
                 tokenText(v_config_token).c_str(), static_cast<int>(v_profile));
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_GetVideoEncConfig");
    const int32_t v_result = !p_handler
                                 ? static_cast<int32_t>(EFailureNoRetry)
                                 : p_handler->GetVideoEncConfig(r_config, v_profile, std::move(v_config_token));
    if (v_result == ESuccess) {
        // Success with an empty optional is a possible outcome, and dereferencing it for the dump
        // would be undefined behaviour. It is logged and still returned as ESuccess.
        if (r_config) {
            outputLog_Struct(FixedString("[H264Movie::DURedEzo_GetVideoEncConfig()] [Out Value]"), *r_config);
        } else {
            DUREDEZO_LOG(LOG_LV_DEBUG, "[H264Movie::DURedEzo_GetVideoEncConfig()] [Out Value] (None)");
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetVideoEncConfig() return = %d", static_cast<int>(v_result));
    return v_result;
}

// Works as the video counterpart does, but the two configuration checks take a video
// configuration, so the caller itself has to test r_config and the optional members it needs.
int32_t H264MovieCamera::DURedEzo_GetAudioEncConfig(std::optional<AudioEncoderConfigurationDt>& r_config,
                                                    std::optional<std::string> v_config_token, int32_t v_profile)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetAudioEncConfig(v_config_token = %s, v_profile = %d)",
                 tokenText(v_config_token).c_str(), static_cast<int>(v_profile));
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_GetAudioEncConfig");
    const int32_t v_result = !p_handler
                                 ? static_cast<int32_t>(EFailureNoRetry)
                                 : p_handler->GetAudioEncConfig(r_config, v_profile, std::move(v_config_token));
    if (v_result == ESuccess) {
        if (r_config) {
            outputLog_Struct(FixedString("[H264Movie::DURedEzo_GetAudioEncConfig()] [Out Value]"), *r_config);
        } else {
            DUREDEZO_LOG(LOG_LV_DEBUG, "[H264Movie::DURedEzo_GetAudioEncConfig()] [Out Value] (None)");
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetAudioEncConfig() return = %d", static_cast<int>(v_result));
    return v_result;
}

// Sends the configuration as given, without checking it. The pending movie setting is not touched
// here: a caller that wants the recorder to know what was applied has to store it with
// SetPendingMovieSetting after success.
int32_t H264MovieCamera::DURedEzo_SetVideoEncConfig(const VideoEncConfig& cr_config, int32_t v_profile)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_SetVideoEncConfig(v_profile = %d)", static_cast<int>(v_profile));
    // Dumped before the handler is looked up, so the log shows what was requested even when there
    // is no handler or the camera refuses it.
    outputLog_Struct(FixedString("[H264Movie::DURedEzo_SetVideoEncConfig()] [In Value]"), cr_config);
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_SetVideoEncConfig");
    const int32_t v_result =
        p_handler == nullptr ? static_cast<int32_t>(EFailureNoRetry) : p_handler->SetVideoEncConfig(cr_config, v_profile);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_SetVideoEncConfig() return = %d", static_cast<int>(v_result));
    return v_result;
}

// Same order as for the video configuration: dump the input, look up the handler, send. The result
// of the handler is returned unchanged, so a retry is up to the caller.
int32_t H264MovieCamera::DURedEzo_SetAudioEncConfig(const AudioEncoderConfigurationDt& cr_config, int32_t v_profile)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_SetAudioEncConfig(v_profile = %d)", static_cast<int>(v_profile));
    outputLog_Struct(FixedString("[H264Movie::DURedEzo_SetAudioEncConfig()] [In Value]"), cr_config);
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_SetAudioEncConfig");
    const int32_t v_result =
        p_handler == nullptr ? static_cast<int32_t>(EFailureNoRetry) : p_handler->SetAudioEncConfig(cr_config, v_profile);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_SetAudioEncConfig() return = %d", static_cast<int>(v_result));
    return v_result;
}

// ESuccess means that the handler's call succeeded, not that r_uri holds an address.
// EventThreadMovieHost::GetStreamUri turns a missing or empty address into EFailure, but this
// wrapper passes it on, so callers must check mv_Uri.
int32_t H264MovieCamera::DURedEzo_GetStreamUri(MediaUriDt& r_uri, const char* cp_urlfmt)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] H264Movie::DURedEzo_GetStreamUri(cp_urlfmt = %s)",
                 cp_urlfmt != nullptr ? cp_urlfmt : "(None)");
    // A null cp_urlfmt selects "RTSP"; constructing the string from a null pointer would be
    // undefined behaviour. The entry line shows "(None)" in that case, and the next line the
    // protocol really asked for.
    const std::string v_protocol = cp_urlfmt != nullptr ? cp_urlfmt : "RTSP";
    DUREDEZO_LOG(LOG_LV_DEBUG, "v_protocol = %s", v_protocol.c_str());
    const std::shared_ptr<IOnvifHandler> p_handler = currentHandler("DURedEzo_GetStreamUri");
    const int32_t v_result =
        p_handler == nullptr ? static_cast<int32_t>(EFailureNoRetry) : p_handler->GetStreamUri(r_uri, v_protocol);
    if (v_result == ESuccess) {
        // The dump goes through the MediaUriDt overload, which masks the address; r_uri itself
        // keeps any credentials and should not be logged directly.
        outputLog_Struct(FixedString("[H264Movie::DURedEzo_GetStreamUri()] [Out Value]"), r_uri);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] H264Movie::DURedEzo_GetStreamUri() return = %d", static_cast<int>(v_result));
    return v_result;
}

} // namespace DURedEzo_RazirOvEVud
