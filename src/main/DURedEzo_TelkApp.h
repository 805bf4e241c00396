// DURedEzo_TelkApp.h
// The application object. TelkAppBase holds the single-instance rule and the event-loop
// flag of the supervision loop; TelkAppRazirOvEVud's constructor is the client's start-up
// sequence (libcurl, event thread, settings check, registration refresh, start event,
// registration, service connection, camera information, start-up flag), and it renews the
// WebSocket address and key for the service connection before each reconnection.
//
// Ownership: main owns the application object on its stack; the object owns the event
// thread (shared), which owns every driver. The event thread borrows the object as its
// WebSocket-info renewal, so the object outlives the drivers (its stop drops them first).
// The renewal, on the channel's thread, takes the event thread from the holder for one
// step at a time; the stop empties the holder and lets go of the event thread last, so
// that the event thread ends, and waits for its channel, on the stopping thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "DURedEzo_AplEvent.h"
#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_EventProcedures.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_ServerCommSeams.h"

namespace DURedEzo_RazirOvEVud {

// The running executable; set by main before the application object is built. Its parent
// directory holds "data/cacert.pem".
extern std::shared_ptr<FilePath> sp_app_path;

// The start-up flag (guarded by the start-up mutex): set once the start-up sequence has
// run to its end. Thread: any.
bool IsStartupDone();
void SetStartupDone(bool v_done);

class TelkAppBase
{
public:
    TelkAppBase();
    virtual ~TelkAppBase(); // CloseApp
    TelkAppBase(const TelkAppBase&) = delete;
    TelkAppBase& operator=(const TelkAppBase&) = delete;

    bool StartEventLoop();
    void StopEventLoop();
    bool IsEventLoopRunning() const { return mv_event_loop.load(); }

    /// The orderly stop of the registered instance (nothing in the client calls it).
    static void stopHandler();
    static TelkAppBase* GetUniqueInstance() { return sp_unique_instance.load(); }

protected:
    virtual void stopHandlerImpl() = 0;

private:
    static std::atomic<TelkAppBase*> sp_unique_instance;
    std::atomic<bool> mv_event_loop{false};
};

// What a test may change of the application object. The defaults are the product's.
struct TelkAppOptions {
    // The procedures of the start and direct-method events; null: the product's.
    std::shared_ptr<EventProcedures> procedures;
    // The wait before a retry of a refresh, a renewal or a camera-information post.
    int64_t retry_wait_ms = Limits::APP_RETRY_WAIT_MS;
    // The status writer's poll interval.
    int64_t status_poll_ms = DURedEzo_Common::GwStatusFileWriteMng::DEFAULT_POLL_INTERVAL_MS;
};

// Builds the camera-information event; null (the default) builds AplEvent_ReqSendCamInfo.
// Tests set it before the application object is built.
using CamInfoEventFactory = std::function<std::shared_ptr<AplEvent>()>;
void SetCamInfoEventFactory(CamInfoEventFactory f_factory);

class TelkAppRazirOvEVud : public TelkAppBase, public IWebSocketInfoRenewal
{
public:
    /// The start-up sequence. Throws CURLException when libcurl cannot be prepared.
    explicit TelkAppRazirOvEVud(const TelkAppOptions& cr_options = TelkAppOptions());
    ~TelkAppRazirOvEVud() override;

    /// Posts one camera-information event; retries the posting while it throws.
    void requestSendCamInfo();
    /// Posts one camera-information event, once; exceptions pass to the caller.
    void requestSendCamInfoWithRestartServerCommDriver();
    /// The first registration; true when the service accepted it. Thread: main.
    bool requestSendCameraReg();
    /// The refresh; true on 200, false on 400; other outcomes are retried. Thread: main.
    bool requestSendCameraRegRefresh();

    /// Refreshes until it succeeds (or r_driver's stop is requested, or the application
    /// stops), then hands the new address and key to r_driver. Holds the event thread for
    /// one step at a time, never while it waits. Thread: r_driver's thread.
    void RenewWebSocketInfo(VantrelServerCommDriver& r_driver) override;

    /// The event thread; empty before the constructor made it and after the stop.
    std::shared_ptr<MainEventThread> GetMainEventThread();

protected:
    void stopHandlerImpl() override;

private:
    void buildStart();
    // Sleeps the retry wait in short slices; false when the stop predicate became true.
    bool waitRetry(const std::function<bool()>& cr_stop);
    // Waits (bounded: APP_EVENT_THREAD_HOLD_WAIT_MS) until cr_thread is the only reference
    // to the event thread; false when another one is still held. Thread: the stopping one.
    static bool waitSoleHolder(const std::shared_ptr<MainEventThread>& cr_thread);

    Mutex mv_app_mutex;                               // held by stopHandlerImpl
    std::shared_ptr<MainEventThread> mp_event_thread; // guarded by mv_holder_mutex
    std::mutex mv_holder_mutex;
    const TelkAppOptions mv_options;
};

} // namespace DURedEzo_RazirOvEVud
