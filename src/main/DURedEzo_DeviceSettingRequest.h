// DURedEzo_DeviceSettingRequest.h
// The device setting the service sends with "desiredSetting", as read from its payload,
// and the checks it must pass before anything of it is applied.
//
// Plain values and functions; the event's result is the only thing they change. Thread:
// the event thread (the payload is read by one thread at a time).
#pragma once

#include <cstdint>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

struct DeviceSettingRequest {
    FixedString mv_job_id;           // empty when absent
    FixedString mv_record_format;    // "snapJPEG", "stop", "onlySensor", "h264" (or anything)
    FixedString mv_record_schedule;  // 336 characters '0'/'1' (checked by CaptureSchedule)
    int64_t mv_resolution = 0;       // requested longer edge in pixels (fraction dropped)
    bool mv_switch_event_sensor = false;
    int64_t mv_snapshot_interval = 0; // seconds
    FixedString mv_h264_token;       // "onvif_video_token" of the mode "h264"
    FixedString mv_jpeg_token;       // "onvif_video_token" of the JPEG modes
    int64_t mv_bitrate = 0;
    bool mv_audio = false;           // the service's audio switch
    bool mv_complied_onvif = false;
    FixedString mv_log_level;
    bool mv_log_level_read = false;  // "log_level" was there
    bool mv_required_read = true;    // every required item was there

    /// The record mode of mv_record_format; ERecordFormat_None for any other text.
    ERecordFormat Format() const;
};

/// Reads the payload items in their order (tag "deviceSetting"). A missing required item
/// (and a missing "log_level") queues "errorSoftException" and sets the event's result
/// 400 "parameterError: <item>" with the lookup text; the required items after it are not
/// read. Throws ExceptionJsonValueBadType (its text: the item name) for an item of the
/// wrong JSON type.
void ReadDeviceSettingRequest(AplEventDirectMethod& r_event, DeviceSettingRequest& r_request);

/// The level-6 lines of the values read, and the log level text at level 5.
void LogDeviceSettingRequest(const DeviceSettingRequest& cr_request);

/// "FATAL" 1, "WARNING" 3, "INFO" 4, "DEBUG" 5, "TRACE" 6, any other text 2.
uint16_t LogLevelFromName(const FixedString& cr_name);

/// The checks after the schedule: the snapshot interval of "snapJPEG" (60 to 3600 s), the
/// record format, the encoder token (a key of KnownH264EncTokens or KnownJpegEncTokens,
/// read under the registry's mutex), the bitrate of "h264" (1 or more), and, as the
/// encoder holds them in 32 bits, a bitrate and a resolution within 2,147,483,647 (a
/// resolution also not below -2,147,483,648). True when every check passed; otherwise the
/// event's result is 400 with the code and message of the first failure.
bool CheckDeviceSettingValues(const DeviceSettingRequest& cr_request, AplEventDirectMethod& r_event);

} // namespace DURedEzo_RazirOvEVud
