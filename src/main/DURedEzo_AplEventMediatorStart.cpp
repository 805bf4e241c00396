// DURedEzo_AplEventMediatorStart.cpp
// The start procedure and the event thread's ONVIF handler and recorder operations.
#include "DURedEzo_AplEventMediatorStart.h"

#include <mutex>
#include <string>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_CameraEventIntake.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_FaultReport.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingMngCamera.h"
#include "DURedEzo_Telk_CamDriver.h"

namespace DURedEzo_RazirOvEVud {

using DURedEzo_Common::GwStatus;
using ONVIFCommunicationLib::IOnvifHandler;

namespace {

std::mutex sv_config_mutex; // guards sv_factories and sv_config
// Setters and getters copy the whole set under the mutex. A factory is thus called on a private
// copy with the mutex free, and a later SetDriverFactories does not disturb a creation in
// progress.
DriverFactories sv_factories = DefaultDriverFactories();
DriverStartConfig sv_config;

const char* const PROFILE_NAME = "ruziZEZ";

} // namespace

// Sets three of the five factories. The ONVIF and file sender factories keep the defaults given by
// their member initialisers in DriverFactories.
DriverFactories DefaultDriverFactories()
{
    DriverFactories v_factories;
    v_factories.create_cam_driver = [](MainEventThread& r_mother) -> std::shared_ptr<ITelkCamDriver> {
        // The stop test stored in this configuration holds a bare pointer to the event thread, so
        // the driver must not outlive that thread.
        TelkCamDriverConfig v_config;
        // The wait for the camera address ends with the event thread.
        v_config.stop_requested = [p_mother = &r_mother]() { return p_mother->IsStopRequested(); };
        return std::make_shared<TelkCamDriver>(v_config);
    };
    v_factories.create_h264 = [](MainEventThread& r_mother, OnvifHandlerPtr p_handler) {
        return CreateH264MovieOfEventThread(r_mother, std::move(p_handler));
    };
    v_factories.create_recording = [](MainEventThread& r_mother, OnvifHandlerPtr p_handler) {
        return CreateRecordingMngOfEventThread(r_mother, std::move(p_handler));
    };
    return v_factories;
}

std::unique_ptr<IOnvifHandler> CreateLibraryOnvifHandler()
{
    return std::unique_ptr<IOnvifHandler>(ONVIFCommunicationLib::CreateOnvifHandler());
}

void SetDriverFactories(const DriverFactories& cr_factories)
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    sv_factories = cr_factories;
}

DriverFactories GetDriverFactories()
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    return sv_factories;
}

void SetDriverStartConfig(const DriverStartConfig& cr_config)
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    sv_config = cr_config;
}

DriverStartConfig GetDriverStartConfig()
{
    std::lock_guard<std::mutex> v_lock(sv_config_mutex);
    return sv_config;
}

// ---- the start procedure ----

void StartProcedures::Start(MainEventThread& r_mother, AplEvent_Start& r_event)
{
    if (r_mother.GetCameraCategory() == CAMERA_CATEGORY_AXIS) {
        CreateAxisEventHandling(r_mother); // before the camera start registers the event callback
    }
    // Both changes travel in one notice: the state becomes connecting and the text of the last
    // failure is emptied, so a receiver does not see the new attempt paired with an old reason.
    r_mother.StatusNotice(GwStatus::ERequest_GwSts, [](GwStatus& r_status) {
        MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Connecting);
        MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason,
                                       FixedString(""));
    });
    // Stays false when the camera start throws, so an exception is reported and then handled like
    // a refused start.
    bool v_started = false;
    try {
        v_started = StartCamDriver(r_mother);
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("StartCamDriver", cr_e, {FaultText::CauseFirst128});
    }
    if (v_started) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Success to StartCamDriver()");
        // Only done after a successful start, because the recorder is built on the ONVIF handler
        // and cannot be created without one.
        r_mother.CreateH264Movie();
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to StartCamDriver()");
    }
    // Set before the starter is released, so that code running after the release finds the final
    // value.
    r_mother.SetCamDriverStarted(v_started);
    // Also reached after a failed camera start: the starter is released either way and learns the
    // result from the flag.
    r_event.AllowStartEventLoop();
}

// Start goes through this virtual method, so a derived class can replace the camera start and keep
// the rest of the procedure.
bool StartProcedures::StartCamDriver(MainEventThread& r_mother)
{
    return r_mother.StartCamDriver();
}

// ---- camera driver, ONVIF handler and recorder ----

std::shared_ptr<ITelkCamDriver> MainEventThread::CreateTelkCamDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::CreateTelkCamDriver()");
    // Held from the test to the store, so two callers cannot each create a driver. The factory may
    // block until the camera address is known, and other users of this mutex wait for that time
    // too.
    MutexLocker v_lock(mv_processing_mutex);
    std::shared_ptr<ITelkCamDriver> p_driver = mp_telk_cam_driver.Get();
    if (!p_driver) {
        const DriverFactories v_factories = GetDriverFactories();
        // Without a factory the driver stays null and is returned as null, so callers must test
        // the result.
        if (!v_factories.create_cam_driver) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::CreateTelkCamDriver()] The camera driver is not built into this program.");
        } else {
            p_driver = v_factories.create_cam_driver(*this);
            SetTelkCamDriver(p_driver);
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::CreateTelkCamDriver()");
    return p_driver;
}


