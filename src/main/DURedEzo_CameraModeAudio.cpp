// DURedEzo_CameraModeAudio.cpp
// The audio steps of the camera-mode updater in movie mode: the camera's first AAC
// encoder configuration gets a bitrate from its options, is written and read back.
#include <algorithm>
#include <cstdio>
#include <list>
#include <string>

#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Log.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

using namespace ONVIFCommunicationLib;

namespace {

// Compared unconverted with the camera's offered values and, when offered, written unconverted
// into mv_Bitrate, so it has to stay in the unit of that list.
constexpr int32_t PREFERRED_AAC_BITRATE = 128;

// The size test comes first because std::equal reads as many characters from v_b as cr_a has;
// without it a longer cr_a would run past the end of v_b.
bool EqualsIgnoringAsciiCase(const std::string& cr_a, const char* cp_b)
{
    const std::string v_b(cp_b);
    return cr_a.size() == v_b.size() &&
           std::equal(cr_a.begin(), cr_a.end(), v_b.begin(), [](char v_x, char v_y) {
               // Folds only A to Z, so the result does not depend on the process locale; other
               // bytes must match exactly.
               const auto f_lower = [](char v_c) { return (v_c >= 'A' && v_c <= 'Z') ? static_cast<char>(v_c - 'A' + 'a') : v_c; };
               return f_lower(v_x) == f_lower(v_y);
           });
}

// Logs the two level-6 lines of a failed audio operation.
void LogAudioFailure(IOnvifHandler& r_handler, const char* cp_operation, const char* cp_call, int32_t v_result)
{
    std::string v_last_error;
    r_handler.GetLastErrMsg(v_last_error);
    DUREDEZO_LOG(LOG_LV_TRACE, "%s has failed. (%d)", cp_call, static_cast<int>(v_result));
    DUREDEZO_LOG(LOG_LV_TRACE, "IOnvifHandler::%s has failed[%s].", cp_operation, v_last_error.c_str());
}

// The first list entry with a token and the Encoding "AAC" (ASCII case ignored).
const AudioEncConfigSummary* FirstAacEntry(const std::list<AudioEncConfigSummary>& cr_list)
{
    for (const AudioEncConfigSummary& cr_entry : cr_list) {
        // Both optionals are tested before the dereference, so an entry lacking either is skipped
        // and the caller may dereference mv_Token of the result unchecked. The returned pointer
        // points into the caller's list and is valid only as long as that entry.
        if (cr_entry.mv_Token && cr_entry.mv_Encoding && EqualsIgnoringAsciiCase(*cr_entry.mv_Encoding, "AAC")) {
            return &cr_entry;
        }
    }
    return nullptr;
}

// The camera's AAC bitrate list; none (after a level-3 line) when it offers no bitrate.
std::optional<int32_t> BitrateOfOptions(H264MovieCamera& r_movie, IOnvifHandler& r_handler, const std::string& cr_token)
{
    std::optional<AudioEncoderConfigurationOptionsDt> v_options;
    const int32_t v_result = r_movie.DURedEzo_GetAudioEncOptions(v_options, cr_token, VideoEncodingH264);
    if (v_result != ESuccess) {
        LogAudioFailure(r_handler, "GetAudioEncOptions()", "GetAudioEncOptions()", v_result);
        return std::nullopt;
    }
    const char* cp_context = "from GetAudioEncOptions()";
    const AudioEncoderConfigurationOptionsDt& cr_option = GetOptValue(v_options, "v_audio_enc_options.mv_Option", cp_context);
    const std::string& cr_encoding = GetOptValue(cr_option.mv_Encoding, "cr_audio_enc_opt.mv_Encoding", cp_context);
    // The match is exact here, while the list search ignores case: "aac" in the options reply ends
    // in the exception, which SetUpAacAudio turns into "no audio".
    if (cr_encoding != "AAC") {
        char v_text[256];
        // The encoding text comes from the camera and may have any length; snprintf cuts the
        // message at 255 characters plus the terminator.
        std::snprintf(v_text, sizeof(v_text), "Unexpected Audio Encoding. (%s)", cr_encoding.c_str());
        throw OnvifUtil::OnvifCheckFailed(v_text);
    }
    // The reply reader gives no list for an empty one: no items and no list are the same
    // here, and neither names a bitrate that could be chosen.
    const std::optional<int32_t> v_bitrate =
        cr_option.mv_BitrateList ? ChooseAacBitrate(cr_option.mv_BitrateList->mv_Items) : std::nullopt;
    if (!v_bitrate) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The camera offers AAC without a bitrate (token: %s); the movie is recorded without audio.",
                     cr_token.c_str());
    }
    return v_bitrate;
}

} // namespace

