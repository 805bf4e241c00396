// DURedEzo_ServerCommDriverSessionWrite.cpp
// WsSession: writes and pings posted to the I/O thread and waited for with a bound, and
// the ping thread, which also watches the connection for silence.
#include "DURedEzo_ServerCommDriverSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

// Completion of one posted stream operation, waited for by the thread that posted it.
struct OpWaiter {
    std::mutex mv_mutex;  // guards the two below
    std::condition_variable mv_cv;
    bool mv_done = false;
    beast::error_code mv_ec;

    void Done(beast::error_code v_ec)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_done = true;
        mv_ec = v_ec;
        mv_cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds v_limit)
    {
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        return mv_cv.wait_for(v_lock, v_limit, [this] { return mv_done; });
    }
};

// Writes the messages of a batch from v_index on, each when the one before has completed
// (the library allows one write in flight), then completes the batch. I/O thread only.
void WriteBatchFrom(const std::shared_ptr<VantrelServerCommDriver::WsSession::Connection>& cr_conn,
                    const std::shared_ptr<std::vector<std::vector<uint8_t>>>& cr_batch,
                    const std::shared_ptr<size_t>& cr_written, std::function<void(beast::error_code)> v_done)
{
    if (*cr_written == cr_batch->size()) {
        v_done(beast::error_code());
        return;
    }
    cr_conn->mv_ws.binary(true);
    // The batch's frames reach TLS in full records, its messages together (see
    // FrameBatchStream): one TLS write and one system call for a batch of small answers.
    const bool v_more_follow = *cr_written + 1 < cr_batch->size();
    cr_conn->mv_ws.next_layer().BeginMessage(v_more_follow);
    cr_conn->mv_ws.async_write(asio::buffer((*cr_batch)[*cr_written]),
                               [cr_conn, cr_batch, cr_written, v_done, v_more_follow](beast::error_code v_ec, std::size_t) {
                                   if (v_ec || !v_more_follow) {
                                       cr_conn->mv_ws.next_layer().EndMessage();
                                   }
                                   if (v_ec) {
                                       v_done(v_ec);
                                       return;
                                   }
                                   ++*cr_written;
                                   WriteBatchFrom(cr_conn, cr_batch, cr_written, v_done);
                               });
}

} // namespace

// ---- writes and pings ---------------------------------------------------------------

void VantrelServerCommDriver::WsSession::WriteOutcome::LogFailure() const
{
    if (mv_closed) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Once close WebSocket Connection because failed to send data.");
    } else if (!mp_conn) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to send data: there was no connection to send it on.");
    } else {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to send data: its connection had ended already. Nothing is closed.");
    }
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::RunOnIo(const char* cp_what, const StreamOp& cr_op,
                                                                                WriteOutcome* p_outcome)
{
    std::shared_ptr<Connection> p_conn = CurrentConnection();
    if (p_outcome != nullptr) {
        p_outcome->mp_conn = p_conn;
    }
    if (!p_conn) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what, "no connection");
        return WriteNG;
    }
    if (!p_conn->TakeWriteTurn(mv_timings.write_timeout)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what,
                     "another write did not end in time");
        return WriteNG;
    }
    auto p_waiter = std::make_shared<OpWaiter>();
    // The completion gives the turn back and keeps the connection alive: the library
    // allows one write in flight per stream, and the stream must outlive it, also when
    // this caller has given up waiting and the connection has been replaced meanwhile.
    Completion v_completion = [p_waiter, p_conn](beast::error_code v_ec) {
        p_conn->ReleaseWriteTurn();
        p_waiter->Done(v_ec);
    };
    try {
        asio::post(ioc_, [p_conn, cr_op, v_completion] {
            try {
                cr_op(p_conn, v_completion);
            } catch (const std::exception&) {
                v_completion(asio::error::make_error_code(asio::error::fault));
            }
        });
    } catch (const std::exception& cr_e) {
        p_conn->ReleaseWriteTurn();
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what, cr_e.what());
        return WriteNG;
    }
    const auto v_deadline = std::chrono::steady_clock::now() + mv_timings.write_timeout;
    bool v_done = false;
    while (!v_done && std::chrono::steady_clock::now() < v_deadline) {
        v_done = p_waiter->WaitFor(Limits::WS_WRITE_WAIT_SLICE);
        if (!v_done && state_ == ConnDisconnected) {
            break;  // the connection ended meanwhile: the write cannot complete
        }
    }
    if (!v_done) {
        // A stalled socket: end the connection so that the write and the read give up. Only
        // this write's own connection: a newer one may have taken its place meanwhile.
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what, "timed out");
        const bool v_live = !p_conn->HasEnded();  // else the abort closes nothing that was open
        AbortConnection(p_conn);
        if (p_outcome != nullptr) {
            p_outcome->mv_closed = v_live;
        }
        return WriteNG;
    }
    if (p_waiter->mv_ec) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what,
                     p_waiter->mv_ec.message().c_str());
        return WriteNG;
    }
    return WriteOK;
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::do_write(const uint8_t* cp_data, size_t v_size,
                                                                                 WriteOutcome* p_outcome)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::do_write()");
    // The bytes are copied: a write that times out may still be in flight after we return.
    std::vector<std::vector<uint8_t>> v_one;
    v_one.emplace_back(cp_data, cp_data + v_size);
    return do_write_batch(std::move(v_one), p_outcome);
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::do_write_batch(
    std::vector<std::vector<uint8_t>> v_messages, WriteOutcome* p_outcome)
{
    driver_->UpdateOwnerHeartbeat();
    size_t v_bytes = 0;
    for (const std::vector<uint8_t>& cr_message : v_messages) {
        v_bytes += cr_message.size();
    }
    // Shared with the I/O thread: a write that times out may still be in flight after we return.
    auto p_batch = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(v_messages));
    auto p_written = std::make_shared<size_t>(0);
    WriteOutcome v_outcome;
    const WriteResult v_result =
        RunOnIo("do_write", [p_batch, p_written](const std::shared_ptr<Connection>& cr_conn, Completion v_done) {
            WriteBatchFrom(cr_conn, p_batch, p_written, v_done);
        }, &v_outcome);
    if (v_result != WriteOK) {
        // The connection this batch failed on, never one that has followed it (none when
        // there was no connection to write on).
        const bool v_close_started = CloseConnection(v_outcome.mp_conn);
        v_outcome.mv_closed = v_outcome.mv_closed || v_close_started;
    }
    if (p_outcome != nullptr) {
        *p_outcome = v_outcome;
    }
    if (v_result != WriteOK) {
        return WriteNG;
    }
    DUREDEZO_LOG_AS(LOG_LV_DEBUG, "do_write", "[VantrelServerCommDriver::WsSession::do_write] finish write. sent bytes=%llu / %llu",
                    static_cast<unsigned long long>(v_bytes), static_cast<unsigned long long>(v_bytes));
    driver_->TouchLastAccess();
    return WriteOK;
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::do_ping()
{
    return RunOnIo("do_ping", [](const std::shared_ptr<Connection>& cr_conn, Completion v_done) {
        cr_conn->mv_ws.async_ping(websocket::ping_data("ping"), [v_done](beast::error_code v_ec) { v_done(v_ec); });
    });
}


