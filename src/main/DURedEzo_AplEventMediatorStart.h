// DURedEzo_AplEventMediatorStart.h
// The start procedure of the event thread (StartProcedures: Axis event handling, the
// "Connecting" notice, the camera start, the recorder) and the configuration of the
// driver-start operations of MainEventThread (CreateTelkCamDriver, InitOnvif, CreateH264Movie,
// StartVantrelServerCommDriver, StartDataUploader, StartRecordingMng,
// CheckAliveServerCommDriver).
//
// The drivers of the camera side (camera driver, ONVIF handler, H.264 recorder, file
// sender, recording manager) are created through DriverFactories; the ONVIF factory makes
// the real handler unless a test replaces it. A factory that is not set means that part is
// not built into this program: the operation logs it and behaves as when the part cannot
// be reached (the camera side then counts as not started).
//
// The factories and the start configuration are process-wide (one event thread per
// process); they are set before the application object is built and read under a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_DriverIf.h"
#include "DURedEzo_EventProcedures.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriver.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

// The file sender of this program (FileServerCommDriver) with the data paths and the card
// root of the settings and the built-in file limits.
std::shared_ptr<IFileServerCommDriver> CreateFileServerCommDriver(MainEventThread& r_mother,
                                                                  const FixedString& cr_unique_key, bool v_h264);

// The file sender in the mode of the setting in force: the held one when its mode is
// v_movie_mode, else (its thread stopped) a new one of that mode from the factory, held in
// its place; null when the factory is missing. Thread: the event thread, processing mutex
// held (StartDataUploader).
std::shared_ptr<IFileServerCommDriver> FollowDataUploaderMode(MainEventThread& r_mother,
                                                              std::shared_ptr<IFileServerCommDriver> p_current,
                                                              const FixedString& cr_unique_key, bool v_movie_mode);

// A new, uninitialised ONVIF handler of the ONVIF library (owned by the caller).
std::unique_ptr<ONVIFCommunicationLib::IOnvifHandler> CreateLibraryOnvifHandler();

// The event thread's ONVIF handler as the recorder and recording factories get it.
using OnvifHandlerPtr = std::shared_ptr<ONVIFCommunicationLib::IOnvifHandler>;

struct DriverFactories {
    // The camera driver of the event thread (blocks until the camera address is known).
    std::function<std::shared_ptr<ITelkCamDriver>(MainEventThread&)> create_cam_driver;
    // A new, uninitialised ONVIF handler (owned by the caller).
    std::function<std::unique_ptr<ONVIFCommunicationLib::IOnvifHandler>()> create_onvif = CreateLibraryOnvifHandler;
    // The H.264 recorder, built stopped.
    std::function<std::shared_ptr<IH264Movie>(MainEventThread&, OnvifHandlerPtr)> create_h264;
    // The file sender (camera identifier, movie mode).
    std::function<std::shared_ptr<IFileServerCommDriver>(MainEventThread&, const FixedString&, bool)> create_uploader =
        CreateFileServerCommDriver;
    // The recording manager.
    std::function<std::shared_ptr<IRecordingMng>(MainEventThread&, OnvifHandlerPtr)> create_recording;
};

// Intervals and limits of the driver-start operations. The defaults are the product's
// values; tests shorten them.
struct DriverStartConfig {
    ServerCommTimings comm_timings;       // of a service connection created here
    int64_t connect_poll_ms = Limits::CONNECT_POLL_MS;             // one look at the connection state
    int64_t connect_wait_limit_ms = Limits::CONNECT_WAIT_LIMIT_MS; // longest wait for a connection outcome
    int64_t dead_heartbeat_ms = Limits::DEAD_HEARTBEAT_MS;         // heartbeat age of a dead connection
    int64_t restart_stop_wait_ms = Limits::RESTART_STOP_WAIT_MS;   // wait for the old thread at a restart
    int64_t cam_retry_wait_ms = Limits::CAM_RETRY_WAIT_MS;         // between two camera start attempts
    int64_t report_reply_poll_ms = Limits::REPORT_REPLY_POLL_MS;   // one look for the reply to "reportDevice"
    int32_t report_reply_polls = Limits::REPORT_REPLY_POLLS;       // looks after the first before it gives up
    int32_t mode_update_delay_usec = Limits::CAMERA_MODE_UPDATE_DELAY_USEC; // the camera-mode updater's wait
    int64_t mode_update_stop_wait_ms = Limits::CAMERA_MODE_UPDATE_STOP_WAIT_MS; // a stop's wait for the updater
};

/// The factories of the parts built into this program (the camera driver, TelkCamDriver);
/// the process starts with them.
DriverFactories DefaultDriverFactories();
void SetDriverFactories(const DriverFactories& cr_factories);
DriverFactories GetDriverFactories();
void SetDriverStartConfig(const DriverStartConfig& cr_config);
DriverStartConfig GetDriverStartConfig();

// True while a liveness restart posted to the event thread has not run yet.
bool IsServerCommRestartPending();

// The start procedure (the work of the start event).
class StartProcedures : public EventProcedures
{
public:
    /// Axis event handling, the "Connecting" notice, the camera start, the recorder, the
    /// camera-driver-started flag; releases the starter at its end.
    void Start(MainEventThread& r_mother, AplEvent_Start& r_event) override;
    /// "desiredSetting" (DURedEzo_DeviceSetting.cpp).
    void OnDeviceSetting(MainEventThread& r_mother, AplEvent_OnDeviceSetting& r_event) override;
    /// "requestReportSetting" (DURedEzo_SettingReport.cpp).
    void OnGetSetting(MainEventThread& r_mother, AplEvent_OnGetSetting& r_event) override;

    /// The host commands (DURedEzo_HostCommands.h): restart, version upgrade, log upload.
    void AplRestart(MainEventThread& r_mother, AplEvent_AplRestart& r_event) override;
    void OnVersionUpgrade(MainEventThread& r_mother, AplEvent_OnVersionUpgrade& r_event) override;
    void OnGetLog(MainEventThread& r_mother, AplEvent_OnGetLog& r_event) override;

protected:
    /// Starts the camera side (MainEventThread::StartCamDriver); true when an attempt
    /// succeeded, false when the camera refused for good or the process stops.
    virtual bool StartCamDriver(MainEventThread& r_mother);

public:
    // The PTZ commands (DURedEzo_PtzProcedures.h).
    void OnPTZSetting(MainEventThread& r_mother, AplEvent_OnPTZSetting& r_event) override;
    void OnPTZGetting(MainEventThread& r_mother, AplEvent_OnPTZGetting& r_event) override;
    void OnSetPTZPreset(MainEventThread& r_mother, AplEvent_OnSetPTZPreset& r_event) override;
    void OnDeletePTZPreset(MainEventThread& r_mother, AplEvent_OnDeletePTZPreset& r_event) override;
    void OnGetPTZPresets(MainEventThread& r_mother, AplEvent_OnGetPTZPresets& r_event) override;
    void OnClickCentering(MainEventThread& r_mother, AplEvent_OnClickCentering& r_event) override;
};

} // namespace DURedEzo_RazirOvEVud
