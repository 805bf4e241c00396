// DURedEzo_AplEventMediatorStartDrivers.cpp
// MainEventThread: starting the service connection, the file sender and the recording
// manager, and the liveness check of the service connection.
//
// The liveness check runs on the recording cycle's thread. It never waits for the
// processing mutex: a dead connection is restarted by an event posted to the event thread
// (stop, bounded wait for the old thread, start), and the heartbeat is set to now so that
// the following checks measure from the restart.
#include "DURedEzo_AplEventMediatorStart.h"

#include <algorithm>
#include <atomic>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

std::atomic<bool> sv_restart_pending{false}; // a restart event is queued or running

// One look at a starting connection spans the poll interval; within it the state is
// looked at every slice, so that a connection that comes up ends the wait at once.
constexpr int64_t CONNECT_LOOK_SLICE_MS = 10;

void waitConnectedWithin(const VantrelServerCommDriver& cr_driver, int64_t v_poll_ms)
{
    const int64_t v_end = MonotonicMilliSeconds() + v_poll_ms;
    for (int64_t v_left = v_poll_ms; v_left > 0; v_left = v_end - MonotonicMilliSeconds()) {
        sleepMs(std::min(v_left, CONNECT_LOOK_SLICE_MS));
        if (cr_driver.GetSessionState() == VantrelServerCommDriver::ConnConnected) {
            return;
        }
    }
}

// Restarts the service connection on the event thread: stop, wait (bounded) for the old
// thread, start and wait for the outcome.
class AplEvent_RestartServerCommDriver : public AplEvent
{
public:
    AplEvent_RestartServerCommDriver() : AplEvent(AplEventKind_StopServerCommDriver) {}
    ~AplEvent_RestartServerCommDriver() override { sv_restart_pending.store(false); }

    void ProcEvent(MainEventThread& r_mother) override
    {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] AplEvent_RestartServerCommDriver::ProcEvent()");
        const DriverStartConfig v_config = GetDriverStartConfig();
        std::shared_ptr<VantrelServerCommDriver> p_driver = r_mother.GetVantrelServerCommDriver();
        if (p_driver) {
            r_mother.StopVantrelServerCommDriver();
            if (!p_driver->WaitThreadEndFor(v_config.restart_stop_wait_ms)) {
                DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver did not stop in time; it is left to the next check.");
                sv_restart_pending.store(false);
                DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_RestartServerCommDriver::ProcEvent()");
                return;
            }
        }
        const bool v_connected = r_mother.StartVantrelServerCommDriver();
        sv_restart_pending.store(false);
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] AplEvent_RestartServerCommDriver::ProcEvent() %s", v_connected ? "True" : "False");
    }
};

} // namespace

bool IsServerCommRestartPending()
{
    return sv_restart_pending.load();
}

bool MainEventThread::StartVantrelServerCommDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StartVantrelServerCommDriver()");
    bool v_result = false;
    try {
        MutexLocker v_lock(mv_processing_mutex);
        const DriverStartConfig v_config = GetDriverStartConfig();
        const RegistrationValues v_reg = mv_settings.GetRegistration();
        const FixedString& v_endpoint = v_reg.mv_ws_endpoint;
        const FixedString& v_key = v_reg.mv_ws_api_key;
        const FixedString& v_camera_id = v_reg.mv_camera_id;
        std::shared_ptr<VantrelServerCommDriver> p_driver = GetVantrelServerCommDriver();
        if (p_driver) {
            p_driver->SetWebSocketInfo(v_endpoint, v_key, v_camera_id);
        } else {
            if (v_endpoint.IsEmpty() || v_key.IsEmpty()) {
                DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartVantrelServerCommDriver] WebSocketEndPoint or Key is empty.");
                throw ServerMethodException("WebSocketEndPoint or Key is empty.");
            }
            p_driver = VantrelServerCommDriver::Create(GetServerCommSeams(), v_endpoint, v_key, v_camera_id,
                                                       v_config.comm_timings);
            SetVantrelServerCommDriver(p_driver);
        }
        if (!p_driver->IsThreadRunning()) {
            if (!p_driver->StartThread(true)) {
                DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::StartVantrelServerCommDriver] The thread could not be started.");
            }
        }
        // A channel that is already up needs no wait: its state is looked at first. Else
        // the wait is bounded: a session that stays "connecting" longer than the limit
        // counts as a failure, and the event loop goes on.
        const int64_t v_deadline = MonotonicMilliSeconds() + v_config.connect_wait_limit_ms;
        v_result = p_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected;
        while (!v_result) {
            waitConnectedWithin(*p_driver, v_config.connect_poll_ms);
            DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::StartVantrelServerCommDriver] Connecting...");
            const VantrelServerCommDriver::EConnState v_state = p_driver->GetSessionState();
            if (v_state == VantrelServerCommDriver::ConnConnected) {
                v_result = true;
                break;
            }
            if (v_state != VantrelServerCommDriver::ConnConnecting) {
                break;
            }
            if (MonotonicMilliSeconds() >= v_deadline) {
                DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::StartVantrelServerCommDriver] No connection within %lld ms.",
                             static_cast<long long>(v_config.connect_wait_limit_ms));
                break;
            }
        }
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("creating and starting WebSocket Connection", cr_e,
                                  {FaultText::Line, "MainEventThread::StartVantrelServerCommDriver"});
        v_result = false;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StartVantrelServerCommDriver() %s", v_result ? "True" : "False");
    return v_result;
}

