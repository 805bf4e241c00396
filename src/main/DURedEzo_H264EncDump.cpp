// DURedEzo_H264EncDump.cpp
// The level-6 dumps of the encoder records that the recorder's encoder wrappers log: one
// line per field, "<prefix> mv_<Field>: <value>" or "(None)", nested records framed by a
// header and a trailer line. Addresses are logged without their user part.
#include <string>

#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_H264StreamAddress.h"
#include "DURedEzo_Log.h"
#include "OnvifUserUtil.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using namespace ONVIFCommunicationLib;

// Puts the label together and leaves the value to OptionalValueLog, which must accept the type T.
// With the prefix "[Out Value] mv_H264 -" and the name "mv_GovLengthRange" the label is "[Out
// Value] mv_H264 - mv_GovLengthRange: ".
template <class T>
void field(const std::string& cr_prefix, const char* cp_name, const std::optional<T>& cr_value)
{
    OptionalValueLog(FixedString((cr_prefix + " " + cp_name + ": ").c_str()), cr_value, FixedString(""));
}

// The text is passed as an argument of "%s" and not as the format itself, because it can hold
// strings from the camera, and a percent sign in them would be read as a conversion.
void line(const std::string& cr_text)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", cr_text.c_str());
}

// "<prefix> <name> ---", the record with "<prefix> <name> -", "<prefix> --- <name>"; or
// "<prefix> <name>: (None)".
template <class T>
void nested(const std::string& cr_prefix, const char* cp_name, const std::optional<T>& cr_value)
{
    // An absent record ends here, since the call below dereferences cr_value.
    if (!cr_value) {
        line(cr_prefix + " " + cp_name + ": (None)");
        return;
    }
    line(cr_prefix + " " + cp_name + " ---");
    // The type T selects the outputLog_Struct overload at compile time, so a new kind of nested
    // record needs its own overload, static and accessible from this free function. That overload
    // may call nested again: a video configuration leads to its multicast part, and that to its
    // address. The " -" added here grows the prefix at each level, so the port of a multicast part
    // under prefix P is logged as "P mv_MultiCast - mv_Port: ".
    H264MovieCamera::outputLog_Struct(FixedString((cr_prefix + " " + cp_name + " -").c_str()), *cr_value);
    line(cr_prefix + " --- " + cp_name);
}

// Copies by the stored length, so the result does not depend on where a terminator stands.
std::string text(const IFixedString& cr_prefix)
{
    return std::string(cr_prefix.GetString(), cr_prefix.GetLength());
}

// A template, so that the JPEG and the H.264 options can share it whatever their element types
// are; ResolutionToString must accept the element. No trailer line is written, and an empty list
// gives the header line alone, which tells it apart from an absent one.
template <class RANGE>
void rangeList(const std::string& cr_head, const std::optional<std::vector<RANGE>>& cr_list)
{
    if (!cr_list) {
        line(cr_head + " - mv_ResolutionsAvailable: (None)");
        return;
    }
    line(cr_head + " - mv_ResolutionsAvailable ---");
    for (const RANGE& cr_item : *cr_list) {
        line(cr_head + " - mv_ResolutionsAvailable - VideoResolution: " + ResolutionToString(cr_item));
    }
}

// cr_head and cr_tail are complete lines that are logged as they stand, while the item lines are
// built from cp_name and cp_item. For "mv_BitrateList" and "Bit Rate" an item of 64 gives "[Out
// Value] mv_Option - mv_BitrateList - Bit Rate: 64". An absent list writes neither frame line.
template <class LIST>
void intList(const std::string& cr_head, const std::string& cr_tail, const char* cp_item, const std::optional<LIST>& cr_list,
             const char* cp_name)
{
    const std::string v_head = "[Out Value] mv_Option - " + std::string(cp_name);
    if (!cr_list) {
        line(v_head + ": (None)");
        return;
    }
    line(cr_head);
    for (const int32_t v_item : cr_list->mv_Items) {
        line(v_head + " - " + cp_item + ": " + std::to_string(v_item));
    }
    line(cr_tail);
}

} // namespace

