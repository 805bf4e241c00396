// DURedEzo_AplEventMediatorAccess.cpp
// MainEventThread: the driver holders, the status notice and the shared state.
#include "DURedEzo_AplEventMediator.h"

#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;

// ---- status ----

void MainEventThread::StatusNotice(GwStatus::ERequest v_request, const std::function<void(GwStatus&)>& cr_change)
{
    MutexLocker v_lock(mv_status_mutex);
    if (cr_change) {
        cr_change(mv_main_status);
    }
    GwStatus v_copy(mv_main_status);
    v_copy.SetRequest(v_request);
    gw_status_sender->EnqueueRequest(v_copy);
}

void MainEventThread::SetStatusText(GwStatus& r_status, const FixedString& cr_name, const FixedString& cr_value)
{
    std::shared_ptr<GwStatus::GwStsItem>& r_slot = r_status.GetItem(cr_name);
    if (!r_slot) {
        r_slot = std::make_shared<GwStatus::GwStsItem_String>(cr_name, cr_value);
        return;
    }
    r_slot->SetString(cr_value);
}

void MainEventThread::SetStatusState(GwStatus& r_status, GwStatus::EGwStaus v_state)
{
    std::shared_ptr<GwStatus::GwStsItem>& r_slot = r_status.GetItem(DURedEzo_Common::GwStsName_GW_STATUS);
    if (!r_slot) {
        r_slot = std::make_shared<GwStatus::GwStsItem_EGwStaus>(DURedEzo_Common::GwStsName_GW_STATUS, v_state);
        return;
    }
    r_slot->SetEGwStatus(v_state);
}

GwStatus MainEventThread::CopyMainStatus()
{
    MutexLocker v_lock(mv_status_mutex);
    return GwStatus(mv_main_status);
}

// ---- driver holders ----

MainEventThread::IOnvifHandler* MainEventThread::GetOnvifInst()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    DUREDEZO_ASSERT((this->mp_onvif_inst) != nullptr);
    return mp_onvif_inst.get();
}

bool MainEventThread::IsOnvifInstNull()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    if (mp_onvif_inst == nullptr) {
        DUREDEZO_LOG(LOG_LV_TRACE, "mp_onvif_inst nullptr");
        return true;
    }
    return false;
}

void MainEventThread::SetOnvifInst(std::unique_ptr<IOnvifHandler> p_handler)
{
    std::unique_ptr<IOnvifHandler> p_old;
    {
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
        p_old = std::move(mp_onvif_inst);
        mp_onvif_inst = std::move(p_handler);
    }
    // The old handler is destroyed outside the holder mutex.
}

std::shared_ptr<ITelkCamDriver> MainEventThread::GetTelkCamDriver()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    DUREDEZO_ASSERT(this->mp_telk_cam_driver.get() != nullptr);
    return mp_telk_cam_driver;
}

void MainEventThread::SetTelkCamDriver(std::shared_ptr<ITelkCamDriver> p_driver)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mp_telk_cam_driver.swap(p_driver);
    // The old driver (now in p_driver) is released after the unlock.
}

bool MainEventThread::VantrelServerCommDriverExists()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    return mp_server_comm_driver != nullptr;
}

std::shared_ptr<VantrelServerCommDriver> MainEventThread::GetVantrelServerCommDriver()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    return mp_server_comm_driver;
}

std::shared_ptr<VantrelServerCommDriver> MainEventThread::RequireVantrelServerCommDriver()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    DUREDEZO_ASSERT(this->mp_server_comm_driver.get() != nullptr);
    return mp_server_comm_driver;
}

void MainEventThread::SetVantrelServerCommDriver(std::shared_ptr<VantrelServerCommDriver> p_driver)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mp_server_comm_driver.swap(p_driver);
}

bool MainEventThread::FileServerCommDriverExists()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    return mp_data_uploader != nullptr;
}

std::shared_ptr<IFileServerCommDriver> MainEventThread::GetDataUploader()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    DUREDEZO_ASSERT(this->mp_data_uploader.get() != nullptr);
    return mp_data_uploader;
}

void MainEventThread::SetDataUploader(std::shared_ptr<IFileServerCommDriver> p_uploader)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mp_data_uploader.swap(p_uploader);
}

#define DUREDEZO_PLAIN_HOLDER(TYPE, GETTER, SETTER, MEMBER)          \
    std::shared_ptr<TYPE> MainEventThread::GETTER()                  \
    {                                                                \
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);         \
        return MEMBER;                                               \
    }                                                                \
    void MainEventThread::SETTER(std::shared_ptr<TYPE> p_value)      \
    {                                                                \
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);         \
        MEMBER.swap(p_value);                                        \
    }

DUREDEZO_PLAIN_HOLDER(IH264Movie, GetH264Movie, SetH264Movie, mp_h264_movie)
DUREDEZO_PLAIN_HOLDER(IRecordingMng, GetRecordingMng, SetRecordingMng, mp_recording_mng)
DUREDEZO_PLAIN_HOLDER(PTZ, GetPtz, SetPtz, mp_ptz)
DUREDEZO_PLAIN_HOLDER(MainEventThread::FixedPathFileRecvMng, GetScenarioFileWatcher, SetScenarioFileWatcher,
                      mp_scenario_watcher)
DUREDEZO_PLAIN_HOLDER(MainEventThread::AVozeOnvifEventHandler, GetAxisEventHandler, SetAxisEventHandler,
                      mp_axis_event_handler)

#undef DUREDEZO_PLAIN_HOLDER

// ---- shared state ----

std::shared_ptr<SystemTime> MainEventThread::GetSnapshotTime()
{
    MutexLocker v_lock(mv_processing_mutex);
    return mp_snapshot_time;
}

void MainEventThread::SetSnapshotTime(const SystemTime& cr_time)
{
    std::shared_ptr<SystemTime> p_time = std::make_shared<SystemTime>(cr_time);
    MutexLocker v_lock(mv_processing_mutex);
    mp_snapshot_time = std::move(p_time);
}

void MainEventThread::ClearSnapshotTime()
{
    MutexLocker v_lock(mv_processing_mutex);
    mp_snapshot_time.reset();
}

void MainEventThread::UpdateHeartbeat()
{
    auto p_beat = std::make_shared<Heartbeat>();
    p_beat->mv_monotonic_ms = MonotonicMilliSeconds();
    std::lock_guard<std::mutex> v_lock(mv_heartbeat_mutex);
    mp_heartbeat = std::move(p_beat);
}

std::shared_ptr<const Heartbeat> MainEventThread::GetHeartbeat()
{
    std::lock_guard<std::mutex> v_lock(mv_heartbeat_mutex);
    return mp_heartbeat;
}

void MainEventThread::ClearHeartbeat()
{
    std::lock_guard<std::mutex> v_lock(mv_heartbeat_mutex);
    mp_heartbeat.reset();
}

} // namespace DURedEzo_RazirOvEVud