// ---- ping thread --------------------------------------------------------------------

void VantrelServerCommDriver::WsSession::start_ping_loop()
{
    ping_thread_ = StartPlainThread([this] { PingLoop(); });
}

void VantrelServerCommDriver::WsSession::PingLoop()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "start ping loop");
    using Clock = std::chrono::steady_clock;
    Clock::time_point v_next_ping = Clock::now();
    for (;;) {
        Clock::time_point v_silence_deadline = Clock::time_point::max();
        try {
            if (Clock::now() >= v_next_ping) {
                v_next_ping = Clock::now() + mv_timings.ping_interval;
                if (state_ == ConnConnected) {
                    DUREDEZO_LOG(LOG_LV_TRACE, "will send ping");
                    if (do_ping() == WriteOK) {
                        driver_->UpdateOwnerHeartbeat();
                        driver_->TouchLastAccess();
                        driver_->setLastControlConn(SystemTime());
                        DUREDEZO_LOG(LOG_LV_DEBUG, "sent ping");
                    } else {
                        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", "ping failed");
                    }
                }
            }
            v_silence_deadline = CheckSilence();
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        }
        // Wakes for the next ping or for the moment the silence limit would be reached,
        // whichever comes first; both are at most one interval or one limit away.
        std::unique_lock<std::mutex> v_lock(ping_mutex_);
        if (ping_cv_.wait_until(v_lock, std::min(v_next_ping, v_silence_deadline), [this] { return ping_stop_; })) {
            return;
        }
    }
}

std::chrono::steady_clock::time_point VantrelServerCommDriver::WsSession::CheckSilence()
{
    using Clock = std::chrono::steady_clock;
    if (state_ != ConnConnected) {
        return Clock::time_point::max();
    }
    std::shared_ptr<Connection> p_conn = CurrentConnection();
    if (!p_conn || p_conn->mv_silence_closed) {
        return Clock::time_point::max();  // nothing to watch, or already being closed
    }
    const int64_t v_last_rx_ms = p_conn->mv_last_rx_ms.load();
    if (v_last_rx_ms == 0) {
        return Clock::time_point::max();  // a connection that is not connected yet
    }
    const int64_t v_silent_ms = MonotonicMilliSeconds() - v_last_rx_ms;
    const int64_t v_limit_ms = mv_timings.silence_limit.count();
    if (v_silent_ms < v_limit_ms) {
        return Clock::now() + std::chrono::milliseconds(v_limit_ms - v_silent_ms);
    }
    // Closing the socket ends the pending read; its handler ends the connection and the
    // driver's reconnect loop takes over.
    char v_text[96];
    std::snprintf(v_text, sizeof(v_text), "nothing received (no message, no pong) for %lld ms",
                  static_cast<long long>(v_silent_ms));
    driver_->fail(v_text, "read");
    p_conn->mv_silence_closed = true;
    abort();
    return Clock::time_point::max();
}

} // namespace DURedEzo_RazirOvEVud