// The token is a plain string and is put in quotes directly; the other members are optional and go
// through field or nested, which handle the absent case. A member added to the configuration shows
// up in the log only when a line is added here.
void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const VideoEncoderConfigurationDt& cr_config)
{
    const std::string v_prefix = text(cr_prefix);
    line(v_prefix + " mv_Token: \"" + cr_config.mv_Token + "\"");
    field(v_prefix, "mv_Name", cr_config.mv_Name);
    field(v_prefix, "mv_UseCount", cr_config.mv_UseCount);
    field(v_prefix, "mv_GuaranteedFrameRate", cr_config.mv_GuaranteedFrameRate);
    field(v_prefix, "mv_Encoding", cr_config.mv_Encoding);
    field(v_prefix, "mv_Resolution", cr_config.mv_Resolution);
    field(v_prefix, "mv_Quality", cr_config.mv_Quality);
    nested(v_prefix, "mv_RateControl", cr_config.mv_RateControl);
    nested(v_prefix, "mv_H264", cr_config.mv_H264);
    nested(v_prefix, "mv_MultiCast", cr_config.mv_MultiCast);
    field(v_prefix, "mv_SessionTimeOut", AsDuration(cr_config.mv_SessionTimeOut));
}

// Bitrate and sample rate are direct members here, whereas the video configuration keeps its
// bitrate limit inside the nested rate control.
void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const AudioEncoderConfigurationDt& cr_config)
{
    const std::string v_prefix = text(cr_prefix);
    line(v_prefix + " mv_Token: \"" + cr_config.mv_Token + "\"");
    field(v_prefix, "mv_Name", cr_config.mv_Name);
    field(v_prefix, "mv_UseCount", cr_config.mv_UseCount);
    field(v_prefix, "mv_Encoding", cr_config.mv_Encoding);
    field(v_prefix, "mv_Bitrate", cr_config.mv_Bitrate);
    field(v_prefix, "mv_SampleRate", cr_config.mv_SampleRate);
    nested(v_prefix, "mv_MultiCast", cr_config.mv_MultiCast);
    field(v_prefix, "mv_SessionTimeOut", AsDuration(cr_config.mv_SessionTimeOut));
}

// Called through nested for a video configuration, with a prefix that already ends in " -".
void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const RateControlDt& cr_rate)
{
    const std::string v_prefix = text(cr_prefix);
    field(v_prefix, "mv_FrameRateLimit", cr_rate.mv_FrameRateLimit);
    field(v_prefix, "mv_EncodingInterval", cr_rate.mv_EncodingInterval);
    field(v_prefix, "mv_BitrateLimit", cr_rate.mv_BitrateLimit);
}

void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const H264Dt& cr_h264)
{
    const std::string v_prefix = text(cr_prefix);
    field(v_prefix, "mv_GovLength", cr_h264.mv_GovLength);
    field(v_prefix, "mv_H264Profile", cr_h264.mv_H264Profile);
}

// Shared by the video and the audio configuration. The address is a record of its own and is
// therefore framed once more, while port, TTL and the start flag are single lines.
void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const MultiCastDt& cr_multicast)
{
    const std::string v_prefix = text(cr_prefix);
    nested(v_prefix, "mv_Address", cr_multicast.mv_Address);
    field(v_prefix, "mv_Port", cr_multicast.mv_Port);
    field(v_prefix, "mv_TTL", cr_multicast.mv_TTL);
    field(v_prefix, "mv_AutoStart", cr_multicast.mv_AutoStart);
}

// Both address forms are logged whatever mv_Type says, so the unused one normally shows as absent.
void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const IPAddressDt& cr_address)
{
    const std::string v_prefix = text(cr_prefix);
    field(v_prefix, "mv_Type", cr_address.mv_Type);
    field(v_prefix, "mv_IPv4Address", cr_address.mv_IPv4Address);
    field(v_prefix, "mv_IPv6Address", cr_address.mv_IPv6Address);
}

