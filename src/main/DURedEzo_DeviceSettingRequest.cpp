// DURedEzo_DeviceSettingRequest.cpp
#include "DURedEzo_DeviceSettingRequest.h"

#include <limits>

#include "DURedEzo_H264EncTokens.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PayloadReader.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Turns the payload of "desiredSetting" into a DeviceSettingRequest and judges its values.
// ReadDeviceSettingRequest fills the request in payload order, and one flag inside it,
// mv_required_read, links the required items: the first missing one ends the reading of those
// behind it. The text of the record format then selects which further items are needed, through
// Format. CheckDeviceSettingValues relies on the same Format, so it must run after the reading.
// The reading and the checks put their refusals into the event's result, while the request itself
// is left as read.
const FixedString TAG("deviceSetting");

constexpr int64_t SNAPSHOT_INTERVAL_MIN_SEC = 60;
constexpr int64_t SNAPSHOT_INTERVAL_MAX_SEC = 3600;
// The 32-bit limits are kept as int64_t, so a payload value is compared at its full width before
// anything narrows it.
constexpr int64_t INT32_LIMIT_MAX = std::numeric_limits<int32_t>::max();
constexpr int64_t INT32_LIMIT_MIN = std::numeric_limits<int32_t>::min();

const char* TrueFalse(bool v_value)
{
    return v_value ? "True" : "False";
}

// Reads one required item: the chain flag is the one of every required item.
template <typename T>
void ReadRequired(AplEventDirectMethod& r_event, DeviceSettingRequest& r_request, const char* cp_name, T& r_value)
{
    // mv_required_read goes in by reference and does two jobs: false on entry, it keeps the item
    // from being read, and a missing item turns it false for all later calls. That is why callers
    // can chain these calls without testing the flag between them.
    GetJsonValueFromDeviceMethodCBPayload(r_request.mv_required_read, r_value, r_event.GetPayload(), FixedString(cp_name),
                                          TAG, SetParameterError(r_event));
}

// Reads one optional item (read only while every required item before it was there).
template <typename T>
void ReadOptional(AplEventDirectMethod& r_event, const DeviceSettingRequest& cr_request, const char* cp_name, T& r_value)
{
    if (!cr_request.mv_required_read) {
        return;
    }
    // A local flag takes the place of mv_required_read here, so a missing optional item leaves the
    // chain intact and r_value keeps the default of the request, such as false for "audio".
    bool v_read = true;
    GetJsonValueFromDeviceMethodCBPayload(v_read, r_value, r_event.GetPayload(), FixedString(cp_name), TAG,
                                          LogDirectMethodParameter());
}

// Only records the refusal; it neither throws nor ends the check, so the caller has to return
// false right after it.
void Refuse(AplEventDirectMethod& r_event, const char* cp_code, const char* cp_message)
{
    r_event.SetResult(METHOD_STATUS_PARAMETER_ERROR, FixedString(cp_code), FixedString(cp_message));
}

} // namespace

// Compares the whole text on every call and stores nothing, so the answer follows
// mv_record_format. An empty text, as when "record_format" was never read, gives
// ERecordFormat_None.
ERecordFormat DeviceSettingRequest::Format() const
{
    if (mv_record_format == "snapJPEG") {
        return ERecordFormat_SnapJPEG;
    }
    if (mv_record_format == "stop") {
        return ERecordFormat_Stop;
    }
    if (mv_record_format == "onlySensor") {
        return ERecordFormat_OnlySensor;
    }
    if (mv_record_format == "h264") {
        return ERecordFormat_H264;
    }
    return ERecordFormat_None;
}

