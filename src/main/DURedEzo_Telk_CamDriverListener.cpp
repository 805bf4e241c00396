// DURedEzo_Telk_CamDriverListener.cpp
// The listener thread: listening passes, the notification hand-over, the stop.
#include "DURedEzo_Telk_CamDriverListener.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"
#include "DURedEzo_Telk_CamDriverHttp.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The listener whose thread is the calling thread (null on every other thread).
thread_local TelkCamDriver::CgiThread* tp_current_listener = nullptr;

// StopHandler and LockUnlessListenerStopping compare against this pointer to learn whether they
// run inside the callback. The destructor clears it on every way out of threadProc. It writes null
// and not the earlier value, so scopes must not be nested on one thread.
class CurrentListenerScope
{
public:
    explicit CurrentListenerScope(TelkCamDriver::CgiThread* p_listener) { tp_current_listener = p_listener; }
    ~CurrentListenerScope() { tp_current_listener = nullptr; }
    CurrentListenerScope(const CurrentListenerScope&) = delete;
    CurrentListenerScope& operator=(const CurrentListenerScope&) = delete;
};

} // namespace

TelkCamDriver::CgiThread::CgiThread(const CamListenerConfig& cr_config)
    : mv_config(cr_config),
      mv_refusal_log(std::chrono::milliseconds(Limits::LISTENER_REFUSAL_LOG_INTERVAL_MS),
                     Limits::LISTENER_REFUSAL_LOG_PEERS),
      mv_cap_log(std::chrono::milliseconds(Limits::LISTENER_REFUSAL_LOG_INTERVAL_MS), 1)
{
}

// Must not run on the listener thread, because the last wait has no bound and the thread would
// wait for itself. The flag goes first so that a callback polling in LockUnlessListenerStopping
// gives up and lets the thread end.
TelkCamDriver::CgiThread::~CgiThread()
{
    // The members below die before the base's destructor runs: end the thread first.
    mv_stopping.store(true);
    RequestStop();
    stopHttpProc();
    WaitThreadEnd();
}

void TelkCamDriver::CgiThread::SetIPAddress(const FixedString& cr_address)
{
    std::lock_guard<std::mutex> v_lock(mv_address_mutex);
    mv_gateway_address = cr_address;
    DUREDEZO_LOG(LOG_LV_TRACE, "Set Server IP Address= %s", mv_gateway_address.GetString());
}

FixedString TelkCamDriver::CgiThread::GetIPAddress()
{
    std::lock_guard<std::mutex> v_lock(mv_address_mutex);
    DUREDEZO_LOG(LOG_LV_TRACE, "Get Server IP Address= %s", mv_gateway_address.GetString());
    return mv_gateway_address;
}

void TelkCamDriver::CgiThread::SetCameraAddress(const FixedString& cr_address)
{
    std::lock_guard<std::mutex> v_lock(mv_address_mutex);
    mv_camera_address.assign(cr_address.GetString(), cr_address.GetLength());
}

std::string TelkCamDriver::CgiThread::GetCameraAddress()
{
    std::lock_guard<std::mutex> v_lock(mv_address_mutex);
    return mv_camera_address;
}

// Each pass reads the port once it begins, so a new value has no effect on a pass that is already
// listening.
void TelkCamDriver::CgiThread::SetPortNumber(uint16_t v_port)
{
    mv_port.store(v_port);
    DUREDEZO_LOG(LOG_LV_TRACE, "Set Server Port= %u", static_cast<unsigned>(v_port));
}

uint16_t TelkCamDriver::CgiThread::GetPortNumber()
{
    const uint16_t v_port = mv_port.load();
    DUREDEZO_LOG(LOG_LV_TRACE, "Get Server Port= %u", static_cast<unsigned>(v_port));
    return v_port;
}

void TelkCamDriver::CgiThread::SetCallback(ITelkCamDriver::EventCallback p_callback, void* p_argument)
{
    // Both halves change under one lock, so handleNotifyData cannot pair a new callback with an
    // old argument. A call that has already copied the old pair may still be using the old
    // argument after this returns.
    MutexLocker v_lock(mv_callback_mutex);
    mp_callback = p_callback;
    mp_callback_arg = p_argument;
}

