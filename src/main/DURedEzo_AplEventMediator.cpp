// DURedEzo_AplEventMediator.cpp
// MainEventThread: construction, the event loop and the end of the thread.
#include "DURedEzo_AplEventMediator.h"

#include <cstdio>
#include <exception>

#include "DURedEzo_CameraModeUpdater.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

std::shared_ptr<AplEvent_OnDeviceSetting::CameraModeUpdater> CameraModeUpdaterHolder;

int32_t MainEventThread::CameraCategoryFromText(const FixedString& cr_text)
{
    if (cr_text == "i-PRO") {
        return CAMERA_CATEGORY_IPRO;
    }
    if (cr_text == "Axis") {
        return CAMERA_CATEGORY_AXIS;
    }
    return CAMERA_CATEGORY_OTHER;
}

MainEventThread::MainEventThread(int64_t v_status_poll_ms) : mp_procedures(std::make_shared<EventProcedures>())
{
    const FixedString v_category = Customize::GetCustomizeValue(FixedString("CameraCategory"));
    mv_camera_category = CameraCategoryFromText(v_category);
    DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::MainEventThread()] Camera Category: \"%s\"", v_category.GetString());

    gw_status_sender = std::make_shared<GwStatusFileWriteMng>(mv_settings.GetAppSetting()->mv_gw_status_file_path,
                                                              v_status_poll_ms);
    if (!gw_status_sender->StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::MainEventThread()] The status writer could not be started.");
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString("The status writer could not be started."));
    }
}

MainEventThread::~MainEventThread()
{
    try {
        // First the stop request: a running event that waits for it (a retrying camera
        // start holds the processing mutex that the stops below take) ends now.
        CancelCamStart();
        RequestStop();
        // The updater's request works on this event thread (and may wait for an event).
        ReleaseCameraModeUpdater(*this);
        // The workers that call back into this object (the recording cycle, the
        // notification listener, the channel's message threads, the file sender, the
        // recorder's cycle) stop before its members go, as at the end of the process.
        StopRecordingMng();
        StopCamDriver();
        StopVantrelServerCommDriver();
        StopDataUploader();
        DeleteH264Movie();
        StopThreadBase();
        abandonQueued();
        // While the holders still hold them: a cycle that does not end in time is then
        // handed its own worker and ends by itself after the members below have gone.
        StopRecordingMng();
        DeleteH264Movie();
        // The channel's driver calls this object until its very end, which a thread that
        // still held it ends later: that end comes before the members go.
        ReleaseVantrelServerCommDriver();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::~MainEventThread()] %s", cr_e.what());
    }
    // Members go in reverse order: the status writer (its own stop), the holders, the
    // ONVIF handler, the settings last.
}

void MainEventThread::abandonQueued()
{
    std::list<std::shared_ptr<AplEvent>> v_left;
    {
        MutexLocker v_lock(mv_queue_mutex);
        v_left.swap(mv_request_queue);
    }
    for (const auto& cr_event : v_left) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread] Rest element in the request queue. (Kind : %d)", cr_event->GetKind());
        cr_event->Abandon();
    }
}

bool MainEventThread::PostAndWait(const std::shared_ptr<AplEventBlockProcBase>& cr_event)
{
    EnqueueRequest(cr_event);
    cr_event->WaitProcDone();
    return cr_event->WasProcessed();
}

void MainEventThread::SetEventProcedures(std::shared_ptr<EventProcedures> p_procedures)
{
    if (!p_procedures) {
        p_procedures = std::make_shared<EventProcedures>();
    }
    MutexLocker v_lock(mv_processing_mutex);
    std::lock_guard<std::mutex> v_holder(mv_holder_mutex);
    mp_procedures = std::move(p_procedures);
}

std::shared_ptr<EventProcedures> MainEventThread::GetEventProcedures()
{
    std::lock_guard<std::mutex> v_holder(mv_holder_mutex);
    return mp_procedures;
}