// An item of the wrong JSON type leaves by exception, with the items before it already stored in
// r_request; a request is complete only after a normal return with mv_required_read still true.
void ReadDeviceSettingRequest(AplEventDirectMethod& r_event, DeviceSettingRequest& r_request)
{
    FixedString v_method; // required; its value is not used
    // The value is dropped but its presence counts: without "method" the chain ends here, "job_id"
    // is still looked up, and everything from "record_format" on is skipped.
    ReadRequired(r_event, r_request, "method", v_method);
    {
        bool v_read = true; // "job_id" is read whatever came before it
        GetJsonValueFromDeviceMethodCBPayload(v_read, r_request.mv_job_id, r_event.GetPayload(), FixedString("job_id"),
                                              TAG, LogDirectMethodParameter());
    }
    ReadRequired(r_event, r_request, "record_format", r_request.mv_record_format);
    const ERecordFormat v_format = r_request.Format();
    // "stop" needs none of these three. An unknown format does ask for them, because its text is
    // refused only later, in CheckDeviceSettingValues; a missing "record_schedule" is therefore
    // reported before a bad format.
    if (r_request.mv_required_read && v_format != ERecordFormat_Stop) {
        ReadRequired(r_event, r_request, "record_schedule", r_request.mv_record_schedule);
        ReadRequired(r_event, r_request, "resolution", r_request.mv_resolution);
        ReadRequired(r_event, r_request, "switch_event_sensor", r_request.mv_switch_event_sensor);
    }
    // No test of mv_required_read is needed, as ReadRequired passes the flag on. Both branches
    // read the same payload item "onvif_video_token", but into different fields, so at most one of
    // the two tokens is filled and each is checked against its own registry.
    if (v_format == ERecordFormat_SnapJPEG || v_format == ERecordFormat_OnlySensor) {
        ReadRequired(r_event, r_request, "snapshot_interval", r_request.mv_snapshot_interval);
        ReadRequired(r_event, r_request, "onvif_video_token", r_request.mv_jpeg_token);
    } else if (v_format == ERecordFormat_H264) {
        ReadRequired(r_event, r_request, "onvif_video_token", r_request.mv_h264_token);
        ReadRequired(r_event, r_request, "bitrate", r_request.mv_bitrate);
        ReadOptional(r_event, r_request, "audio", r_request.mv_audio);
    }
    // Read for every format, "stop" included, whereas "audio" belongs to "h264" alone and stays
    // false for the others.
    ReadOptional(r_event, r_request, "complied_onvif", r_request.mv_complied_onvif);
    // After a missing required item "log_level" is not looked up at all: mv_log_level_read stays
    // false. Otherwise it has a flag of its own, so that its absence cannot clear
    // mv_required_read.
    if (r_request.mv_required_read) {
        // Missing, it is reported like a required item, but the setting goes on.
        r_request.mv_log_level_read = true;
        GetJsonValueFromDeviceMethodCBPayload(r_request.mv_log_level_read, r_request.mv_log_level, r_event.GetPayload(),
                                              FixedString("log_level"), TAG, SetParameterError(r_event));
    }
}

// Items the format did not ask for show their defaults: a "stop" request prints resolution 0,
// bitrate 0 and empty tokens.
void LogDeviceSettingRequest(const DeviceSettingRequest& cr_request)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "v_record_schedule     : %s", cr_request.mv_record_schedule.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "v_record_format       : %s", cr_request.mv_record_format.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "v_resolution          : %ld", static_cast<long>(cr_request.mv_resolution));
    DUREDEZO_LOG(LOG_LV_TRACE, "v_switch_event_sensor : %s", TrueFalse(cr_request.mv_switch_event_sensor));
    DUREDEZO_LOG(LOG_LV_TRACE, "v_snapshot_interval   : %ld", static_cast<long>(cr_request.mv_snapshot_interval));
    DUREDEZO_LOG(LOG_LV_TRACE, "v_onvif_video_token   : %s", cr_request.mv_h264_token.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "v_onvif_jpeg_token    : %s", cr_request.mv_jpeg_token.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "v_bitrate             : %ld", static_cast<long>(cr_request.mv_bitrate));
    DUREDEZO_LOG(LOG_LV_TRACE, "v_complied_onvif      : %s", TrueFalse(cr_request.mv_complied_onvif));
    DUREDEZO_LOG(LOG_LV_TRACE, "v_audio               : %s", TrueFalse(cr_request.mv_audio));
    DUREDEZO_LOG(LOG_LV_DEBUG, "v_log_level_str       : %s", cr_request.mv_log_level.GetString());
}

