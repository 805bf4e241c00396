// DURedEzo_ServerCommDriverSessionRead.cpp
// WsSession: the read loop (with its pause while the driver's refusal answers catch up), the I/O
// loop, and the end of a connection: close, abort, shutdown.
#include "DURedEzo_ServerCommDriverSession.h"

#include <algorithm>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// ---- read loop ----------------------------------------------------------------------

void VantrelServerCommDriver::WsSession::start_read(const std::shared_ptr<Connection>& cr_conn)
{
    // Piece by piece: a message over the size limit is dropped as it comes, never gathered.
    cr_conn->mv_ws.async_read_some(buffer_, Limits::WS_READ_PIECE_BYTES,
                                   beast::bind_front_handler(&WsSession::on_read, shared_from_this(), cr_conn));
    if (buffer_.size() == 0 && cr_conn->mv_dropped_bytes == 0) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "start async_read."); // once per message, not per piece
    }
}

void VantrelServerCommDriver::WsSession::on_read(std::shared_ptr<Connection> p_conn, beast::error_code v_ec,
                                                 std::size_t /*v_bytes*/)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::on_read()");
    if (v_ec == asio::error::operation_aborted) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "operation_aborted.");
        EndConnection(p_conn);
        return;
    }
    if (!IsCurrent(p_conn)) {
        return;
    }
    if (v_ec) {
        driver_->fail(v_ec.message().c_str(), "read");
        EndConnection(p_conn);
        return;
    }
    try {
        p_conn->mv_last_rx_ms = MonotonicMilliSeconds();
        if (TakePiece(*p_conn) && !HandOnMessage(p_conn)) {
            PauseRead(p_conn);
            return;
        }
        start_read(p_conn);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        EndConnection(p_conn);
    }
}

bool VantrelServerCommDriver::WsSession::TakePiece(Connection& r_conn)
{
    const std::size_t v_capacity = buffer_.capacity();
    if (v_capacity > mv_read_peak.load()) {
        mv_read_peak = v_capacity;
    }
    if (r_conn.mv_dropped_bytes == 0 && buffer_.size() > Limits::MAX_RECEIVED_MESSAGE_BYTES) {
        // Only the first bytes are looked at: the stated length of a dropped method is moot.
        const auto* cp_head = static_cast<const uint8_t*>(buffer_.data().data());
        r_conn.mv_dropping_method = cp_head[0] == 0x00 && cp_head[1] == 0x01 && cp_head[2] == 0x02 && cp_head[3] == 0x01;
    }
    if (r_conn.mv_dropped_bytes > 0 || buffer_.size() > Limits::MAX_RECEIVED_MESSAGE_BYTES) {
        r_conn.mv_dropped_bytes += buffer_.size();
        ReleaseReadBuffer();
    }
    return r_conn.mv_ws.is_message_done();
}

bool VantrelServerCommDriver::WsSession::HandOnMessage(const std::shared_ptr<Connection>& cr_conn)
{
    driver_->UpdateOwnerHeartbeat();
    driver_->TouchLastAccess();
    driver_->setConnStateChanged(ConnConnected);
    if (cr_conn->mv_dropped_bytes > 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "A received %s of %llu bytes exceeds %llu bytes. It is dropped.",
                     cr_conn->mv_dropping_method ? "direct method" : "message",
                     static_cast<unsigned long long>(cr_conn->mv_dropped_bytes),
                     static_cast<unsigned long long>(Limits::MAX_RECEIVED_MESSAGE_BYTES));
        cr_conn->mv_dropped_bytes = 0;
        return true;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "buffer_.size()=%llu.", static_cast<unsigned long long>(buffer_.size()));
    DUREDEZO_LOG(LOG_LV_TRACE, "Received response size=%llu.", static_cast<unsigned long long>(buffer_.size()));
    bool v_taken = true;
    if (buffer_.size() > 0) {
        const auto* cp_bytes = static_cast<const uint8_t*>(buffer_.data().data());
        v_taken = driver_->OnMessageReceived(std::vector<uint8_t>(cp_bytes, cp_bytes + buffer_.size()));
    } else {
        DUREDEZO_LOG(LOG_LV_WARNG, "Received response size=0.");
    }
    ReleaseReadBuffer();
    DUREDEZO_LOG(LOG_LV_TRACE, "buffer_.consume");
    return v_taken;
}

