// DURedEzo_AplEventMediator.h
// MainEventThread: the application's event loop and the owner of everything the client
// drives: the settings, the gateway status record and its writer, the ONVIF handler, the
// camera driver, the service connection and the file sender, the recording manager and
// the H.264 recorder, the Axis event handling objects, and the small shared state that
// the procedures hand to each other. Its thread runs one application event at a time
// while it holds the processing mutex.
//
// It also is what the control channel needs of the application (the seams of
// DURedEzo_ServerCommSeams.h), what the direct-method dispatcher needs
// (DURedEzo_ServerMethodDispatchHost.h) and what the recording side needs
// (DURedEzo_RecordingSeams.h).
//
// Locks: the processing mutex heads the lock order of the client (DURedEzo_Mutex.h), the
// status mutex and the status writer's queue mutex come under it; the holder mutex, the
// heartbeat mutex and the camera-event mutex are leaves. The recording manager's cycle
// takes the processing mutex only by a bounded try-lock (the events that stop the manager
// wait for its cycle while they hold it); the pending camera events it takes under their
// own leaf mutex, which no stopping path holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_CameraEventIntake.h"
#include "DURedEzo_DriverHolder.h"
#include "DURedEzo_DriverIf.h"
#include "DURedEzo_EventProcedures.h"
#include "DURedEzo_GwStatusFile.h"
#include "DURedEzo_GwStatusFileWriteMng.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_PTZ_ConvDriver.h"
#include "DURedEzo_RecordingSeams.h"
#include "DURedEzo_ServerCommSeams.h"
#include "DURedEzo_ServerMethodDispatchHost.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_Thread.h"
#include "DURedEzo_Time.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

class VantrelServerCommDriver;

// Camera categories (from the built-in "CameraCategory").
constexpr int32_t CAMERA_CATEGORY_IPRO = 0;
constexpr int32_t CAMERA_CATEGORY_AXIS = 1;
constexpr int32_t CAMERA_CATEGORY_OTHER = 2;

// The service connection's last sign of life: the local time (shown) and the monotonic
// clock (for its age).
struct Heartbeat {
    SystemTime mv_time;
    int64_t mv_monotonic_ms = 0;
};