bool MainEventThread::StartDataUploader(bool v_movie_mode)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StartDataUploader(%s)", v_movie_mode ? "true" : "false");
    bool v_result = false;
    try {
        MutexLocker v_lock(mv_processing_mutex);
        const RegistrationValues v_reg = mv_settings.GetRegistration();
        const FixedString& v_camera_id = v_reg.mv_camera_id;
        std::shared_ptr<IFileServerCommDriver> p_uploader;
        if (FileServerCommDriverExists()) {
            p_uploader = FollowDataUploaderMode(*this, GetDataUploader(), v_camera_id, v_movie_mode);
            std::shared_ptr<VantrelServerCommDriver> p_driver = GetVantrelServerCommDriver();
            if (p_driver) {
                p_driver->SetWebSocketInfo(v_reg.mv_ws_endpoint, v_reg.mv_ws_api_key, v_camera_id);
            }
        } else if (!v_reg.mv_ws_endpoint.IsEmpty()) {
            const DriverFactories v_factories = GetDriverFactories();
            if (!v_factories.create_uploader) {
                DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartDataUploader] The file sender is not built into this program.");
            } else {
                p_uploader = v_factories.create_uploader(*this, v_camera_id, v_movie_mode);
                SetDataUploader(p_uploader);
            }
        }
        if (p_uploader) {
            if (!p_uploader->IsThreadRunning()) {
                p_uploader->StartThread(true);
            }
            v_result = true;
        }
        // Without an endpoint (or without a file sender in this build) nothing is created
        // and nothing is started: the result is false, so the caller reports the failure.
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("creating and starting Data Uploader", cr_e, {FaultText::Line});
        v_result = false;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StartDataUploader() %s", v_result ? "True" : "False");
    return v_result;
}

void MainEventThread::StartRecordingMng()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StartRecordingMng()");
    MutexLocker v_lock(mv_processing_mutex);
    std::shared_ptr<IRecordingMng> p_manager = GetRecordingMng();
    if (!p_manager) {
        const DriverFactories v_factories = GetDriverFactories();
        if (!v_factories.create_recording) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::StartRecordingMng] The recording manager is not built into this program.");
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StartRecordingMng()");
            return;
        }
        p_manager = v_factories.create_recording(*this, GetOnvifInst()); // throws without a handler
        SetRecordingMng(p_manager);
    }
    if (p_manager) {
        p_manager->StartRecording();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StartRecordingMng()");
}

void MainEventThread::CheckAliveServerCommDriver()
{
    std::shared_ptr<const Heartbeat> p_beat = GetHeartbeat();
    if (!p_beat) {
        return;
    }
    const DriverStartConfig v_config = GetDriverStartConfig();
    int64_t v_age = MonotonicMilliSeconds() - p_beat->mv_monotonic_ms;
    if (v_age < 0) {
        v_age = 0;
    }
    const unsigned long long v_seconds = static_cast<unsigned long long>(v_age / 1000);
    if (v_age < v_config.dead_heartbeat_ms) {
        DUREDEZO_LOG(LOG_LV_TRACE, "VantrelServerCommDriver is alive. (last heartbeat: %llu seconds ago)", v_seconds);
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver seems to be dead. (last heartbeat: %llu seconds ago)", v_seconds);
    // Measure the next checks from now, so they still run and a restart is not repeated
    // before it had its time.
    UpdateHeartbeat();
    if (sv_restart_pending.exchange(true)) {
        DUREDEZO_LOG(LOG_LV_WARNG, "A restart of VantrelServerCommDriver is already waiting.");
        return;
    }
    try {
        EnqueueRequest(std::make_shared<AplEvent_RestartServerCommDriver>());
        DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_RestartServerCommDriver)");
    } catch (const std::exception& cr_e) {
        sv_restart_pending.store(false);
        DUREDEZO_REPORT_EXCEPTION("restarting VantrelServerCommDriver", cr_e, {FaultText::Line});
    }
}

} // namespace DURedEzo_RazirOvEVud
