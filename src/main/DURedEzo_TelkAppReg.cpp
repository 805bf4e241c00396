// DURedEzo_TelkAppReg.cpp
// The application object's registration requests: the first registration, the refresh at
// start, and the renewal of the WebSocket address and key before each reconnection.
// Each posts its exchange to the event thread and waits for the reply handling, which
// answers every exchange exactly once (also when the event is dropped unrun).
#include <cstdio>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CamReg.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_TelkApp.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;

namespace {

const char* const MASK = "***";

void noticeConnecting(MainEventThread& r_thread)
{
    r_thread.StatusNotice(GwStatus::ERequest_GwSts, [](GwStatus& r_status) {
        MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Connecting);
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason,
                                       FixedString(""));
    });
}

// Removes "<path>/vantrel" with its contents; a failure is logged and ignored.
void deleteDataTree(const FixedString& cr_path)
{
    if (cr_path.IsEmpty()) {
        return;
    }
    try {
        const DirPath v_tree = DirPath(cr_path) + DirPath(FixedString("./vantrel"));
        DUREDEZO_LOG(LOG_LV_INFO, "Delete the data tree \"%s\".", v_tree.ToString(false).GetString());
        v_tree.Delete_all();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The data tree under \"%s\" could not be deleted. (%s)", cr_path.GetString(), cr_e.what());
    }
}

// Posts the refresh of the current settings with the context. Its answer signals the
// context's semaphore: the event thread runs the event or drops it unrun, and the exchange
// has a 30 s limit.
void postRefresh(MainEventThread& r_thread, const std::shared_ptr<UserContext_CameraReg>& cr_context)
{
    const AppSetting* cp_app = r_thread.GetSettingMng().GetAppSetting();
    const RegistrationValues v_reg = r_thread.GetSettingMng().GetRegistration();
    DUREDEZO_LOG(LOG_LV_ALMAX, "AplEvent_ReqSendCamRegRefresh(%s, %s, %s, %s)", cp_app->mv_tenant_id.GetString(),
                 v_reg.mv_camera_id.GetString(), MaskKeyForLog(v_reg.mv_refresh_key).GetString(),
                 v_reg.mv_server_id.GetString());
    cr_context->ResetResult();
    auto p_event = std::make_shared<AplEvent_ReqSendCamRegRefresh>(cr_context, cp_app->mv_tenant_id, v_reg.mv_camera_id,
                                                                   v_reg.mv_refresh_key, v_reg.mv_server_id);
    r_thread.EnqueueRequest(p_event);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_ReqSendCamRegRefresh)");
}

} // namespace

bool TelkAppRazirOvEVud::requestSendCameraReg()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::requestSendCameraReg()");
    std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
    DUREDEZO_ASSERT(p_thread != nullptr);
    BinSemaphore v_semaphore;
    auto p_context = std::make_shared<UserContext_CameraReg>(p_thread.get(), &v_semaphore);
    SettingMng& r_settings = p_thread->GetSettingMng();
    AppSetting* p_app = r_settings.GetAppSetting();
    if (r_settings.CheckNeedRegCamera() && r_settings.CheckNeedDeleteStorage()) {
        deleteDataTree(p_app->mv_storage_data_path);
        deleteDataTree(p_app->mv_ram_data_path);
    }
    noticeConnecting(*p_thread);
    DUREDEZO_LOG(LOG_LV_ALMAX, "AplEvent_ReqSendCamReg(%s, %s, %s, %s)", p_app->mv_tenant_id.GetString(),
                 p_app->mv_tenant_user_id.GetString(), MASK, MASK);
    {
        auto p_event = std::make_shared<AplEvent_ReqSendCamReg>(p_context, p_app->mv_tenant_id,
                                                                p_app->mv_tenant_user_id, p_app->mv_tenant_password,
                                                                p_app->mv_tenant_regcoded);
        p_thread->EnqueueRequest(p_event);
        DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)");
    }
    v_semaphore.WaitSignal();
    const int32_t v_status = p_context->GetStatusCode();
    if (v_status == 200) {
        DUREDEZO_LOG(LOG_LV_TRACE, "Successed to register the camera to Server. (AplEvent_ReqSendCamReg)");
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCameraReg(true)");
        return true;
    }
    char v_text[256];
    std::snprintf(v_text, sizeof(v_text), "Error: \"%d:%s\"", v_status, p_context->GetResultMessage().GetString());
    DUREDEZO_LOG(LOG_LV_ERROR, "Failed to register the camera to Server. (%s)", v_text);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCameraReg(false)");
    return false;
}