// Held by std::shared_ptr (the application object makes it so): the recorder and the
// recording manager reach it through weak pointers, so that a worker thread that a stop left
// to end by itself never touches it after it has gone.
class MainEventThread : public ResidentThreadBase<std::shared_ptr<AplEvent>>,
                        public IServerCommOwner,
                        public IWebSocketInfoRenewal,
                        public IMethodRequestHandler,
                        public IMethodDispatchHost,
                        public IRecordingOwner,
                        public std::enable_shared_from_this<MainEventThread>
{
public:
    using GwStatus = DURedEzo_Common::GwStatus;
    using GwStatusFileWriteMng = DURedEzo_Common::GwStatusFileWriteMng;
    using IOnvifHandler = ONVIFCommunicationLib::IOnvifHandler;

    // Built by the command and event handlers (Axis cameras only).
    class FixedPathFileRecvMng;
    class AVozeOnvifEventHandler;
    // One alarm record of a camera event (built by the command and event handlers); the
    // pending list holds its bytes.
    struct AlarmData;
    using CameraEventList = DURedEzo_RazirOvEVud::CameraEventList;

    /// Reads the settings, builds the main status record and starts the status writer.
    /// Does not start the event thread (StartThread(true) does). v_status_poll_ms: the
    /// writer's poll interval (tests shorten it).
    explicit MainEventThread(int64_t v_status_poll_ms = GwStatusFileWriteMng::DEFAULT_POLL_INTERVAL_MS);
    /// Stops the camera-mode updater and the drivers' threads, then the event thread (the
    /// running event completes; queued ones are dropped and their posters released), stops
    /// the recording manager and the recorder (each with its bound), then releases the
    /// members.
    ~MainEventThread() override;

    // ---- posting ----
    // EnqueueRequest(std::shared_ptr<AplEvent>) of the base posts an event (thread: any).
    // An event posted after the stop is dropped at once (its poster released).

    /// Posts a blocking event and waits until it has run or been dropped. Thread: any but
    /// the event thread. Returns true when it ran.
    bool PostAndWait(const std::shared_ptr<AplEventBlockProcBase>& cr_event);

    /// The procedures of the start and direct-method events; the defaults until set.
    /// Thread: any (taken under the processing mutex).
    void SetEventProcedures(std::shared_ptr<EventProcedures> p_procedures);
    std::shared_ptr<EventProcedures> GetEventProcedures();

    // ---- locks ----
    Mutex& GetProcessingMutex() override { return mv_processing_mutex; }
    Mutex& GetStatusMutex() { return mv_status_mutex; }

    // ---- settings and status ----
    SettingMng& GetSettingMng() { return mv_settings; }
    /// Status notice: under the status mutex, cr_change edits the main record, then a copy
    /// with the request is queued on the status writer. Thread: any.
    void StatusNotice(GwStatus::ERequest v_request, const std::function<void(GwStatus&)>& cr_change);
    /// Sets one text item of the main record (inside a StatusNotice change).
    static void SetStatusText(GwStatus& r_status, const FixedString& cr_name, const FixedString& cr_value);
    /// Sets GW_STATUS of the main record (inside a StatusNotice change).
    static void SetStatusState(GwStatus& r_status, GwStatus::EGwStaus v_state);
    /// A copy of the main record (for tests and reports). Thread: any.
    GwStatus CopyMainStatus();
    GwStatusFileWriteMng& GetStatusWriter() { return *gw_status_sender; }

    // ---- driver holders (DriverHolder: the pointers are guarded by the holder mutex; the
    // objects are created, started and stopped under the processing mutex) ----
    /// The ONVIF handler, co-owned by the caller: a camera start that replaces it meanwhile
    /// does not end it under a call in progress. Throws AssertFailedException when there is
    /// none. Thread: any.
    std::shared_ptr<IOnvifHandler> GetOnvifInst();
    /// The same, empty when there is none (no assertion line, no fault report). Thread: any.
    std::shared_ptr<IOnvifHandler> FindOnvifInst();
    /// True (with a level-6 line) when there is no ONVIF handler.
    bool IsOnvifInstNull();
    /// Replaces the ONVIF handler; the old one is destroyed when its last user lets it go.
    /// Null empties the holder. Thread: any.
    void SetOnvifInst(std::shared_ptr<IOnvifHandler> p_handler);

    /// The camera driver; throws AssertFailedException when there is none.
    std::shared_ptr<ITelkCamDriver> GetTelkCamDriver();
    /// The camera driver, empty when there is none (no assertion). Thread: any.
    std::shared_ptr<ITelkCamDriver> GetTelkCamDriverIfAny() { return mp_telk_cam_driver.Get(); }
    void SetTelkCamDriver(std::shared_ptr<ITelkCamDriver> p_driver);
    /// The camera driver's category (it decides the form of a camera event), or the event
    /// thread's when no driver is held. Thread: any.
    int32_t GetCamDriverCategory()
    {
        const std::shared_ptr<ITelkCamDriver> p_driver = GetTelkCamDriverIfAny();
        return p_driver ? p_driver->GetCameraCategory() : mv_camera_category;
    }

    /// The control channel's GetVantrelServerCommDriver (empty when none) is below; this
    /// one throws AssertFailedException when there is none.
    std::shared_ptr<VantrelServerCommDriver> RequireVantrelServerCommDriver();
    void SetVantrelServerCommDriver(std::shared_ptr<VantrelServerCommDriver> p_driver);

    bool FileServerCommDriverExists() override;
    /// The file sender; throws AssertFailedException when there is none.
    std::shared_ptr<IFileServerCommDriver> GetDataUploader() override;
    void SetDataUploader(std::shared_ptr<IFileServerCommDriver> p_uploader);

    /// The recorder, empty when none.
    std::shared_ptr<IH264Movie> GetH264Movie() { return mp_h264_movie.Get(); }
    void SetH264Movie(std::shared_ptr<IH264Movie> p_movie) { mp_h264_movie.Set(std::move(p_movie)); }
    std::shared_ptr<IRecordingMng> GetRecordingMng() { return mp_recording_mng.Get(); }
    void SetRecordingMng(std::shared_ptr<IRecordingMng> p_manager) { mp_recording_mng.Set(std::move(p_manager)); }
    /// The PTZ object of the camera information report (empty before the first report).
    std::shared_ptr<PTZ> GetPtz() { return mp_ptz.Get(); }
    void SetPtz(std::shared_ptr<PTZ> p_ptz) { mp_ptz.Set(std::move(p_ptz)); }
    std::shared_ptr<FixedPathFileRecvMng> GetScenarioFileWatcher() { return mp_scenario_watcher.Get(); }
    void SetScenarioFileWatcher(std::shared_ptr<FixedPathFileRecvMng> p_watcher)
    {
        mp_scenario_watcher.Set(std::move(p_watcher));
    }
    std::shared_ptr<AVozeOnvifEventHandler> GetAxisEventHandler() { return mp_axis_event_handler.Get(); }
    void SetAxisEventHandler(std::shared_ptr<AVozeOnvifEventHandler> p_handler)
    {
        mp_axis_event_handler.Set(std::move(p_handler));
    }

    // ---- stopping drivers (each does nothing for a missing object or thread) ----
    void StopVantrelServerCommDriver();
    // Stops the control channel's driver, empties its holder and waits once for the
    // driver's end (its thread and its helper threads, on whichever thread lets go of it
    // last), at most CHANNEL_END_WAIT_MS from its first stop; on a thread of the driver
    // itself it only asks it to stop.
    void ReleaseVantrelServerCommDriver();
    void StopDataUploader();
    /// Stops the recording manager's cycle, waiting at most its stop time (a cycle that has
    /// not ended by then ends by itself; a later start makes it start over). The manager
    /// stays held.
    void StopRecordingMng();
    void StopCamDriver();
    void StopConnectServer();
    void DeleteH264Movie();

    // ---- start and driver-start operations (DURedEzo_AplEventMediatorStart*.cpp) ----
    // Each takes the processing mutex (re-entrant) for its run. CheckAliveServerCommDriver
    // takes none: it posts the restart of a dead service connection to the event thread.
    /// The held camera driver; when there is none, creates one with the camera driver
    /// factory (which blocks until the camera address is known) and holds it. Empty when
    /// the factory is missing.
    std::shared_ptr<ITelkCamDriver> CreateTelkCamDriver();
    /// The handler's Init (or ESuccess when a handler is held). A failed Init destroys the
    /// handler; its last error text is handed out through p_last_error when given.
    int32_t InitOnvif(std::string* p_last_error = nullptr);
    void RegenerateOnvif();
    void CreateH264Movie();
    bool StartVantrelServerCommDriver();
    bool StartDataUploader(bool v_movie_mode);
    void StartRecordingMng();
    void CheckAliveServerCommDriver() override;
    // ---- end of the start and driver-start operations ----

    // ---- camera start and camera information (DURedEzo_CamStart*.cpp, DURedEzo_CamInfo*.cpp) ----
    /// The camera start: ONVIF handler, MAC address and device information, camera driver,
    /// event callback and login; retried while the camera does not answer. True when the
    /// camera side has started, false when it gave up (status requests sent) or the
    /// process is stopping. Thread: the event thread (takes the processing mutex).
    bool StartCamDriver();
    /// The placeholder "reportDevice" of a camera that cannot be reached. Never throws.
    void SendInvalidCameraInfo();
    /// A new PTZ object with the held handler and the converters (either may be null).
    void CreatePTZ(std::shared_ptr<PTZ::IPanTiltConv> p_pan_tilt, std::shared_ptr<PTZ::IZoomConv> p_zoom);
    /// The camera driver's event callback (p_argument: this MainEventThread): the
    /// camera-event intake (DURedEzo_CameraEventIntake.cpp). Thread: the notification listener.
    static void onEventNotification(void* p_argument);
    /// The process stops: a camera start that retries ends at its next look (within one
    /// wait slice). Thread: any.
    void CancelCamStart() { mv_cam_start_cancel.store(true); }
    bool IsCamStartCancelled() { return mv_cam_start_cancel.load() || IsStopRequested(); }
    /// A camera information report could not reach the service (channel down, or its
    /// reply lost with the connection): it is posted again once the channel is connected.
    /// Thread: any.
    void ScheduleCamInfoResend();
    /// Connections of the control channel so far (counted by OnChannelConnected).
    uint64_t GetChannelConnectionCount() const { return mv_channel_connections.load(); }

    // ---- camera-event intake (DURedEzo_CameraEventIntake.cpp) ----
    /// The Axis alarm record (532 bytes) of one parsed notification, empty when the topic
    /// handlers give no alarm or there is no Axis event handler. Thread: the listener.
    std::shared_ptr<const CameraEventBytes> AxcamMakeEventMessage(const ONVIFCommunicationLib::EventMessage& cr_message);
    /// Appends one pending camera event under the camera-event mutex (a leaf; never the
    /// processing mutex). At MAX_PENDING_CAMERA_EVENTS the oldest is dropped (level-3 line).
    /// Thread: any.
    void AddCameraEvent(std::shared_ptr<const CameraEventBytes> p_event);
    /// The pause between two accepted camera events (one minute; tests shorten it).
    CameraEventGate& GetCameraEventGate() { return mv_camera_event_gate; }

    // ---- shared state (the pending camera events and the snapshot time: IRecordingOwner) ----
    /// The pending camera events, under the camera-event mutex (a leaf): AddCameraEvent.
    void AppendCameraEvent(std::shared_ptr<const CameraEventBytes> p_event) override;
    CameraEventList TakeCameraEvents() override;
    /// The next snapshot time, empty when none (each takes the processing mutex).
    std::shared_ptr<SystemTime> GetSnapshotTime() override;
    void SetSnapshotTime(const SystemTime& cr_time) override;
    void ClearSnapshotTime() override;
    /// The last heartbeat, empty before the first sign of life. Thread: any.
    std::shared_ptr<const Heartbeat> GetHeartbeat();
    void ClearHeartbeat();

    bool IsCamDriverStarted() const { return mv_cam_driver_started.load(); }
    void SetCamDriverStarted(bool v_started) { mv_cam_driver_started.store(v_started); }
    int32_t GetCameraCategory() const { return mv_camera_category; }
    int32_t GetPtzReassignRetries() const { return mv_ptz_reassign_retries.load(); }
    void SetPtzReassignRetries(int32_t v_retries) { mv_ptz_reassign_retries.store(v_retries); }
    bool IsWaitingDeviceSetting() const { return mv_waiting_device_setting.load(); }
    void SetWaitingDeviceSetting(bool v_waiting) { mv_waiting_device_setting.store(v_waiting); }
    int32_t GetDeviceSettingWaitLimit() const { return mv_device_setting_wait_limit.load(); }
    void SetDeviceSettingWaitLimit(int32_t v_seconds) { mv_device_setting_wait_limit.store(v_seconds); }
    void SetSettingRequested(bool v_requested) { mv_setting_requested.store(v_requested); }

    /// 0 for "i-PRO", 1 for "Axis" (exact, case-sensitive), 2 for anything else.
    static int32_t CameraCategoryFromText(const FixedString& cr_text);

    // ---- wiring of the control channel ----
    /// The three seams of a control channel driver owned by this event thread.
    ServerCommSeams GetServerCommSeams();
    /// The renewal of the WebSocket address and key (the application object); borrowed,
    /// must outlive the drivers. Without one, a renewal only stamps the heartbeat.
    void SetWebSocketInfoRenewal(IWebSocketInfoRenewal* p_renewal);
    /// The directory of the executable ("<dir>/data/cacert.pem" is the channel's CA file);
    /// taken from /proc/self/exe until set.
    void SetApplicationDirectory(const FixedString& cr_dir);

    // ---- IServerCommOwner ----
    void UpdateHeartbeat() override;
    void UpdateDynamicStatus(const StatusItemList& cr_items) override;
    FixedString GetCameraMacAddress() override;
    FixedString GetApplicationDirectory() override;
    RestartResultRecord GetRestartResult() override;
    void ClearRestartResult() override;
    FixedString GetSoftwareVersion() override;
    bool IsSettingRequested() override { return mv_setting_requested.load(); }
    bool VantrelServerCommDriverExists() override;
    std::shared_ptr<VantrelServerCommDriver> GetVantrelServerCommDriver() override;
    /// Counts the connection and posts a pending camera information report.
    void OnChannelConnected() override;

    // ---- IWebSocketInfoRenewal ----
    void RenewWebSocketInfo(VantrelServerCommDriver& r_driver) override;

    // ---- IMethodRequestHandler: every direct method goes to the dispatcher ----
    void requestHandler(const FixedString& cr_method, const FixedString& cr_job_id, const FixedString& cr_target,
                        const FixedString& cr_cause_method, const FixedString& cr_method_data,
                        const std::shared_ptr<const JSONValue_Object>& cp_body) override;

    // ---- IMethodDispatchHost ----
    IServerCommOwner& GetServerCommOwner() override { return *this; }
    DirectMethodState& GetDirectMethodState() override { return mv_direct_method_state; }
    bool RunMethodEvent(int32_t v_kind, const JSONValue_Object& cr_payload, FixedString& r_code,
                        FixedString& r_message) override;
    bool RunMethodEventThenRest(int32_t v_kind, const JSONValue_Object& cr_payload,
                                const std::function<void()>& cr_on_event_done, FixedString& r_code,
                                FixedString& r_message) override;
    void StoreRestartResult(const RestartResultRecord& cr_result) override;

protected:
    /// Drops an event posted after the stop (releasing its poster) instead of queuing it.
    void PushRequest(std::list<std::shared_ptr<AplEvent>>& r_queue, const std::shared_ptr<AplEvent>& cr_event) override;
    /// Logs and drops (releasing their posters) the events left when the thread ended.
    void onClearLeavingRequests(std::list<std::shared_ptr<AplEvent>>& r_queue) override;
    void threadProc() override;

private:
    void sendBasicInfo();
    void runOneEvent(const std::shared_ptr<AplEvent>& cr_event);
    // Drops the events still queued, releasing their posters, outside the queue mutex.
    // Thread: the event thread at its end, or its stopper once it has ended.
    void abandonQueued();

    Mutex mv_processing_mutex{LockRank::Processing, "the processing mutex"}; // held while an event runs and by every driver operation
    Mutex mv_status_mutex{LockRank::Status, "the status mutex"}; // guards mv_main_status
    SettingMng mv_settings;

    // Guards the pointers of the holders below, and the three members after them; a leaf.
    std::mutex mv_holder_mutex;
    DriverHolder<std::shared_ptr<VantrelServerCommDriver>> mp_server_comm_driver{mv_holder_mutex};
    DriverHolder<std::shared_ptr<IFileServerCommDriver>> mp_data_uploader{mv_holder_mutex};
    DriverHolder<std::shared_ptr<ITelkCamDriver>> mp_telk_cam_driver{mv_holder_mutex};
    DriverHolder<std::shared_ptr<IRecordingMng>> mp_recording_mng{mv_holder_mutex};
    DriverHolder<std::shared_ptr<FixedPathFileRecvMng>> mp_scenario_watcher{mv_holder_mutex};
    DriverHolder<std::shared_ptr<AVozeOnvifEventHandler>> mp_axis_event_handler{mv_holder_mutex};
    DriverHolder<std::shared_ptr<IOnvifHandler>> mp_onvif_inst{mv_holder_mutex};
    DriverHolder<std::shared_ptr<IH264Movie>> mp_h264_movie{mv_holder_mutex};
    DriverHolder<std::shared_ptr<PTZ>> mp_ptz{mv_holder_mutex};
    std::shared_ptr<EventProcedures> mp_procedures; // guarded by mv_holder_mutex
    IWebSocketInfoRenewal* mp_renewal = nullptr;    // guarded by mv_holder_mutex; borrowed
    FixedString mv_app_dir;                         // guarded by mv_holder_mutex

    std::atomic<int32_t> mv_ptz_reassign_retries{0};
    std::atomic<bool> mv_waiting_device_setting{false};
    std::atomic<int32_t> mv_device_setting_wait_limit{Limits::DEVICE_SETTING_WAIT_SEC};
    std::atomic<bool> mv_setting_requested{false};
    std::atomic<bool> mv_cam_driver_started{false};
    std::atomic<bool> mv_cam_start_cancel{false};     // the process stops: end a retrying camera start
    std::atomic<bool> mv_caminfo_resend{false};       // a report waits for the next connection
    std::atomic<uint64_t> mv_channel_connections{0};  // connections of the control channel
    DirectMethodState mv_direct_method_state;

    GwStatus mv_main_status{true};             // guarded by mv_status_mutex
    std::shared_ptr<GwStatusFileWriteMng> gw_status_sender;

    Mutex mv_camera_event_mutex{LockRank::Leaf, "the camera-event mutex"}; // a leaf: guards mv_camera_events
    CameraEventList mv_camera_events;          // guarded by mv_camera_event_mutex
    CameraEventGate mv_camera_event_gate;      // the pause between accepted camera events
    std::shared_ptr<SystemTime> mp_snapshot_time; // guarded by mv_processing_mutex

    std::mutex mv_heartbeat_mutex;             // guards mp_heartbeat (the pointer)
    std::shared_ptr<const Heartbeat> mp_heartbeat;

    int32_t mv_camera_category = CAMERA_CATEGORY_OTHER; // set by the constructor only
};

// Module statics of the event mediator.
// The one camera-mode updater of the process, created by the first device setting.
// Thread: the event thread only.
extern std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdater> CameraModeUpdaterHolder;

} // namespace DURedEzo_RazirOvEVud
