// DURedEzo_AplEventMediatorDrivers.cpp
// MainEventThread: stopping the drivers, and what the control channel needs of the
// application (its seams).
#include "DURedEzo_AplEventMediator.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "DURedEzo_Customize.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;

// ---- stopping ----

void MainEventThread::StopVantrelServerCommDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StopVantrelServerCommDriver()");
    std::shared_ptr<VantrelServerCommDriver> p_driver = GetVantrelServerCommDriver();
    if (p_driver && p_driver->IsThreadRunning()) {
        p_driver->StopThread();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StopVantrelServerCommDriver()");
}

void MainEventThread::ReleaseVantrelServerCommDriver()
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = GetVantrelServerCommDriver();
    if (!p_driver) {
        return;
    }
    // The stop's requests (once more when it was stopped before: its bound counts from the
    // first stop).
    p_driver->StopThread();
    const std::chrono::steady_clock::time_point v_deadline = p_driver->GetStopDeadline();
    const std::shared_ptr<EndSignal> p_ended = p_driver->GetEndSignal();
    const bool v_own_thread = p_driver->IsOwnThread();
    p_driver.reset();
    SetVantrelServerCommDriver(nullptr);
    if (v_own_thread) {
        // This thread is one that the driver's end waits for (its reconnect loop let go of
        // this event thread last): it cannot end while it waits here. Asked to stop, the
        // driver ends on this thread's way back.
        DUREDEZO_LOG(LOG_LV_DEBUG, "The control channel's driver is let go of on its own thread; it ends by itself.");
        return;
    }
    // The one wait of the owner's end, whatever still runs in the channel (a method held in
    // its handler): this object is its owner and its handler, and must outlive it.
    if (!p_ended->WaitUntil(v_deadline)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The control channel's driver has not ended within %lld ms of its release.",
                     static_cast<long long>(Limits::CHANNEL_END_WAIT_MS));
    }
}

void MainEventThread::StopDataUploader()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StopDataUploader()");
    std::shared_ptr<IFileServerCommDriver> p_uploader = mp_data_uploader.Get();
    if (p_uploader && p_uploader->IsThreadRunning()) {
        p_uploader->StopThread();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StopDataUploader()");
}

void MainEventThread::StopRecordingMng()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StopRecordingMng()");
    MutexLocker v_lock(mv_processing_mutex);
    std::shared_ptr<IRecordingMng> p_manager = GetRecordingMng();
    if (p_manager) {
        p_manager->StopRecording();
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StopRecordingMng()");
}

void MainEventThread::StopCamDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StopCamDriver()");
    MutexLocker v_lock(mv_processing_mutex);
    SetTelkCamDriver(nullptr); // the driver's destructor stops its listener
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StopCamDriver()");
}

void MainEventThread::StopConnectServer()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::StopConnectServer()");
    StopCamDriver();
    StopVantrelServerCommDriver();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::StopConnectServer()");
}

void MainEventThread::DeleteH264Movie()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::DeleteH264Movie()");
    MutexLocker v_lock(mv_processing_mutex);
    std::shared_ptr<IH264Movie> p_movie = GetH264Movie();
    if (p_movie) {
        p_movie->StopH264Record();
        SetH264Movie(nullptr);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::DeleteH264Movie()");
}

// ---- control channel seams ----

ServerCommSeams MainEventThread::GetServerCommSeams()
{
    ServerCommSeams v_seams;
    v_seams.mp_owner = this;
    v_seams.mp_renewal = this;
    v_seams.mp_handler = this;
    return v_seams;
}

void MainEventThread::SetWebSocketInfoRenewal(IWebSocketInfoRenewal* p_renewal)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mp_renewal = p_renewal;
}

void MainEventThread::SetApplicationDirectory(const FixedString& cr_dir)
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    mv_app_dir = cr_dir;
}

FixedString MainEventThread::GetApplicationDirectory()
{
    {
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
        if (!mv_app_dir.IsEmpty()) {
            return mv_app_dir;
        }
    }
    char v_path[PATH_MAX];
    const ssize_t v_length = readlink("/proc/self/exe", v_path, sizeof(v_path) - 1);
    if (v_length <= 0) {
        return FixedString(".");
    }
    v_path[v_length] = '\0';
    char* p_slash = std::strrchr(v_path, '/');
    if (p_slash == nullptr) {
        return FixedString(".");
    }
    *p_slash = '\0';
    return FixedString(v_path);
}

void MainEventThread::RenewWebSocketInfo(VantrelServerCommDriver& r_driver)
{
    IWebSocketInfoRenewal* p_renewal = nullptr;
    {
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
        p_renewal = mp_renewal;
    }
    if (p_renewal != nullptr) {
        p_renewal->RenewWebSocketInfo(r_driver);
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::RenewWebSocketInfo()] No renewal is set; the current address is kept.");
    UpdateHeartbeat();
}

void MainEventThread::UpdateDynamicStatus(const StatusItemList& cr_items)
{
    StatusNotice(GwStatus::ERequest_DynamicStateNotify, [&cr_items](GwStatus& r_status) {
        for (const auto& cr_item : cr_items) {
            SetStatusText(r_status, cr_item.first, cr_item.second);
        }
    });
}

FixedString MainEventThread::GetCameraMacAddress()
{
    return mv_settings.GetRegistration().mv_camera_mac;
}

namespace {

// The fields of the stored restart result and of the record the service connection uses.
struct RestartFieldPair {
    FixedString RestartResult::*p_stored;
    FixedString RestartResultRecord::*p_record;
};
const RestartFieldPair cv_restart_fields[] = {
    {&RestartResult::mv_method, &RestartResultRecord::restart_method},
    {&RestartResult::mv_jobid, &RestartResultRecord::restart_jobid},
    {&RestartResult::mv_result, &RestartResultRecord::restart_result},
    {&RestartResult::mv_code, &RestartResultRecord::restart_code},
    {&RestartResult::mv_msg, &RestartResultRecord::restart_msg},
    {&RestartResult::mv_appver, &RestartResultRecord::restart_appver},
};

} // namespace

RestartResultRecord MainEventThread::GetRestartResult()
{
    const RestartResult v_stored = mv_settings.GetRestartResult();
    RestartResultRecord v_record;
    for (const RestartFieldPair& cr_field : cv_restart_fields) {
        v_record.*cr_field.p_record = v_stored.*cr_field.p_stored;
    }
    return v_record;
}

void MainEventThread::StoreRestartResult(const RestartResultRecord& cr_result)
{
    RestartResult v_stored;
    for (const RestartFieldPair& cr_field : cv_restart_fields) {
        v_stored.*cr_field.p_stored = cr_result.*cr_field.p_record;
    }
    // The save writes the settings as they are when it runs: concurrent stores leave the
    // file with the last record stored.
    mv_settings.SetRestartResult(v_stored);
    if (!mv_settings.SaveAppSettings()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::StoreRestartResult()] The settings file could not be saved.");
    }
}

void MainEventThread::ClearRestartResult()
{
    StoreRestartResult(RestartResultRecord());
}

FixedString MainEventThread::GetSoftwareVersion()
{
    return Customize::GetCustomizeValue(FixedString("SoftVer"));
}

} // namespace DURedEzo_RazirOvEVud
