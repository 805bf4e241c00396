// DURedEzo_EncoderPreparation.h
// The two mode paths of an accepted device setting, which prepare the camera's encoder:
// the JPEG path ("snapJPEG", "onlySensor") and the H.264 path ("h264"). Each rebuilds the
// H.264 recorder, reads the encoder options and the current configuration of the token,
// fits resolution, quality, bitrate and GOV length, starts the file sender in the mode of
// the setting and queues the prepared configuration to the camera-mode updater. An H.264
// setting equal to the applied one is answered at once instead (nothing is written to the
// camera).
//
// A path reports a failure only through the run's code and message; the procedure turns
// them into the method's answer. Thread: the event thread, processing mutex held.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMethods.h"
#include "DURedEzo_DeviceSettingRequest.h"
#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_ServerMethodDispatchHost.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;
class H264MovieCamera;

// The working state of one device-setting run, shared by the procedure and its paths.
struct DeviceSettingRun {
    DeviceSettingRun(AplEvent_OnDeviceSetting& r_event, const DeviceSettingRequest& cr_request)
        : mr_event(r_event), mr_request(cr_request)
    {
    }
    /// A path failed: its message is not empty.
    bool Failed() const { return !mv_message.IsEmpty(); }
    void Fail(const char* cp_code, const FixedString& cr_message)
    {
        mv_code = FixedString(cp_code);
        mv_message = cr_message;
    }

    AplEvent_OnDeviceSetting& mr_event;      // borrowed for the run
    const DeviceSettingRequest& mr_request;  // borrowed for the run
    FixedString mv_code;                     // empty while nothing failed
    FixedString mv_message;
    bool mv_alarm_destination = false;       // the event-sensor switch, off in the mode "stop"
    // The admission of the "desiredSetting" whose answer this run owes (none when the
    // setting did not come through the dispatcher): its answer completes it first.
    DirectMethodState::Admission mv_admission = DirectMethodState::NO_ADMISSION;
};

/// The JPEG path ("snapJPEG" with the first snapshot time, "onlySensor" without).
void RunJpegPath(MainEventThread& r_mother, DeviceSettingRun& r_run);
/// The H.264 path, or the answer at once when the applied setting is the requested one.
void RunH264Path(MainEventThread& r_mother, DeviceSettingRun& r_run);

// ---- steps shared by the paths (DURedEzo_EncoderPreparation.cpp) ----

/// Drops the recorder and makes a new one; the new one. Throws AssertFailedException when
/// this program has no camera recorder or no ONVIF handler.
H264MovieCamera& RecreateRecorder(MainEventThread& r_mother);
/// Nothing after a failure; else starts the file sender in the mode (true: movie); a
/// failure sets "softError" "Starting Data Uploader has been failed.". True when started.
bool TryStartDataUploader(MainEventThread& r_mother, DeviceSettingRun& r_run, bool v_movie_mode);
/// Nothing after a failure; else the camera driver's alarm destination gets the run's flag.
void TrySetAlarmNotificationDestination(MainEventThread& r_mother, DeviceSettingRun& r_run);
/// Nothing after a failure; else stores the first snapshot time: the candidate of
/// FirstSnapshotCandidate moved by the capture schedule (none stored when the schedule has
/// no enabled half hour).
void TryScheduleFirstSnapshot(MainEventThread& r_mother, DeviceSettingRun& r_run);
/// Fits the configuration's resolution to the requested one (the configuration read from
/// the camera has a resolution). cp_before names the configuration in the level-5 line
/// ("Jpeg before Resolution"), cp_kind the encoder in the failure ("Jpeg", "Video").
/// False with "parameterError: resolution" when nothing fits.
bool FitResolution(DeviceSettingRun& r_run, VideoEncConfig& r_config,
                   const std::vector<ONVIFCommunicationLib::VideoResolutionDt>& cr_available, const char* cp_before,
                   const char* cp_kind);
/// Queues the prepared configuration to the event thread's camera-mode updater.
void QueueCameraUpdate(MainEventThread& r_mother, const DeviceSettingRun& r_run, const FixedString& cr_token,
                       std::shared_ptr<VideoEncConfig> p_config, int32_t v_bitrate, bool v_audio);
/// The handler's last error text (empty without a handler).
std::string OnvifLastError(MainEventThread& r_mother);
/// "An unexpected exception was thrown. (<text>)", at most 127 characters.
FixedString UnexpectedExceptionText(const char* cp_what);

} // namespace DURedEzo_RazirOvEVud
