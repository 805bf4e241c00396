// DURedEzo_Telk_CamDriverListener.h
// TelkCamDriver::CgiThread: the listener that receives the camera's ONVIF event
// notifications. It listens on the alarm port on every local IPv4 address, reads one
// request per connection (the header block, then Content-Length bytes, or up to the end
// of stream when there is no Content-Length), keeps the XML part as the last notification
// text, calls the event callback for a request of more than 200 bytes, and answers every
// request read to its end with the same 45-byte "200 OK" reply. The connections are
// served by Boost.Asio on the listener's own thread (DURedEzo_Telk_CamDriverHttp.h).
//
// Bounds: a request larger than max_request_bytes is dropped; a connection that sends
// nothing for idle_timeout_ms, or whose request is not whole request_deadline_ms after its
// first byte, is closed; at most max_sessions connections are served at once (the others
// wait in the listen backlog). Slow senders must not keep the camera waiting in that
// backlog: an address other than the camera's holds at most max_sessions_per_peer
// sessions, and those addresses together leave camera_reserved_sessions free for the
// camera's address, so accepting never pauses for them; a connection beyond either cap is
// closed at once, and that is said at level 3 once a minute. Each refused or timed-out
// session is logged at level 3 once per peer address and minute (PeerLogThrottle). An
// exception of the callback is logged and the reply is still written.
//
// Stopping: StopHandler stops the current pass's event loop (idle connections are simply
// closed) and waits at most stop_wait_ms for the thread. A running callback is not
// interrupted, but it can see the stop (IsStopping, LockUnlessListenerStopping); a thread
// that still runs after the wait is left to a helper that frees the listener after the
// thread has ended (AbandonCamListener).
//
// Locks: the base's queue mutex guards the stop flag and mp_io (the stopper and the
// listener thread both take it; nothing else is locked inside it); mv_callback_mutex guards
// the callback pair, mv_text_mutex the last text; both are leaves, and neither is held
// while the callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DURedEzo_Mutex.h"
#include "DURedEzo_String.h"
#include "DURedEzo_Telk_CamDriver.h"
#include "DURedEzo_Telk_CamDriverPeerLog.h"
#include "DURedEzo_Thread.h"

namespace boost {
namespace asio {
class io_context;
} // namespace asio
} // namespace boost

namespace DURedEzo_RazirOvEVud {

class TelkCamDriver::CgiThread : public ResidentThreadBase<int>
{
public:
    explicit CgiThread(const CamListenerConfig& cr_config = CamListenerConfig());
    /// Stops the thread and waits for it without bound (the driver makes sure that only a
    /// listener whose thread has ended, or will end at once, is destroyed).
    ~CgiThread() override;

    /// The gateway box's address (logged only).
    void SetIPAddress(const FixedString& cr_address);
    FixedString GetIPAddress();
    /// The camera's address (dotted IPv4): its connections may use every session.
    void SetCameraAddress(const FixedString& cr_address);
    /// A copy of it, empty before it is set. Thread: any.
    std::string GetCameraAddress();
    void SetPortNumber(uint16_t v_port);
    uint16_t GetPortNumber();
    /// Replaces the callback pair. Thread: any.
    void SetCallback(ITelkCamDriver::EventCallback p_callback, void* p_argument);
    /// Starts the thread unless it runs.
    void Start();
    /// A copy of the last notification text, empty before the first. Thread: any.
    std::string GetLastText();

    /// Stops the listener: no new connection, the event loop stopped, then a wait of at
    /// most stop_wait_ms for the thread. True when the thread has ended. On the listener's
    /// own thread (the callback dropped the last reference of the driver) it does not wait
    /// and returns false.
    bool StopHandler();
    /// True from StopHandler (or the destructor) until the next Start. Thread: any.
    bool IsStopping() const { return mv_stopping.load(); }

    // ---- for the sessions (listener thread) ----
    /// Extracts the text, stores it as the last text and calls the callback (an exception
    /// of the callback is logged and reported, never passed on).
    void handleNotifyData(const std::string& cr_bytes);
    bool IsStopAccept() const { return mv_stop_accept.load(); }
    const CamListenerConfig& GetConfig() const { return mv_config; }
    /// Which refusals get their level-3 line; kept across passes. Listener thread only.
    PeerLogThrottle& GetRefusalLog() { return mv_refusal_log; }
    /// When a connection closed for a session cap gets its level-3 line (once a minute for
    /// every address together). Listener thread only.
    PeerLogThrottle& GetCapLog() { return mv_cap_log; }

    /// The notification text of a request: everything after the first "?>" (when there is
    /// one), from the first "<" on (when there is one after that point).
    static std::string setCameraEventArgData(const std::string& cr_bytes);

protected:
    void threadProc() override;

private:
    void threadHttpProc();
    /// One listening pass; false when it could not listen (the caller pauses).
    bool runOnePass();
    void stopHttpProc();
    void pauseAfterFailedPass();

    const CamListenerConfig mv_config;
    Mutex mv_callback_mutex; // guards the callback pair
    ITelkCamDriver::EventCallback mp_callback = nullptr;
    void* mp_callback_arg = nullptr; // borrowed
    std::mutex mv_address_mutex; // guards mv_gateway_address and mv_camera_address
    FixedString mv_gateway_address;
    std::string mv_camera_address;
    std::atomic<uint16_t> mv_port{0};
    std::mutex mv_text_mutex; // guards mv_last_text
    std::optional<std::string> mv_last_text;
    std::shared_ptr<boost::asio::io_context> mp_io; // guarded by the base's queue mutex
    std::atomic<bool> mv_stop_accept{false};
    std::atomic<bool> mv_stopping{false};
    PeerLogThrottle mv_refusal_log; // listener thread only
    PeerLogThrottle mv_cap_log;     // listener thread only
};

/// Frees a listener whose thread is still running once that thread has ended (a helper
/// thread waits for it and logs every LISTENER_ABANDONED_LOG_MS). Thread: any.
void AbandonCamListener(std::shared_ptr<TelkCamDriver::CgiThread> p_listener);

/// For the event callback: takes r_mutex, unless the listener that runs the callback is
/// asked to stop first (then false, and the mutex is not held). Outside a listener thread
/// it simply takes the mutex. The caller releases the mutex when true.
bool LockUnlessListenerStopping(Mutex& r_mutex);

} // namespace DURedEzo_RazirOvEVud