bool TelkAppRazirOvEVud::requestSendCameraRegRefresh()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::requestSendCameraRegRefresh()");
    std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
    DUREDEZO_ASSERT(p_thread != nullptr);
    BinSemaphore v_semaphore;
    auto p_context = std::make_shared<UserContext_CameraReg>(p_thread.get(), &v_semaphore);
    noticeConnecting(*p_thread);
    for (;;) {
        postRefresh(*p_thread, p_context);
        v_semaphore.WaitSignal();
        const int32_t v_status = p_context->GetStatusCode();
        if (v_status == 200) {
            DUREDEZO_LOG(LOG_LV_TRACE, "Successed to register the camera to Server. (AplEvent_ReqSendCamReg)");
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCameraRegRefresh(true)");
            return true;
        }
        if (v_status == 400) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to register the camera to Server because Request is wrong params.");
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCameraRegRefresh(false)");
            return false;
        }
        char v_text[256];
        std::snprintf(v_text, sizeof(v_text), "Error: \"%s\"", p_context->GetResultMessage().GetString());
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to register the camera to Server. Will re-try after 10 seconds. (%s)", v_text);
        if (!waitRetry([&p_thread] { return !p_thread->IsThreadRunning(); })) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCameraRegRefresh(false)");
            return false;
        }
    }
}

void TelkAppRazirOvEVud::RenewWebSocketInfo(VantrelServerCommDriver& r_driver)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::RenewWebSocketInfo()");
    // This runs on the driver's thread. The event thread is taken from its holder for one
    // step at a time, never across a wait: the stop empties the holder and ends the event
    // thread itself, and that end waits for this driver; a reference kept here could be
    // the last one, and the end would then run on this thread, which cannot wait for itself.
    BinSemaphore v_semaphore;
    std::shared_ptr<UserContext_CameraReg> p_context;
    // The driver's own stop: the holder may be empty (or hold another driver) by now.
    const auto f_stop = [&r_driver] { return r_driver.IsStopRequested(); };
    const auto f_exit = [] { DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::RenewWebSocketInfo()"); };
    for (;;) {
        bool v_posted = false;
        {
            const std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
            if (!p_thread) {
                return f_exit();  // the application stops
            }
            p_thread->UpdateHeartbeat();
            if (f_stop()) {
                // The connection is being stopped: give its thread back at once.
                return f_exit();
            }
            if (p_thread->IsCamDriverStarted()) {
                if (!p_context) {
                    p_context = std::make_shared<UserContext_CameraReg>(p_thread.get(), &v_semaphore);
                }
                DUREDEZO_LOG(LOG_LV_TRACE, "AplEvent_ReqSendCamRegRefresh");
                postRefresh(*p_thread, p_context);
                v_posted = true;
            }
        }
        if (!v_posted) {
            DUREDEZO_LOG(LOG_LV_WARNG, "Now stopping to retry to register the camera to Server.");
            waitRetry(f_stop);
            continue;
        }
        v_semaphore.WaitSignal();
        if (p_context->GetStatusCode() == 200) {
            break;
        }
        char v_text[256];
        std::snprintf(v_text, sizeof(v_text), "Error: \"%s\"", p_context->GetResultMessage().GetString());
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to register the camera to Server. Will re-try after 10 seconds. (%s)", v_text);
        waitRetry(f_stop);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "Successed to register the camera to Server. (AplEvent_ReqSendCamReg)");
    RegistrationValues v_reg;
    {
        const std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
        if (!p_thread) {
            return f_exit();
        }
        v_reg = p_thread->GetSettingMng().GetRegistration();
    }
    r_driver.SetWebSocketInfo(v_reg.mv_ws_endpoint, v_reg.mv_ws_api_key, v_reg.mv_camera_id);
    f_exit();
}

} // namespace DURedEzo_RazirOvEVud