void TelkCamDriver::CgiThread::Start()
{
    if (IsThreadRunning()) {
        return;
    }
    // Cleared before the thread exists, so its first callback cannot mistake an earlier stop for a
    // new one. When the old thread still runs, the early return above leaves the flag as it is.
    mv_stopping.store(false);
    if (!StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[TelkCamDriver::CgiThread::Start()] The listener thread could not be started.");
    }
}

std::string TelkCamDriver::CgiThread::GetLastText()
{
    std::lock_guard<std::mutex> v_lock(mv_text_mutex);
    return mv_last_text.value_or(std::string());
}

// For a request ending in `<?xml version="1.0"?>`, a newline and `<E/>`, the first cut removes the
// HTTP header and the declaration, the second the newline, leaving `<E/>`. Without a declaration
// the second cut alone drops the header. Without any `<` the remaining text is returned unchanged.
std::string TelkCamDriver::CgiThread::setCameraEventArgData(const std::string& cr_bytes)
{
    std::string v_text = cr_bytes;
    const std::size_t v_declaration_end = v_text.find("?>");
    if (v_declaration_end != std::string::npos) {
        v_text.erase(0, v_declaration_end + 2);
    }
    const std::size_t v_first_element = v_text.find('<');
    if (v_first_element != std::string::npos && v_first_element != 0) {
        v_text.erase(0, v_first_element);
    }
    return v_text;
}

void TelkCamDriver::CgiThread::handleNotifyData(const std::string& cr_bytes)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "TelkCamDriver::CgiThread::handleNotifyData()");
    {
        // Stored before the callback is called, so GetLastText inside it returns this
        // notification. The block releases the mutex first, since std::mutex is not recursive and
        // that call would otherwise deadlock.
        std::string v_text = setCameraEventArgData(cr_bytes);
        std::lock_guard<std::mutex> v_lock(mv_text_mutex);
        mv_last_text = std::move(v_text);
    }
    ITelkCamDriver::EventCallback p_callback = nullptr;
    void* p_argument = nullptr;
    {
        MutexLocker v_lock(mv_callback_mutex);
        p_callback = mp_callback;
        p_argument = mp_callback_arg;
    }
    if (p_callback == nullptr) {
        return;
    }
    // One failing notification must not end the pass: the other sessions go on and this
    // one still gets its reply.
    try {
        p_callback(p_argument);
    } catch (const std::exception& cr_e) {
        DUREDEZO_REPORT_EXCEPTION("TelkCamDriver::CgiThread::handleNotifyData", cr_e);
    } catch (...) {
        DUREDEZO_REPORT_UNKNOWN_EXCEPTION("TelkCamDriver::CgiThread::handleNotifyData");
    }
}

// ---- the thread ----

void TelkCamDriver::CgiThread::threadProc()
{
    CurrentListenerScope v_scope(this);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::CgiThread::threadProc()");
    threadHttpProc();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::CgiThread::threadProc()");
}