void H264MovieCamera::outputLog_Struct(const IFixedString& cr_prefix, const MediaUriDt& cr_uri)
{
    const std::string v_prefix = text(cr_prefix);
    // Stays empty when the camera gave no address, so that field reports it as absent. The masking
    // works on a copy: cr_uri is const, and the caller goes on with the full address.
    std::optional<std::string> v_shown;
    if (cr_uri.mv_Uri) {
        v_shown = MaskStreamAddress(*cr_uri.mv_Uri); // the camera may put its credentials there
    }
    field(v_prefix, "mv_Uri", v_shown);
    field(v_prefix, "mv_InvalidAfterConnect", cr_uri.mv_InvalidAfterConnect);
    field(v_prefix, "mv_InvalidAfterReboot", cr_uri.mv_InvalidAfterReboot);
    field(v_prefix, "mv_Timeout", AsDuration(cr_uri.mv_Timeout));
}

// The prefixes are written out in full because the options are not a record that nested could
// frame. The JPEG and the H.264 part are independent: either may be missing without hiding the
// other.
void H264MovieCamera::outputLogVideoOptions(const VideoEncoderConfigurationOptionsDt& cr_options)
{
    field(std::string("[Out Value]"), "mv_GuaranteedFrameRateSupported", cr_options.mv_GuaranteedFrameRateSupported);
    field(std::string("[Out Value]"), "mv_QualityRange", cr_options.mv_QualityRange);
    if (!cr_options.mv_Jpeg) {
        line("[Out Value] mv_Jpeg: (None)");
    } else {
        line("[Out Value] mv_Jpeg ---");
        rangeList("[Out Value] mv_Jpeg", cr_options.mv_Jpeg->mv_ResolutionsAvailable);
        field(std::string("[Out Value] mv_Jpeg -"), "mv_FrameRateRange", cr_options.mv_Jpeg->mv_FrameRateRange);
        field(std::string("[Out Value] mv_Jpeg -"), "mv_EncodingIntervalRange", cr_options.mv_Jpeg->mv_EncodingIntervalRange);
        line("[Out Value] --- mv_Jpeg");
    }
    // Unlike the JPEG branch above, this one returns, so a dump of a further part has to be placed
    // before it or it would be skipped for a camera without H.264 options.
    if (!cr_options.mv_H264) {
        line("[Out Value] mv_H264: (None)");
        return;
    }
    const H264OptionsDt& cr_h264 = *cr_options.mv_H264;
    line("[Out Value] mv_H264 ---");
    rangeList("[Out Value] mv_H264", cr_h264.mv_ResolutionsAvailable);
    field(std::string("[Out Value] mv_H264 -"), "mv_GovLengthRange", cr_h264.mv_GovLengthRange);
    field(std::string("[Out Value] mv_H264 -"), "mv_FrameRateRange", cr_h264.mv_FrameRateRange);
    field(std::string("[Out Value] mv_H264 -"), "mv_EncodingIntervalRange", cr_h264.mv_EncodingIntervalRange);
    // An absent list gets a "(None)" line, but one that is present and empty leaves no line at
    // all.
    if (!cr_h264.mv_H264ProfilesSupported) {
        line("[Out Value] mv_H264 - mv_H264ProfilesSupported: (None)");
    } else {
        for (const std::string& cr_profile : *cr_h264.mv_H264ProfilesSupported) {
            line("[Out Value] mv_H264 - mv_H264ProfilesSupported - H264 Profile: \"" + cr_profile + "\"");
        }
    }
    line("[Out Value] --- mv_H264");
}

// Takes the optional itself, because the handler can report success without having filled in any
// options.
void H264MovieCamera::outputLogAudioOptions(const std::optional<AudioEncoderConfigurationOptionsDt>& cr_options)
{
    if (!cr_options) {
        line("[Out Value] mv_Option: (None)");
        return;
    }
    line("[Out Value] mv_Option ---");
    field(std::string("[H264Movie::DURedEzo_GetAudioEncOptions()] [Out Value] mv_Option -"), "mv_Encoding",
          cr_options->mv_Encoding);
    // The unit of the number is not logged; the item text names just the kind of value.
    intList("[Out Value] mv_Option - mv_BitrateList ---", "--- [Out Value] mv_Option - mv_BitrateList", "Bit Rate",
            cr_options->mv_BitrateList, "mv_BitrateList");
    intList("[Out Value] mv_Option - mv_SampleRateList ---", "[Out Value] --- mv_Option - mv_SampleRateList",
            "Sampling Rate", cr_options->mv_SampleRateList, "mv_SampleRateList");
    line("[Out Value] --- mv_Option");
}

} // namespace DURedEzo_RazirOvEVud
