// DURedEzo_TelkApp.cpp
// The application base and the application object's start-up sequence, stop and
// camera-information requests.
#include "DURedEzo_TelkApp.h"

#include <cstdio>
#include <curl/curl.h>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CamInfo.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// Brings the client up and takes it down again around one shared event thread. The constructor
// prepares libcurl, then buildStart makes the event thread, refreshes or creates the registration,
// waits for the start event and posts the camera information. Later work reaches the event thread
// as queued requests, through a holder guarded by a mutex. The stop runs the end event, empties
// the holder, waits for other references to go and lets go of its own, in that order, before it
// cleans up libcurl.
std::shared_ptr<FilePath> sp_app_path;

namespace {

Mutex sv_startup_mutex; // guards sv_startup_done
bool sv_startup_done = false;

std::mutex sv_caminfo_mutex; // guards sv_caminfo_factory
// Empty selects the default event; the posting method tests it before the call.
CamInfoEventFactory sv_caminfo_factory;

} // namespace

bool IsStartupDone()
{
    MutexLocker v_lock(sv_startup_mutex);
    return sv_startup_done;
}

void SetStartupDone(bool v_done)
{
    MutexLocker v_lock(sv_startup_mutex);
    sv_startup_done = v_done;
}

void SetCamInfoEventFactory(CamInfoEventFactory f_factory)
{
    std::lock_guard<std::mutex> v_lock(sv_caminfo_mutex);
    sv_caminfo_factory = std::move(f_factory);
}

// ---- TelkAppBase ----

std::atomic<TelkAppBase*> TelkAppBase::sp_unique_instance{nullptr};

// The compare-exchange lets one instance register even when two are built at once. A later
// instance is still constructed, but it reports the fault and stays unregistered, so stopHandler
// does not reach it.
TelkAppBase::TelkAppBase()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppBase::TelkAppBase()");
    TelkAppBase* p_expected = nullptr;
    if (sp_unique_instance.compare_exchange_strong(p_expected, this)) {
        const FixedString v_version = Customize::GetCustomizeValue(FixedString("SoftVer"));
        DUREDEZO_LOG(LOG_LV_INFO, "*** Application Started (Vantrel-Client Ver:'%s') ***", v_version.GetString());
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppBase::TelkAppBase()");
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "App instance is already existed.");
    FaultReportQueue::SetErrorInfo(errorSoftException, FixedString("App instance is already existed."));
}

TelkAppBase::~TelkAppBase()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "Close Application Instance.");
    StopEventLoop();
    TelkAppBase* p_expected = this;
    // Clears the pointer only if it names this object, so the end of an unregistered instance
    // leaves the registered one in place.
    sp_unique_instance.compare_exchange_strong(p_expected, nullptr);
}

// Only sets the flag; the loop itself is in ClientMain, which tests the flag before each pass. A
// stop therefore takes effect after the pass in progress.
bool TelkAppBase::StartEventLoop()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "Start loop.");
    mv_event_loop.store(true);
    return true;
}

void TelkAppBase::StopEventLoop()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "Stop loop.");
    mv_event_loop.store(false);
}

void TelkAppBase::stopHandler()
{
    TelkAppBase* p_instance = sp_unique_instance.load();
    if (p_instance == nullptr) {
        LogAssertFailure(__FILE__, __func__, __LINE__, "TelkAppBase::sp_unique_instance != nullptr");
        return;
    }
    // The flag is cleared after the stop has finished. A supervision pass in between finds the
    // holder empty and skips its work.
    p_instance->stopHandlerImpl();
    p_instance->StopEventLoop();
}

// ---- TelkAppRazirOvEVud ----

TelkAppRazirOvEVud::TelkAppRazirOvEVud(const TelkAppOptions& cr_options) : mv_options(cr_options)
{
    // libcurl accepts the choice of TLS backend only before its global initialisation, so this
    // call comes first. TOO_LATE means that libcurl was already initialised, and the start goes
    // on.
    const CURLsslset v_ssl = curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
    if (v_ssl == CURLSSLSET_OK || v_ssl == CURLSSLSET_TOO_LATE) {
        DUREDEZO_LOG(LOG_LV_TRACE, "[EasyCURL::EasyCURL] Set 'Use Open SSL' has been succeeded.");
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "[EasyCURL::EasyCURL] Set 'Use Open SSL' has been failed. (Error Code: %d)",
                     static_cast<int>(v_ssl));
        // After a throw from this constructor its own destructor does not run, so neither
        // stopHandlerImpl nor curl_global_cleanup follows. The base destructor still runs and
        // unregisters the instance.
        throw CURLException(static_cast<int32_t>(v_ssl));
    }
    const CURLcode v_init = curl_global_init(CURL_GLOBAL_ALL);
    if (v_init != CURLE_OK) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[cURL]cURLGlobalInitFailed");
        throw CURLException(static_cast<int32_t>(v_init));
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[cURL]cURLGlobalInitSucsess");
    buildStart();
}