void TelkCamDriver::CgiThread::threadHttpProc()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::CgiThread::threadHttpProc()");
    while (!IsStopRequested()) {
        if (!runOnePass()) {
            pauseAfterFailedPass();
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::CgiThread::threadHttpProc()");
}

bool TelkCamDriver::CgiThread::runOnePass()
{
    const uint16_t v_port = GetPortNumber();
    DUREDEZO_LOG(LOG_LV_TRACE, "Start waiting http request(port:%d)", static_cast<int>(v_port));
    // Must come before mp_io is published: stopHttpProc sets this flag only when it finds mp_io,
    // so a stop of this pass cannot be overwritten here.
    mv_stop_accept.store(false);
    std::shared_ptr<boost::asio::io_context> p_io;
    {
        MutexLocker v_lock(mv_queue_mutex);
        // Checking the stop and publishing mp_io under one lock leaves no gap: either the stop is
        // seen here, or stopHttpProc finds the context and stops it. True is returned because
        // nothing failed, so the caller does not pause.
        if (mv_stop_request) {
            return true;
        }
        p_io = std::make_shared<boost::asio::io_context>(1);
        mp_io = p_io;
    }
    bool v_listened = true;
    try {
        HttpServer v_server(*p_io, GetPortNumber(), *this);
        // A stop that arrives before this call is not lost: a stopped io_context stays stopped
        // until restarted, so run() returns at once. Exceptions from the server's constructor and
        // from handlers both end in the catch below and count as a failed pass.
        p_io->run();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Stop waiting http request. (%s)", cr_e.what());
        p_io->stop();
        v_listened = false;
    }
    {
        MutexLocker v_lock(mv_queue_mutex);
        // The local p_io still holds the context, so this reset does not destroy it under the
        // queue mutex.
        if (mp_io == p_io) {
            mp_io.reset();
        }
    }
    p_io.reset(); // open sessions of the pass are closed here, outside the lock
    return v_listened;
}

void TelkCamDriver::CgiThread::pauseAfterFailedPass()
{
    // The pause ends early when a stop comes (it sets the queue semaphore).
    const int64_t v_deadline = MonotonicMilliSeconds() + mv_config.retry_pause_ms;
    for (;;) {
        const int64_t v_left = v_deadline - MonotonicMilliSeconds();
        if (v_left <= 0 || IsStopRequested()) {
            return;
        }
        // The wait can end on a signal that is no stop, so the loop recomputes what is left. With
        // a pause of 5000 ms and such a signal after 1200 ms, it waits another 3800 ms.
        mv_queue_semaphore.WaitSignalFor(v_left);
    }
}

// ---- the stop ----

void TelkCamDriver::CgiThread::stopHttpProc()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::CgiThread::stopHttpProc()");
    {
        MutexLocker v_lock(mv_queue_mutex);
        if (mp_io) {
            mv_stop_accept.store(true);
            // Called under the lock because the listener thread needs the same mutex to drop
            // mp_io, so the context cannot vanish meanwhile. stop() does not wait for a running
            // handler, so the lock is held only briefly.
            mp_io->stop();
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::CgiThread::stopHttpProc()");
}

bool TelkCamDriver::CgiThread::StopHandler()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::CgiThread::StopHandler()");
    mv_stopping.store(true);
    // The request must precede stopHttpProc. In the other order, a pass could publish its context
    // after stopHttpProc found none and before the request was made, and would then listen on
    // unstopped.
    RequestStop();
    stopHttpProc();
    bool v_ended = false;
    if (tp_current_listener == this) {
        // Called from inside the callback: the thread ends once the callback returns.
        DUREDEZO_LOG(LOG_LV_TRACE, "[TelkCamDriver::CgiThread::StopHandler()] Called on the listener thread itself.");
    } else {
        // After a false result the thread may still be using this object, so the caller has to
        // keep it alive, for example through AbandonCamListener.
        v_ended = WaitThreadEndFor(mv_config.stop_wait_ms);
        if (!v_ended) {
            DUREDEZO_LOG(LOG_LV_WARNG,
                         "[TelkCamDriver::CgiThread::StopHandler()] The listener thread did not end within %lld ms "
                         "(an event callback is still running).",
                         static_cast<long long>(mv_config.stop_wait_ms));
        }
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::CgiThread::StopHandler()");
    return v_ended;
}

void AbandonCamListener(std::shared_ptr<TelkCamDriver::CgiThread> p_listener)
{
    StartPlainThread([p_held = std::move(p_listener)]() mutable {
        while (!p_held->WaitThreadEndFor(Limits::LISTENER_ABANDONED_LOG_MS)) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[AbandonCamListener] A stopped listener's thread is still running.");
        }
        p_held.reset(); // the thread has ended: the listener can go
    }).detach();
}

// A thread that holds r_mutex while it waits in StopHandler would block a callback that needs the
// mutex, and each would wait for the other. Polling breaks this: the callback notices the stop
// after about one sleep slice. The mutex is tried first, so a free one is taken even during a
// stop.
bool LockUnlessListenerStopping(Mutex& r_mutex)
{
    TelkCamDriver::CgiThread* p_listener = tp_current_listener;
    if (p_listener == nullptr) {
        r_mutex.GetLock();
        return true;
    }
    for (;;) {
        if (r_mutex.TryGetLock()) {
            return true;
        }
        if (p_listener->IsStopping()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Limits::LISTENER_CALLBACK_LOCK_SLICE_MS));
    }
}

} // namespace DURedEzo_RazirOvEVud
