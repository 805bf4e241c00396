// DURedEzo_CamInfoBody.cpp
// The bodies of the camera information report and of the placeholder report, members in
// the order the service reads them.
#include "DURedEzo_CamInfo.h"

#include "DURedEzo_H264EncTokens.h"
#include "DURedEzo_Mutex.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using JsonPtr = std::shared_ptr<JSONValueBase>;

JsonPtr Text(const IFixedString& cr_text)
{
    return std::make_shared<JSONValue_String>(cr_text);
}

JsonPtr Text(const char* cp_text)
{
    return std::make_shared<JSONValue_String>(cp_text);
}

// Numbers travel as double, so integer arguments such as the port convert implicitly; a port like
// 65535 is held exactly.
JsonPtr Number(double v_value)
{
    return std::make_shared<JSONValue_Number>(v_value);
}

JsonPtr Boolean(bool v_value)
{
    return std::make_shared<JSONValue_Boolean>(v_value);
}

// Hands over the byte count together with the characters, so the length comes from the std::string
// and not from a search for the terminator.
FixedString FromStd(const std::string& cr_text)
{
    return FixedString(cr_text.c_str(), static_cast<uint32_t>(cr_text.size()));
}

// The four members that both reports begin "camera_info" with.
void SetConnectionMembers(JSONValue_Object& r_info, const CamInfoIdentity& cr_identity)
{
    r_info.SetValue("application_version", Text(cr_identity.mv_app_version));
    // The configured protocol goes through ReportedProtocol first, so the report carries one of
    // two fixed spellings instead of the raw setting.
    r_info.SetValue("protocol", Text(ReportedProtocol(cr_identity.mv_protocol)));
    r_info.SetValue("local_ip_address", Text(cr_identity.mv_ip_address));
    r_info.SetValue("port_number", Number(cr_identity.mv_port));
}

// Appends {"token", "encoding"} of every entry and records the token in the registry,
// all under the registry's mutex.
void AppendTokens(JSONValue_Array& r_list, const std::list<ONVIFCommunicationLib::VideoEncConfigSummary>& cr_entries,
                  EncTokenRegistry& r_registry)
{
    // Held until the loop has ended, so another holder of this mutex sees the registry before or
    // after the whole list, not halfway through it.
    MutexLocker v_lock(r_registry.GetMutex());
    for (const ONVIFCommunicationLib::VideoEncConfigSummary& cr_entry : cr_entries) {
        const FixedString v_token = FromStd(cr_entry.mv_Token.value());
        const FixedString v_encoding = FromStd(cr_entry.mv_Encoding.value());
        auto p_item = std::make_shared<JSONValue_Object>();
        p_item->SetValue("token", Text(v_token));
        p_item->SetValue("encoding", Text(v_encoding));
        r_list.Append(p_item);
        // Assignment through the index means that a token listed twice appears twice in the array
        // but has one registry entry, holding the later encoding. Tokens from earlier reports are
        // not removed here.
        r_registry.GetMapLocked()[v_token] = v_encoding;
    }
}

} // namespace

// Levels 1, 3, 4, 5 and 6 have their own names. Everything else falls to the default, so 2, 0 and
// an out-of-range 9 all give "ERROR". The results are string literals, so the pointer stays valid
// and must not be freed.
const char* LogLevelName(uint32_t v_level)
{
    switch (v_level) {
    case 1: return "FATAL";
    case 3: return "WARNING";
    case 4: return "INFO";
    case 5: return "DEBUG";
    case 6: return "TRACE";
    default: return "ERROR";
    }
}

const char* ReportedProtocol(const FixedString& cr_protocol)
{
    // Any value that does not compare equal to "https", an empty one included, is reported as
    // HTTP.
    return cr_protocol == "https" ? "HTTPS" : "HTTP";
}