// Runs on the constructing thread and blocks until the start event has ended. An early return
// leaves the start-up flag unset and the event thread in the holder, where stopHandlerImpl finds
// it.
void TelkAppRazirOvEVud::buildStart()
{
    auto p_thread = std::make_shared<MainEventThread>(mv_options.status_poll_ms);
    {
        // The holder is filled before any request is made, because the request methods below fetch
        // the event thread from it.
        std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
        mp_event_thread = p_thread;
    }
    p_thread->SetEventProcedures(mv_options.procedures ? mv_options.procedures : std::make_shared<StartProcedures>());
    p_thread->SetWebSocketInfoRenewal(this);
    if (sp_app_path) {
        p_thread->SetApplicationDirectory(sp_app_path->GetParentDirectory().ToString(false));
    }
    // Checked before the thread starts: with invalid settings it never runs, and the stop takes
    // its Abandon branch.
    if (!p_thread->GetSettingMng().ValidateSettings()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Some settings are invalid. Please check the Environment Variables of Container.");
        return;
    }
    p_thread->SetPtzReassignRetries(0);
    BinSemaphore v_starter;
    if (!p_thread->StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[TelkAppRazirOvEVud] The event thread could not be started.");
        FaultReportQueue::SetErrorInfo(errorSoftException, FixedString("The event thread could not be started."));
        return;
    }
    // A registration that already exists is refreshed before the camera starts, and the service
    // connection follows at once. The refresh waits for a reply handled on the event thread, so
    // that thread must be running by now. A first registration waits until the camera driver has
    // started.
    if (!p_thread->GetSettingMng().CheckNeedRegCamera()) {
        if (!requestSendCameraRegRefresh()) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to register the camera. Please check the network connection and the camera settings.");
            return;
        }
        p_thread->StartVantrelServerCommDriver();
    }
    {
        // The inner block drops the local reference before the wait. If it were still held, an
        // event dropped unrun would not be destroyed, and the starter would never be released.
        auto p_start = std::make_shared<AplEvent_Start>(&v_starter);
        p_thread->EnqueueRequest(p_start);
        DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_Start)");
    }
    // The start event releases the starter when its procedure ends, and at the latest when
    // it is destroyed (also when the event thread drops it unrun).
    v_starter.WaitSignal();
    if (p_thread->IsCamDriverStarted()) {
        p_thread->SetWaitingDeviceSetting(false);
        // In seconds, compared with the supervisor's count: at 10 seconds a pass, the limit of 50
        // is reached on the fifth waiting pass.
        p_thread->SetDeviceSettingWaitLimit(50);
        bool v_registered = true;
        if (p_thread->GetSettingMng().CheckNeedRegCamera()) {
            v_registered = requestSendCameraReg();
        }
        // A rejected registration skips the connection and the camera information, yet the
        // start-up still counts as done and supervision begins.
        if (v_registered) {
            p_thread->StartVantrelServerCommDriver();
            requestSendCamInfo();
        }
    }
    SetStartupDone(true);
}

TelkAppRazirOvEVud::~TelkAppRazirOvEVud()
{
    // An exception leaving a destructor would end the process, so it is logged here. The stop has
    // to run at this level, since the base destructor can no longer reach the override.
    try {
        stopHandlerImpl();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in TelkAppRazirOvEVud::~TelkAppRazirOvEVud. (%s)", cr_e.what());
    }
}

std::shared_ptr<MainEventThread> TelkAppRazirOvEVud::GetMainEventThread()
{
    std::lock_guard<std::mutex> v_lock(mv_holder_mutex);
    return mp_event_thread;
}