// Takes the list by value because it is sorted here; the caller's options stay in the camera's
// order. Examples: {256, 64, 128} gives 128, {256, 64, 96} gives 96, {256, 192} gives 192, and an
// empty list gives nothing.
std::optional<int32_t> ChooseAacBitrate(std::vector<int32_t> v_bitrates)
{
    if (v_bitrates.empty()) {
        return std::nullopt;
    }
    std::sort(v_bitrates.begin(), v_bitrates.end());
    if (std::binary_search(v_bitrates.begin(), v_bitrates.end(), PREFERRED_AAC_BITRATE)) {
        return PREFERRED_AAC_BITRATE;
    }
    // 128 is known to be absent here, so this finds the first value above it, or end() when all
    // are below. The element before it is then the largest value below: {32, 64} yields end() and
    // so 64.
    const auto v_above = std::lower_bound(v_bitrates.begin(), v_bitrates.end(), PREFERRED_AAC_BITRATE);
    if (v_above != v_bitrates.begin()) {
        return *(v_above - 1); // the largest value below 128
    }
    return v_bitrates.front(); // every value is above 128: the smallest
}

// Returns true only when the camera reports AAC after the write. False does not fail the device
// setting: updateCamera goes on with the movie marked as having no audio. Exceptions other than
// OnvifCheckFailed pass through to handleRequest, which answers the request as failed.
bool SetUpAacAudio(H264MovieCamera& r_movie, IOnvifHandler& r_handler)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "Start Audio Setting.");
    std::list<AudioEncConfigSummary> v_list;
    int32_t v_result = r_handler.GetAudioEncConfigList(v_list, AudioEncodingAac);
    if (v_result != ESuccess) {
        LogAudioFailure(r_handler, "GetAudioEncConfigList()", "GetAudioEncConfigList()", v_result);
        return false;
    }
    const AudioEncConfigSummary* cp_entry = FirstAacEntry(v_list);
    // An empty list ends here as well, without a log line.
    if (cp_entry == nullptr) {
        return false;
    }
    const std::string v_token = *cp_entry->mv_Token; // only this entry is tried
    try {
        const std::optional<int32_t> v_bitrate = BitrateOfOptions(r_movie, r_handler, v_token);
        // Leaves before the write, so a camera without a usable bitrate keeps its audio
        // configuration as it was.
        if (!v_bitrate) {
            return false;
        }
        std::optional<AudioEncoderConfigurationDt> v_read;
        v_result = r_movie.DURedEzo_GetAudioEncConfig(v_read, v_token, VideoEncodingH264);
        if (v_result != ESuccess) {
            LogAudioFailure(r_handler, "GetAudioEncConfig()", "GetAudioEncConfig()", v_result);
            return false;
        }
        // Starts from the camera's current configuration and replaces just three fields, so that
        // the write sends the remaining ones back as they were read.
        AudioEncoderConfigurationDt v_config = GetOptValue(v_read, "v_audio_enc_conf_tmp", "from GetAudioEncConfig()");
        v_config.mv_Token = v_token;
        v_config.mv_Encoding = "AAC";
        v_config.mv_Bitrate = *v_bitrate;
        v_result = r_movie.DURedEzo_SetAudioEncConfig(v_config, VideoEncodingH264);
        if (v_result != ESuccess) {
            LogAudioFailure(r_handler, "SetAudioEncConfig()", "SetAudioEncConfig()", v_result);
            return false;
        }
        std::optional<AudioEncoderConfigurationDt> v_again;
        v_result = r_movie.DURedEzo_GetAudioEncConfig(v_again, v_token, VideoEncodingH264);
        if (v_result != ESuccess) {
            LogAudioFailure(r_handler, "GetAudioEncConfig()", "2nd call to GetAudioEncConfig()", v_result);
            return false;
        }
        const AudioEncoderConfigurationDt& cr_applied =
            GetOptValue(v_again, "cr_audio_enc_conf", "from GetAudioEncConfig()");
        // The encoding read back decides, not the success of the write. The bitrate is not
        // compared, so a camera that settles on another value still counts as having audio.
        if (GetOptValue(cr_applied.mv_Encoding, "cr_audio_enc_conf.mv_Encoding", "from GetAudioEncConfig()") == "AAC") {
            DUREDEZO_LOG(LOG_LV_TRACE, "Has Audio.");
            return true;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "Audio Encoding 'AAC' did not be accepted.");
    } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
        std::string v_last_error;
        r_handler.GetLastErrMsg(v_last_error);
        DUREDEZO_LOG(LOG_LV_TRACE, "%s", cr_e.what());
        DUREDEZO_LOG(LOG_LV_TRACE, "IOnvifHandler(Audio) has failed[%s].", v_last_error.c_str());
    }
    // Reached when the camera reports another encoding or a check failed. A configuration already
    // written by then is not rolled back.
    return false;
}

} // namespace DURedEzo_RazirOvEVud