void VantrelServerCommDriver::WsSession::ReleaseReadBuffer()
{
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > Limits::WS_READ_BUFFER_KEEP_BYTES) {
        buffer_.shrink_to_fit();
    }
    mv_read_capacity = buffer_.capacity();
}

void VantrelServerCommDriver::WsSession::PauseRead(const std::shared_ptr<Connection>& cr_conn)
{
    // No read is pending from now on: the peer's further messages wait in the socket, and
    // a peer that keeps sending is slowed down by TCP.
    cr_conn->mv_read_paused = true;
    cr_conn->mv_pause_work.emplace(ioc_.get_executor());
    DUREDEZO_LOG(LOG_LV_TRACE, "async_read waits for the answers to refused methods.");  // counted in the driver's line
}

void VantrelServerCommDriver::WsSession::ResumeRead()
{
    auto p_self = shared_from_this();
    asio::post(ioc_, [p_self] {
        if (p_self->shutdown_) {
            return;
        }
        std::shared_ptr<Connection> p_conn = p_self->CurrentConnection();
        if (!p_conn || !p_conn->mv_read_paused) {
            return;  // a newer connection reads already
        }
        p_conn->mv_read_paused = false;
        p_conn->mv_pause_work.reset();
        if (p_self->state_ != ConnConnected || p_conn->mv_close_started) {
            return;  // ending: the close reads what it needs itself
        }
        try {
            p_self->start_read(p_conn);
        } catch (const std::exception& cr_e) {
            DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
            p_self->EndConnection(p_conn);
        }
    });
}

void VantrelServerCommDriver::WsSession::RunIo()
{
    // A stopped driver runs no connection: a stop that came while this session was being
    // made found nothing to close yet. What the connect chain has queued is ended by the
    // shutdown.
    if (driver_->IsStopRequested()) {
        return;
    }
    // A stop of the loop can arrive after the previous run had already ended (StopThread
    // racing the end of a connection); left set, it would end this run at once and leave
    // the new connection "connecting" for good. Only a stop of the driver itself counts.
    ioc_.restart();
    ioc_.run();
    ioc_.restart();
}

// ---- close ------------------------------------------------------------------------

void VantrelServerCommDriver::WsSession::do_close()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::do_close()");
    try {
        SetDisconnected();
        std::shared_ptr<Connection> p_conn = CurrentConnection();
        if (!p_conn) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "ws is not open.");
            return;
        }
        StartClose(p_conn);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
}

bool VantrelServerCommDriver::WsSession::CloseConnection(const std::shared_ptr<Connection>& cr_conn)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::CloseConnection()");
    try {
        // A connection that has ended is not closed again, and one that a newer connection
        // has replaced is not the current one: closing "the current one" then would end a
        // healthy connection that has nothing to do with the caller's failure.
        if (!cr_conn || cr_conn->HasEnded() || !IsCurrent(cr_conn)) {
            DUREDEZO_LOG(LOG_LV_TRACE, "ws is already closing.");
            return false;
        }
        SetDisconnected();
        StartClose(cr_conn);
        return true;
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
    return false;
}

void VantrelServerCommDriver::WsSession::StartClose(const std::shared_ptr<Connection>& cr_conn)
{
    // From here on nothing is awaited on this connection: a file waiting for its
    // acknowledgement stops waiting now, not when the close has completed.
    MarkEnded(cr_conn);
    auto p_self = shared_from_this();
    std::shared_ptr<Connection> p_conn = cr_conn;
    asio::post(ioc_, [p_self, p_conn] {
        if (p_self->shutdown_) {
            return;
        }
        // Several paths notice one failure (the session's write, the driver's frame
        // writer, the file sender, the ping thread, StopThread): the first one closes.
        // A close that arrives after its connection was replaced has nothing to do.
        if (p_conn->mv_close_started || !p_self->IsCurrent(p_conn)) {
            DUREDEZO_LOG(LOG_LV_TRACE, "ws is already closing.");
            return;
        }
        if (!p_conn->mv_ws.is_open()) {
            DUREDEZO_LOG(LOG_LV_DEBUG, "ws is not open.");
            p_self->EndConnection(p_conn);
            return;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "ws is open.");
        p_conn->mv_close_started = true;
        p_conn->mv_ws.async_close(websocket::close_code::normal,
                                  beast::bind_front_handler(&WsSession::on_close, p_self, p_conn));
    });
}