// Creates and initialises the handler once; later calls return success at once while one is held.
// The error text is written only when Init itself was tried and failed. On success, or when no
// handler could be created, the caller's string keeps its old content.
int32_t MainEventThread::InitOnvif(std::string* p_last_error)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::InitOnvif()");
    // RegenerateOnvif locks the same mutex again while this method holds it, so the mutex has to
    // stay re-entrant for its owning thread.
    MutexLocker v_lock(mv_processing_mutex);
    if (!IsOnvifInstNull()) {
        DUREDEZO_LOG(LOG_LV_TRACE, "ONVIF is already initialized");
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::InitOnvif() 0");
        return ONVIFCommunicationLib::ESuccess;
    }
    RegenerateOnvif();
    // Still null when the factory is not set or returned nothing. There is no handler to ask for a
    // message, so this failure leaves early.
    if (IsOnvifInstNull()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::InitOnvif() 1");
        return ONVIFCommunicationLib::EFailure;
    }
    CameraSetting* p_camera = mv_settings.GetCameraSetting();
    AppSetting* p_app = mv_settings.GetAppSetting();
    const std::string v_host = p_camera->mv_onvif_host.GetString();
    const int32_t v_port = p_camera->mv_camera_port;
    const std::string v_user = p_camera->mv_camera_user.GetString();
    const std::string v_password = p_camera->mv_camera_pass.GetString();
    const std::string v_notify = p_app->mv_gwbox_ipaddr.GetString();
    const int32_t v_notify_port = static_cast<int32_t>(p_app->mv_gwbox_event_port);
    // The password is never written out, also not at level 8888.
    DUREDEZO_LOG(LOG_LV_ALMAX, "Calling ONVIFLib::Init(\"%s\", %d, \"%s\", \"%s\", \"%s\", \"%s\", %d)", v_host.c_str(),
                 v_port, v_user.c_str(), "***", PROFILE_NAME, v_notify.c_str(), v_notify_port);
    // This local pointer keeps the handler alive through Init and the reading of its error
    // message, even if the holder is changed meanwhile.
    const std::shared_ptr<IOnvifHandler> p_handler = GetOnvifInst();
    const int32_t v_result = p_handler->Init(v_host, v_port, v_user, v_password, PROFILE_NAME, v_notify, v_notify_port);
    if (v_result == ONVIFCommunicationLib::ESuccess) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Success to initialize ONVIF Lib.");
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::InitOnvif() 0");
        return v_result;
    }
    // The branches differ only in what they log. Each failure code goes on to the same clean-up
    // and is returned unchanged, so the caller can tell a refused login from a failure worth
    // retrying.
    if (v_result == ONVIFCommunicationLib::EFailureAuth) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Possibly ONVIF user authentication failed. (EFailureAuth)");
    } else if (v_result == ONVIFCommunicationLib::EFailureNoRetry) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Initializing the ONVIF Library has failed. (EFailureNoRetry)");
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "Initializing the ONVIF Library has failed. (return code: %d)", v_result);
    }
    std::string v_last_error;
    // Has to be read before the handler is let go of below, as the message comes from that
    // handler.
    p_handler->GetLastErrMsg(v_last_error);
    // The limit applies to the log alone: a message of exactly the limit is logged whole, one byte
    // more is cut, and the caller receives the full text in both cases.
    if (v_last_error.size() > Limits::ONVIF_LAST_ERROR_LOGGED_BYTES) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[Last Error Message in the ONVIF Lib] \"%.*s\" (cut; %zu bytes in all)",
                     static_cast<int>(Limits::ONVIF_LAST_ERROR_LOGGED_BYTES), v_last_error.c_str(), v_last_error.size());
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "[Last Error Message in the ONVIF Lib] \"%s\"", v_last_error.c_str());
    }
    if (p_last_error != nullptr) {
        *p_last_error = v_last_error;
    }
    SetOnvifInst(nullptr); // the next attempt starts from a fresh handler
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::InitOnvif() %d", v_result);
    return v_result;
}

// Replaces the handler with one that is not initialised yet; InitOnvif runs Init on it afterwards.
// A missing factory empties the holder, which InitOnvif then sees as a failure.
void MainEventThread::RegenerateOnvif()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::RegenerateOnvif()");
    MutexLocker v_lock(mv_processing_mutex);
    const DriverFactories v_factories = GetDriverFactories();
    if (!v_factories.create_onvif) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::RegenerateOnvif()] The ONVIF client is not built into this program.");
        SetOnvifInst(nullptr);
    } else {
        SetOnvifInst(v_factories.create_onvif()); // the old handler is destroyed here
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::RegenerateOnvif()");
}

void MainEventThread::CreateH264Movie()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] MainEventThread::CreateH264Movie()");
    MutexLocker v_lock(mv_processing_mutex);
    // Tested under the mutex, so a repeated call keeps the existing recorder. DeleteH264Movie
    // empties the holder, after which a new one can be built.
    if (!GetH264Movie()) {
        const DriverFactories v_factories = GetDriverFactories();
        if (!v_factories.create_h264) {
            // Only a warning: the holder stays empty, and the start procedure still counts the
            // camera side as started.
            DUREDEZO_LOG(LOG_LV_WARNG, "[MainEventThread::CreateH264Movie()] The H.264 recorder is not built into this program.");
        } else {
            // The recorder is stored only once it is fully built, so an exception here leaves the
            // holder empty and a later call can try again.
            SetH264Movie(v_factories.create_h264(*this, GetOnvifInst())); // throws without a handler
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] MainEventThread::CreateH264Movie()");
}

} // namespace DURedEzo_RazirOvEVud