void TelkAppRazirOvEVud::stopHandlerImpl()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::stopHandlerImpl()");
    // Serialises stops: a second caller waits, then finds the holder empty and skips the event
    // thread's part.
    MutexLocker v_lock(mv_app_mutex);
    std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
    if (p_thread) {
        // A camera start that still retries ends first, so that the end event can run.
        p_thread->CancelCamStart();
        auto p_end = std::make_shared<AplEvent_End>();
        p_thread->EnqueueRequest(p_end);
        DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_End)");
        if (p_thread->IsThreadRunning()) {
            // Blocks until the end procedure is over, so the renewal is withdrawn only after that.
            p_end->WaitProcDone();
        } else {
            // The event thread never ran (invalid settings): stop the drivers here.
            p_end->Abandon();
        }
        p_thread->SetWebSocketInfoRenewal(nullptr);
        {
            // Emptied before waitSoleHolder, so that no new reference can be taken while it counts
            // the old ones.
            std::lock_guard<std::mutex> v_holder(mv_holder_mutex);
            mp_event_thread.reset();
        }
        // Nothing takes the event thread from the holder any more, but a renewal's step may
        // still hold it for a moment on the channel's thread. The event thread's end waits
        // for that channel, so it must run here: ours is let go of as the last reference.
        if (!waitSoleHolder(p_thread)) {
            DUREDEZO_LOG(LOG_LV_ERROR, "The event thread is still held elsewhere %lld ms after the stop; it ends there.",
                         static_cast<long long>(Limits::APP_EVENT_THREAD_HOLD_WAIT_MS));
        }
        p_thread.reset(); // the last reference: the event thread is stopped and released
    }
    // Global cleanup must not overlap other use of libcurl, so it comes after the event thread and
    // its drivers are let go of.
    curl_global_cleanup();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::stopHandlerImpl()");
}

bool TelkAppRazirOvEVud::waitSoleHolder(const std::shared_ptr<MainEventThread>& cr_thread)
{
    // The count only falls: the holder is empty, and the renewal takes the event thread
    // from it alone.
    const int64_t v_deadline = MonotonicMilliSeconds() + Limits::APP_EVENT_THREAD_HOLD_WAIT_MS;
    if (cr_thread.use_count() > 1) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "The event thread is held elsewhere for a moment; the stop waits for it.");
    }
    // The reference parameter adds no count of its own, so 1 means that only the caller's pointer
    // is left.
    while (cr_thread.use_count() > 1) {
        if (MonotonicMilliSeconds() >= v_deadline) {
            return false;
        }
        sleepMs(Limits::APP_EVENT_THREAD_HOLD_POLL_MS);
    }
    return true;
}

bool TelkAppRazirOvEVud::waitRetry(const std::function<bool()>& cr_stop)
{
    const int64_t v_deadline = MonotonicMilliSeconds() + mv_options.retry_wait_ms;
    for (;;) {
        // Tested before the time, so a stop wins even when the wait has already run out. An empty
        // predicate means that the wait cannot be cut short.
        if (cr_stop && cr_stop()) {
            return false;
        }
        const int64_t v_left = v_deadline - MonotonicMilliSeconds();
        if (v_left <= 0) {
            return true;
        }
        // Slices of at most 100 ms bound how late a stop is noticed. A wait of 250 ms sleeps about
        // 100, 100 and 50 ms.
        sleepMs(v_left < 100 ? v_left : 100);
    }
}

void TelkAppRazirOvEVud::requestSendCamInfoWithRestartServerCommDriver()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::requestSendCamInfoWithRestartServerCommDriver()");
    std::shared_ptr<MainEventThread> p_thread = GetMainEventThread();
    DUREDEZO_ASSERT(p_thread != nullptr);
    CamInfoEventFactory f_factory;
    {
        // The factory is copied under the lock and called outside it, so a factory that calls
        // SetCamInfoEventFactory does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> v_lock(sv_caminfo_mutex);
        f_factory = sv_caminfo_factory;
    }
    p_thread->EnqueueRequest(f_factory ? f_factory() : std::make_shared<AplEvent_ReqSendCamInfo>());
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] MainEventThread(AplEvent_ReqSendCamInfo)");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCamInfoWithRestartServerCommDriver()");
}

void TelkAppRazirOvEVud::requestSendCamInfo()
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] TelkAppRazirOvEVud::requestSendCamInfo()");
    for (;;) {
        // Only a failure to build or post the event is caught and retried here; its procedure runs
        // later on the event thread. Each failure is reported, then the full retry wait passes.
        try {
            requestSendCamInfoWithRestartServerCommDriver();
            break;
        } catch (const std::exception& cr_e) {
            char v_text[256];
            // A longer cause is cut to fit the 256 bytes, terminator included.
            std::snprintf(v_text, sizeof(v_text), "Error: \"%s\"", cr_e.what());
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to send reportDevice. (%s)", v_text);
            FaultReportQueue::SetErrorInfo(errorSoftException, FixedString(v_text));
            waitRetry(nullptr);
        }
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkAppRazirOvEVud::requestSendCamInfo()");
}

} // namespace DURedEzo_RazirOvEVud
