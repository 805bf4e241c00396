// DURedEzo_DeviceSetting.h
// The procedure of "desiredSetting": stops recording and upload, reads and checks the
// device setting, stores the log level, the capture schedule and the recording values,
// and runs the path of its record mode (JPEG, H.264, or "stop", which releases the camera
// from the service and asks the host to unregister it). The answer comes later from the
// camera-mode updater, at once from the H.264 path when nothing changes, or from the
// dispatcher when the procedure leaves a failure in the event.
//
// Thread: the event thread, processing mutex held (the procedure of AplEvent_OnDeviceSetting).
#pragma once

#include "DURedEzo_AplEventMethods.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;
struct DeviceSettingRequest;

void RunDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event);

/// Stores the recording values of a checked device setting into the camera settings
/// (snapshot interval, record format, event-sensor switch, audio switch). Each is stored
/// whole: a recording manager's cycle that a stop left to end may read them meanwhile.
void StoreRecordingValues(MainEventThread& r_mother, const DeviceSettingRequest& cr_request);

} // namespace DURedEzo_RazirOvEVud
