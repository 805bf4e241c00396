// DURedEzo_RecordingMngHost.h
// What the recording manager needs of the application besides the event thread's seam
// (IRecordingOwner): the camera's settings, the capture schedule, the data paths, the
// camera category, the camera's ONVIF operations (snapshot address and the event
// subscription), the H.264 recorder and the fault-report sender. The event thread's side implements it over its settings, its ONVIF handler and
// its recorder; tests implement it over plain values.
//
// Threads: the manager calls it from its cycle thread and, for the start, from the thread
// that starts it (the event thread or the camera-mode updater). An implementation never
// waits for the event thread's processing mutex.
#pragma once

#include <cstdint>
#include <memory>

#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_RecordingSeams.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

class IRecordingMngHost
{
public:
    virtual ~IRecordingMngHost() = default;

    // ---- settings ----
    /// The camera user ID and password of the camera settings.
    virtual void GetCameraCredentials(FixedString& r_user, FixedString& r_password) = 0;
    /// The configured camera address (host only): the one host whose TLS certificate a
    /// snapshot download may leave unverified.
    virtual FixedString GetCameraAddress() = 0;
    /// The camera's MAC address text (empty before the camera start has read it).
    virtual FixedString GetCameraMacAddress() = 0;
    /// The device setting's event-sensor switch ("switch_event_sensor").
    virtual bool IsEventSensorOn() = 0;
    /// The device setting's snapshot interval in seconds.
    virtual uint32_t GetSnapshotIntervalSec() = 0;
    /// Fits cr_time to the capture schedule: r_next is cr_time itself inside an enabled
    /// half hour, else the start of the next enabled one, else empty. False (r_next empty)
    /// when no schedule has been set.
    virtual bool GetNextCaptureTime(const SystemTime& cr_time, std::shared_ptr<SystemTime>& r_next) = 0;
    /// The storage and the RAM data paths (VANTREL_DATA_PATH, VANTREL_DATA_RAM_PATH).
    virtual FixedString GetStorageDataPath() = 0;
    virtual FixedString GetRamDataPath() = 0;
    /// True on an Axis camera (the event side file is then the whole alarm record).
    virtual bool IsAxisCamera() = 0;

    // ---- the camera's ONVIF operations (result: the ONVIF result code, 0 success) ----
    /// The JPEG snapshot address; r_uri empty when the camera named none.
    virtual int32_t GetSnapshotUri(FixedString& r_uri) = 0;
    virtual int32_t EventSubscribe(int32_t v_minutes) = 0;
    virtual int32_t EventRenew(int32_t v_minutes) = 0;
    virtual int32_t EventUnsubscribe() = 0;

    // ---- the recorder ----
    /// The H.264 recorder, empty when none.
    virtual std::shared_ptr<IH264Movie> GetH264Movie() = 0;
    /// Starts r_movie with the movie setting last applied to the camera.
    virtual void StartH264Record(IH264Movie& r_movie) = 0;

    // ---- the fault reports ----
    /// Sends the oldest queued fault report through the service connection (one at most).
    virtual void SendErrorInfo() = 0;
};

} // namespace DURedEzo_RazirOvEVud
