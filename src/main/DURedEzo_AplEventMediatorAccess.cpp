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
    // The lock spans the change, the copy and the enqueue. If it were released before the enqueue,
    // two threads could queue their copies in the wrong order, and an older status would reach the
    // sender last.
    MutexLocker v_lock(mv_status_mutex);
    // An empty function is allowed: the notice then sends the status as it stands.
    if (cr_change) {
        cr_change(mv_main_status);
    }
    GwStatus v_copy(mv_main_status);
    // The request kind goes on the copy alone, so the shared status never keeps the kind of the
    // last notice sent.
    v_copy.SetRequest(v_request);
    gw_status_sender->EnqueueRequest(v_copy);
}

void MainEventThread::SetStatusText(GwStatus& r_status, const FixedString& cr_name, const FixedString& cr_value)
{
    // The slot is a reference to the pointer held by the status, so assigning to it below stores
    // the new item there. With a copied pointer, a first value would be lost.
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
    // An item that exists is changed in place; the one created above already carries its state and
    // needs no second write.
    r_slot->SetEGwStatus(v_state);
}

GwStatus MainEventThread::CopyMainStatus()
{
    MutexLocker v_lock(mv_status_mutex);
    // The returned copy is built before the lock is released, so the caller gets a consistent
    // status that later notices do not change.
    return GwStatus(mv_main_status);
}

// ---- driver holders ----

std::shared_ptr<MainEventThread::IOnvifHandler> MainEventThread::GetOnvifInst()
{
    return mp_onvif_inst.Require(__FILE__, __LINE__, "(this->mp_onvif_inst) != nullptr");
}

// For callers that can go on without a handler: the result may be null and must be tested, whereas
// GetOnvifInst insists on one.
std::shared_ptr<MainEventThread::IOnvifHandler> MainEventThread::FindOnvifInst()
{
    return mp_onvif_inst.Get();
}

// The answer holds only for the moment of the call. InitOnvif therefore keeps the processing mutex
// from this test until its new handler is in place.
bool MainEventThread::IsOnvifInstNull()
{
    if (!mp_onvif_inst.Exists()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "mp_onvif_inst nullptr");
        return true;
    }
    return false;
}

void MainEventThread::SetOnvifInst(std::shared_ptr<IOnvifHandler> p_handler)
{
    mp_onvif_inst.Set(std::move(p_handler));
}

std::shared_ptr<ITelkCamDriver> MainEventThread::GetTelkCamDriver()
{
    return mp_telk_cam_driver.Require(__FILE__, __LINE__, "this->mp_telk_cam_driver.get() != nullptr");
}

void MainEventThread::SetTelkCamDriver(std::shared_ptr<ITelkCamDriver> p_driver)
{
    mp_telk_cam_driver.Set(std::move(p_driver));
}

bool MainEventThread::VantrelServerCommDriverExists()
{
    return mp_server_comm_driver.Exists();
}

// May return null, as the stop and release paths expect; code that cannot work without the driver
// uses RequireVantrelServerCommDriver.
std::shared_ptr<VantrelServerCommDriver> MainEventThread::GetVantrelServerCommDriver()
{
    return mp_server_comm_driver.Get();
}

std::shared_ptr<VantrelServerCommDriver> MainEventThread::RequireVantrelServerCommDriver()
{
    return mp_server_comm_driver.Require(__FILE__, __LINE__, "this->mp_server_comm_driver.get() != nullptr");
}

void MainEventThread::SetVantrelServerCommDriver(std::shared_ptr<VantrelServerCommDriver> p_driver)
{
    mp_server_comm_driver.Set(std::move(p_driver));
}

bool MainEventThread::FileServerCommDriverExists()
{
    return mp_data_uploader.Exists();
}

std::shared_ptr<IFileServerCommDriver> MainEventThread::GetDataUploader()
{
    // Insists on an uploader being held. StopDataUploader reads the holder directly instead,
    // because having none is normal there.
    return mp_data_uploader.Require(__FILE__, __LINE__, "this->mp_data_uploader.get() != nullptr");
}

void MainEventThread::SetDataUploader(std::shared_ptr<IFileServerCommDriver> p_uploader)
{
    mp_data_uploader.Set(std::move(p_uploader));
}

// ---- shared state ----

void MainEventThread::AppendCameraEvent(std::shared_ptr<const CameraEventBytes> p_event)
{
    AddCameraEvent(std::move(p_event));
}

MainEventThread::CameraEventList MainEventThread::TakeCameraEvents()
{
    CameraEventList v_taken;
    MutexLocker v_lock(mv_camera_event_mutex);
    // Swapping with an empty list hands over all gathered events at once and leaves the member
    // empty, so no event is given to two callers and the mutex is held only briefly.
    v_taken.swap(mv_camera_events);
    return v_taken;
}

std::shared_ptr<SystemTime> MainEventThread::GetSnapshotTime()
{
    MutexLocker v_lock(mv_processing_mutex);
    // The caller shares ownership, so its time stays valid after a later set or clear. After
    // ClearSnapshotTime the result is null until a time is set again.
    return mp_snapshot_time;
}

void MainEventThread::SetSnapshotTime(const SystemTime& cr_time)
{
    // A new object replaces the old one instead of overwriting it, so a reader that still holds
    // the former pointer keeps an unchanged time.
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
    // The time is filled in before the beat is published under the lock; readers never see a beat
    // without its time.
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