std::shared_ptr<JSONValue_Object> PresetObject(const PresetRate_Tag& cr_preset)
{
    auto p_preset = std::make_shared<JSONValue_Object>();
    p_preset->SetValue("onvif_preset_token", Text(cr_preset.mv_Token));
    p_preset->SetValue("name", Text(cr_preset.mv_Name));
    const PtzRatePosition& cr_position = cr_preset.mv_Position;
    // The tests ask whether an axis is present, not whether it is non-zero: a pan of 0.0 is still
    // written as "x". A preset with pan 0.5 and no tilt or zoom gets {"x": 0.5}, and one with none
    // of the three gets no "position" member instead of an empty object.
    if (cr_position.mv_Pan || cr_position.mv_Tilt || cr_position.mv_Zoom) {
        auto p_position = std::make_shared<JSONValue_Object>();
        if (cr_position.mv_Pan) {
            p_position->SetValue("x", Number(*cr_position.mv_Pan));
        }
        if (cr_position.mv_Tilt) {
            p_position->SetValue("y", Number(*cr_position.mv_Tilt));
        }
        if (cr_position.mv_Zoom) {
            p_position->SetValue("zoom", Number(*cr_position.mv_Zoom));
        }
        p_preset->SetValue("position", p_position);
    }
    return p_preset;
}

FixedString BuildReportDeviceBody(const CamInfoIdentity& cr_identity, const CamInfoPtz& cr_ptz, bool v_audio,
                                  const char* cp_log_level, const CamInfoEncoders& cr_encoders)
{
    auto p_info = std::make_shared<JSONValue_Object>();
    SetConnectionMembers(*p_info, cr_identity);
    p_info->SetValue("mac_address", Text(cr_identity.mv_mac));
    p_info->SetValue("firmware_version", Text(cr_identity.mv_firmware));
    p_info->SetValue("device_company", Text(cr_identity.mv_company));
    p_info->SetValue("device_number", Text(cr_identity.mv_number));
    p_info->SetValue("ptz_control", Boolean(cr_ptz.mv_ptz_control));
    p_info->SetValue("home_control", Boolean(cr_ptz.mv_home_control));
    // Filled in the order of the list; a camera without presets still gets the member, as an empty
    // array.
    auto p_presets = std::make_shared<JSONValue_Array>();
    for (const PresetRate_Tag& cr_preset : cr_ptz.mv_presets) {
        p_presets->Append(PresetObject(cr_preset));
    }
    p_info->SetValue("presets", p_presets);
    p_info->SetValue("preset_max", Number(cr_ptz.mv_preset_max));
    p_info->SetValue("audio_available", Boolean(v_audio));
    p_info->SetValue("log_level", Text(cp_log_level));
    // Follows the same flag as "ptz_control", so the two members agree in every report built here.
    p_info->SetValue("click_centering", Boolean(cr_ptz.mv_ptz_control));

    // Both encodings share one array, H.264 entries first, while each list is recorded in its own
    // registry. Building the body therefore has a side effect: both registries are updated. Their
    // mutexes are taken one after the other and not held together.
    auto p_tokens = std::make_shared<JSONValue_Array>();
    AppendTokens(*p_tokens, cr_encoders.mv_h264, KnownH264EncTokens);
    AppendTokens(*p_tokens, cr_encoders.mv_jpeg, KnownJpegEncTokens);

    JSONValue_Object v_body;
    v_body.SetValue("method", Text("reportDevice"));
    v_body.SetValue("camera_info", p_info);
    v_body.SetValue("onvif_video_token_list", p_tokens);
    return v_body.GetJSONExp();
}

// Builds a shorter "camera_info" than BuildReportDeviceBody: there are no "presets", "preset_max"
// or "click_centering" members. The connection members are real and the MAC address is the stored
// one passed in; the rest are fixed values. The token registries are not touched.
FixedString BuildPlaceholderReportBody(const CamInfoIdentity& cr_identity, const FixedString& cr_stored_mac)
{
    auto p_info = std::make_shared<JSONValue_Object>();
    SetConnectionMembers(*p_info, cr_identity);
    p_info->SetValue("mac_address", Text(cr_stored_mac));
    p_info->SetValue("firmware_version", Text("0.00"));
    p_info->SetValue("device_company", Text("Dummy"));
    p_info->SetValue("device_number", Text("WV-S0000"));
    p_info->SetValue("ptz_control", Boolean(false));
    p_info->SetValue("home_control", Boolean(false));
    p_info->SetValue("audio_available", Boolean(false));
    p_info->SetValue("log_level", Text("INFO"));

    JSONValue_Object v_body;
    v_body.SetValue("method", Text("reportDevice"));
    v_body.SetValue("camera_info", p_info);
    // An empty array keeps the member present, so both reports have the same three top-level
    // members.
    v_body.SetValue("onvif_video_token_list", std::make_shared<JSONValue_Array>());
    return v_body.GetJSONExp();
}

} // namespace DURedEzo_RazirOvEVud