uint16_t LogLevelFromName(const FixedString& cr_name)
{
    struct Entry {
        const char* cp_name;
        uint16_t v_level;
    };
    // Level 2 has no entry because it is the fallback: a misspelt or empty name also ends there,
    // so the result alone does not tell whether the name was known.
    static const Entry sc_levels[] = {{"FATAL", 1}, {"WARNING", 3}, {"INFO", 4}, {"DEBUG", 5}, {"TRACE", 6}};
    for (const Entry& cr_entry : sc_levels) {
        if (cr_name == cr_entry.cp_name) {
            return cr_entry.v_level;
        }
    }
    return 2;
}

// The checks run in a fixed order and the first failure returns, so a request with several bad
// values is answered with one code only. Reordering them changes which code the service sees.
bool CheckDeviceSettingValues(const DeviceSettingRequest& cr_request, AplEventDirectMethod& r_event)
{
    const ERecordFormat v_format = cr_request.Format();
    DUREDEZO_LOG(LOG_LV_TRACE, "Set SnapShots Interval.");
    // Both ends are allowed: 60 and 3600 pass, 59 and 3601 are refused. "onlySensor" reads the
    // interval too, but its path schedules no first snapshot, so its range is not checked.
    if (v_format == ERecordFormat_SnapJPEG && (cr_request.mv_snapshot_interval < SNAPSHOT_INTERVAL_MIN_SEC ||
                                               cr_request.mv_snapshot_interval > SNAPSHOT_INTERVAL_MAX_SEC)) {
        Refuse(r_event, "parameterError: snapshot_interval", "The Snapshot Interval [sec] should be in the range 60 - 3600.");
        return false;
    }
    // From here on the format is a known one, which lets the last branch of the token check treat
    // whatever is neither "h264" nor "stop" as a JPEG mode.
    if (v_format == ERecordFormat_None) {
        Refuse(r_event, "parameterError: record_format",
               "The Record Format must be \"snapJPEG\", \"stop\", \"onlySensor\" or \"h264\".");
        return false;
    }
    if (v_format == ERecordFormat_H264) {
        if (cr_request.mv_h264_token.IsEmpty() || !KnownH264EncTokens.Contains(cr_request.mv_h264_token)) {
            Refuse(r_event, "parameterError: onvif_video_token", "The Video Encoder Configuration Token (h264) is not found.");
            return false;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "The Video Encoder Configuration Token (%s) is found.",
                     cr_request.mv_h264_token.GetString());
    } else if (v_format != ERecordFormat_Stop) {
        if (cr_request.mv_jpeg_token.IsEmpty() || !KnownJpegEncTokens.Contains(cr_request.mv_jpeg_token)) {
            Refuse(r_event, "parameterError: onvif_jpeg_token", "The Video Encoder Configuration (Jpeg) Token is not found.");
            return false;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "The Video Encoder Configuration Token (%s) is found.",
                     cr_request.mv_jpeg_token.GetString());
    }
    if (v_format == ERecordFormat_H264 && cr_request.mv_bitrate < 1) {
        Refuse(r_event, "parameterError: bitrate", "The Bit Rate Limit is less than or equals to 0.");
        return false;
    }
    // The encoder configuration holds these in 32 bits: 2^32 + 4096 must not pass as 4096.
    if (v_format == ERecordFormat_H264 && cr_request.mv_bitrate > INT32_LIMIT_MAX) {
        Refuse(r_event, "parameterError: bitrate", "The Bit Rate Limit is greater than 2147483647.");
        return false;
    }
    // Later steps cast the resolution to int32_t; without this test 2^32 + 1920 would arrive there
    // as 1920. Zero and negative values within 32 bits pass, as this is a check of width and not
    // of fit.
    if (v_format != ERecordFormat_Stop &&
        (cr_request.mv_resolution > INT32_LIMIT_MAX || cr_request.mv_resolution < INT32_LIMIT_MIN)) {
        Refuse(r_event, "parameterError: resolution", "The Resolution is out of the range of 32-bit integers.");
        return false;
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