void VantrelServerCommDriver::WsSession::on_close(std::shared_ptr<Connection> p_conn, beast::error_code v_ec)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::on_close()");
    if (!v_ec) {
        // Bounded: at most 256 bytes of what was left unread.
        const size_t v_size = std::min<size_t>(buffer_.size(), 256);
        const std::string v_remain(static_cast<const char*>(buffer_.data().data()), v_size);
        DUREDEZO_LOG(LOG_LV_TRACE, "Remain data: %s", v_remain.c_str());
    } else {
        driver_->fail(v_ec.message().c_str(), "close");
    }
    EndConnection(p_conn);
}

void VantrelServerCommDriver::WsSession::abort()
{
    std::shared_ptr<Connection> p_conn = CurrentConnection();
    auto p_self = shared_from_this();
    asio::post(ioc_, [p_self, p_conn] {
        p_self->resolver_.Cancel();
        p_self->CloseSocket(p_conn);
    });
}

void VantrelServerCommDriver::WsSession::AbortConnection(const std::shared_ptr<Connection>& cr_conn)
{
    if (!cr_conn) {
        return;
    }
    auto p_self = shared_from_this();
    std::shared_ptr<Connection> p_conn = cr_conn;
    asio::post(ioc_, [p_self, p_conn] { p_self->CloseSocket(p_conn); });
}

void VantrelServerCommDriver::WsSession::CloseSocket(const std::shared_ptr<Connection>& cr_conn)
{
    if (!cr_conn) {
        return;
    }
    beast::error_code v_ignored;
    beast::get_lowest_layer(cr_conn->mv_ws).socket().close(v_ignored);
    // The WebSocket stream's timer (a close's or an upgrade's time-out) only ever closes
    // this socket: with the socket closed it has nothing left to do. A close that the
    // socket's end cuts short leaves it armed, and the loop would wait for it (the close
    // limit) before it runs out of work: it is switched off here.
    cr_conn->mv_ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                              websocket::stream_base::none(), false});
    // A paused connection has no pending read whose failure would end it.
    if (cr_conn->mv_read_paused && !shutdown_) {
        EndConnection(cr_conn);
    }
}

void VantrelServerCommDriver::WsSession::StopIo()
{
    // Queued behind the close and the abort that the stop has just posted: stopped at once,
    // the loop would drop them and leave the socket open (the peer would never see the
    // end). A stop still queued when a restarted driver runs the loop again does nothing,
    // and so does one that the final drain of Shutdown runs: stopping there would end the
    // drain before the handlers behind it have let go of their connections.
    auto p_self = shared_from_this();
    asio::post(ioc_, [p_self] {
        if (!p_self->shutdown_ && p_self->driver_->IsStopRequested()) {
            p_self->ioc_.stop();
        }
    });
}

void VantrelServerCommDriver::WsSession::Shutdown()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::Shutdown()");
    shutdown_ = true;
    {
        std::lock_guard<std::mutex> v_lock(ping_mutex_);
        ping_stop_ = true;
    }
    ping_cv_.notify_all();
    if (ping_thread_.joinable() && ping_thread_.get_id() != std::this_thread::get_id()) {
        ping_thread_.join();
    }
    // No thread runs the loop any more: finish what is left, so that the connections end
    // here, on this thread. Closing the socket makes every pending step end at once. What is
    // still left afterwards (posted meanwhile, or a step that did not end in time) holds the
    // session until it runs in a later run of the loop or the driver's end destroys the loop.
    std::shared_ptr<Connection> p_conn = CurrentConnection();
    ioc_.restart();
    if (p_conn) {
        CloseSocket(p_conn);
        p_conn->mv_pause_work.reset();  // no thread runs the loop now: safe to touch here
    }
    resolver_.Cancel();
    // Runs until the loop has run out of work (the steps that the closed socket ended, a
    // close that completes), at most the drain's bound.
    ioc_.run_for(mv_timings.shutdown_drain);
    {
        std::lock_guard<std::mutex> v_lock(ws_mutex_);
        ws_.reset();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] VantrelServerCommDriver::WsSession::Shutdown()");
}

} // namespace DURedEzo_RazirOvEVud