void MainEventThread::PushRequest(std::list<std::shared_ptr<AplEvent>>& r_queue,
                                  const std::shared_ptr<AplEvent>& cr_event)
{
    // Runs under the queue mutex. After the stop nothing takes events any more: a blocking
    // event queued now would keep its poster waiting for ever.
    DUREDEZO_ASSERT(mv_queue_mutex.IsHeldByCurrentThread());
    if (mv_stop_request) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread] An event was posted after the stop. (Kind : %d)", cr_event->GetKind());
        cr_event->Abandon();
        return;
    }
    r_queue.push_back(cr_event);
}

void MainEventThread::onClearLeavingRequests(std::list<std::shared_ptr<AplEvent>>& r_queue)
{
    for (const auto& cr_event : r_queue) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread] Rest element in the request queue. (Kind : %d)", cr_event->GetKind());
        cr_event->Abandon();
    }
}

void MainEventThread::sendBasicInfo()
{
    const AppSetting* cp_app = mv_settings.GetAppSetting();
    const FixedString v_license = cp_app->mv_oss_license;
    const FixedString v_tenant = cp_app->mv_tenant_id;
    const FixedString v_camera = mv_settings.GetRegistration().mv_camera_id;
    StatusNotice(GwStatus::ERequest_BasicInfoNotify, [&](GwStatus& r_status) {
        SetStatusText(r_status, DURedEzo_Common::GwStsName_LICENSE, v_license);
        SetStatusText(r_status, DURedEzo_Common::GwStsName_TenantID, v_tenant);
        SetStatusText(r_status, DURedEzo_Common::GwStsName_CameraID, v_camera);
    });
}

void MainEventThread::threadProc()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::threadProc()");
    try {
        sendBasicInfo();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::threadProc()] The basic information could not be sent. (%s)", cr_e.what());
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString::FromLimitedText(cr_e.what()));
    }
    std::shared_ptr<AplEvent> p_event;
    for (;;) {
        std::shared_ptr<AplEvent> p_next;
        if (!DequeueRequest(p_next)) {
            break;
        }
        p_event = std::move(p_next); // the previous event is released here
        runOneEvent(p_event);
    }
    // The events still queued are dropped here, outside the queue mutex (a leaf), which
    // the thread's end would hold: a dropped event answers its poster under a lock of its
    // own.
    abandonQueued();
    // The scenario-file watcher that the start event made ends with the event thread.
    SetScenarioFileWatcher(nullptr);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::threadProc()");
}

void MainEventThread::runOneEvent(const std::shared_ptr<AplEvent>& cr_event)
{
    const char* cp_name = cr_event->GetKindName();
    DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::threadProc()] A Request Found - '%s'", cp_name);
    try {
        MutexLocker v_lock(mv_processing_mutex);
        try {
            DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::threadProc()] Proc Start - '%s'", cp_name);
            cr_event->ProcEvent(*this);
            DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::threadProc()] Proc End - '%s'", cp_name);
        } catch (const std::exception& cr_e) {
            char v_operation[64];
            std::snprintf(v_operation, sizeof(v_operation), "processing an Application Event(Kind: %d)",
                          cr_event->GetKind());
            DUREDEZO_REPORT_EXCEPTION(v_operation, cr_e, {FaultText::Line});
        } catch (...) {
            char v_operation[64];
            std::snprintf(v_operation, sizeof(v_operation), "processing an Application Event(Kind: %d)",
                          cr_event->GetKind());
            DUREDEZO_REPORT_UNKNOWN_EXCEPTION(v_operation);
        }
    } catch (const std::exception& cr_e) {
        // The processing mutex itself failed: the event did not run; its poster is released.
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::threadProc()] %s", cr_e.what());
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString::FromLimitedText(cr_e.what()));
        cr_event->Abandon();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::threadProc()] A Request has done - '%s'", cp_name);
}

} // namespace DURedEzo_RazirOvEVud
