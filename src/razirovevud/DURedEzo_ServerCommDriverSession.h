// DURedEzo_ServerCommDriverSession.h
// VantrelServerCommDriver::WsSession: one client session of the control channel over
// Boost.Beast (WebSocket over Asio SSL over a TCP stream with time-outs). It resolves,
// connects, does a TLS 1.2 handshake with chain, date and host-name verification, upgrades
// with the service's headers, then reads messages (in pieces of WS_READ_PIECE_BYTES) and
// hands each whole one to the driver; a message larger than MAX_RECEIVED_MESSAGE_BYTES is
// dropped piece by piece as it comes, and the connection stays.
//
// Threads: every operation on the stream runs on the I/O thread (the driver's thread
// inside Connect, which runs ioc_, the driver's I/O loop). Writes and pings of other threads are posted there
// and waited for with a bound; a write or ping that does not finish in time aborts the
// connection. One write or ping is in flight per connection: its turn is given back when
// the operation has completed, not when its caller stops waiting for it. One close is
// started per connection, whichever path asks first. Reading pauses only while the
// driver's answers to refused methods are far behind (written as fast as the peer reads
// them), never for a method in progress. The ping thread pings once per interval
// while connected, and it also watches the silence: a connection that receives nothing
// (no message, no pong, no other control frame) for the silence limit is aborted.
// Beast's own idle timer cannot do this: without its keep-alive pings it counts from the
// start of a read and is not re-armed by control frames, so a peer that only answers
// pings would be cut off one silence limit after the last message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "DURedEzo_FrameBatchStream.h"
#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_ServerCommResolver.h"

namespace DURedEzo_RazirOvEVud {

class VantrelServerCommDriver::WsSession : public std::enable_shared_from_this<WsSession>
{
public:
    using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using WsStream = boost::beast::websocket::stream<FrameBatchStream<TlsStream>>;

    // The TLS context and the stream of one connection, built anew by every connect.
    struct Connection {
        explicit Connection(boost::asio::io_context& r_ioc);
        // The write turn: taken by a writer (bounded wait), given back by the completion.
        bool TakeWriteTurn(std::chrono::milliseconds v_limit);
        void ReleaseWriteTurn();
        TlsStream& Tls() { return mv_ws.next_layer().next_layer(); }
        // True once the connection has ended or its close has begun: nothing more arrives
        // on it, so an acknowledgement awaited on it will not come. Thread: any.
        bool HasEnded() const { return mv_ended.load(); }

        boost::asio::ssl::context mv_ctx;  // must outlive mv_ws
        WsStream mv_ws;
        std::mutex mv_write_mutex;         // guards mv_write_busy
        std::condition_variable mv_write_cv;
        bool mv_write_busy = false;        // a write or ping of this connection is in flight
        // Monotonic time of the last frame received (message or control frame); written on
        // the I/O thread, read by the ping thread.
        std::atomic<int64_t> mv_last_rx_ms{0};
        bool mv_silence_closed = false;    // ping thread only: the abort was started
        // I/O thread only: the WebSocket close of this connection was started. The library
        // allows one close in flight; every later request of this connection is a no-op.
        bool mv_close_started = false;
        // I/O thread only: reading waits until the refusal answers have caught up
        // (ResumeRead). The guard keeps the I/O loop running meanwhile, as a pending read
        // otherwise does.
        bool mv_read_paused = false;
        std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> mv_pause_work;
        // I/O thread only: bytes of the current message dropped so far because it is larger
        // than MAX_RECEIVED_MESSAGE_BYTES (0: the message is being gathered), and whether
        // it began as a direct method.
        std::size_t mv_dropped_bytes = 0;
        bool mv_dropping_method = false;
        // Set once by WsSession::MarkEnded (any thread); never cleared.
        std::atomic<bool> mv_ended{false};
    };

    // What became of a write: the connection it was written on (null when there was none)
    // and, for a failed one, whether the failure closed that connection (false when it had
    // ended already or a newer connection had taken its place: nothing was closed).
    struct WriteOutcome {
        std::shared_ptr<Connection> mp_conn;
        bool mv_closed = false;
        // The line of a failed write: "Once close ..." only when it closed its connection,
        // otherwise what happened instead.
        void LogFailure() const;
    };

    // The read buffer's capacity now (after the last message) and at its largest; a test's
    // view of the memory the read loop holds.
    struct ReadBufferStats {
        std::size_t mv_capacity = 0;
        std::size_t mv_peak = 0;
    };

    // p_driver and r_ioc are borrowed: the driver owns the session and its I/O loop, and
    // outlives both. The loop outlives the session: its handlers hold the session, and
    // whatever of them is left when the driver ends goes with the loop. Starts the ping thread.
    WsSession(VantrelServerCommDriver* p_driver, boost::asio::io_context& r_ioc, const ServerCommTimings& cr_timings);
    ~WsSession();
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    /// Starts the connect chain. Thread: the driver's thread, before RunIo.
    void connect(const std::string& cr_host, const std::string& cr_port, const std::string& cr_path,
                 const std::string& cr_key, const std::string& cr_unique_key, const std::string& cr_ca_file);
    /// Runs the I/O loop until it has no work left (or is stopped), then resets it; runs
    /// nothing once the driver's stop is requested. Thread: the driver's thread.
    void RunIo();

    /// Writes one binary message. Thread: any but the I/O thread. Blocks: at most the
    /// write time-out (twice, when another write holds the turn). WriteNG: the connection
    /// it was written on is then closed (never a newer one). p_outcome, when given,
    /// receives the connection that the message was written on (null when there was none):
    /// an answer to the message can only come on that connection; and whether a failure
    /// closed it.
    WriteResult do_write(const uint8_t* cp_data, size_t v_size, WriteOutcome* p_outcome = nullptr);
    /// Writes several binary messages one after the other with one hand-over to the I/O
    /// thread (a burst of small answers costs one wake-up, not one per answer). Thread and
    /// bound as do_write, for the whole batch. WriteNG: as do_write, and some of the
    /// messages may have gone out.
    WriteResult do_write_batch(std::vector<std::vector<uint8_t>> v_messages, WriteOutcome* p_outcome = nullptr);
    /// Sends one ping with the payload "ping".
    WriteResult do_ping();
    /// Starts the WebSocket close (code 1000) of the current connection. Thread: any.
    void do_close();
    /// Starts the close of this connection only: nothing happens when it has ended
    /// already or a newer connection has taken its place. True when this call started
    /// the close. Thread: any.
    bool CloseConnection(const std::shared_ptr<Connection>& cr_conn);
    /// Closes the TCP socket of the current connection at once: a running read, write or
    /// connect step ends. Thread: any.
    void abort();
    /// Closes the TCP socket of this connection only (nothing when it is null). Thread: any.
    void AbortConnection(const std::shared_ptr<Connection>& cr_conn);
    /// Starts the next read of a connection whose reading waits (the driver asked for the
    /// pause with its last message). Thread: any.
    void ResumeRead();
    /// Stops the I/O loop once the steps queued before it have run (StopThread). Thread: any.
    void StopIo();
    /// Ends the ping thread, closes the connection and completes (bounded) what is left in
    /// the I/O loop; a handler still there afterwards only lets go when it runs or when the
    /// loop goes. Thread: the driver's own, as its last step (it is the thread that ran the
    /// loop), with no loop running.
    void Shutdown();

    EConnState GetState() const { return state_.load(); }
    ReadBufferStats GetReadBufferStats() const { return {mv_read_capacity.load(), mv_read_peak.load()}; }

private:
    using Completion = std::function<void(boost::beast::error_code)>;
    using StreamOp = std::function<void(const std::shared_ptr<Connection>&, Completion)>;

    std::shared_ptr<Connection> CurrentConnection();
    bool IsCurrent(const std::shared_ptr<Connection>& cr_conn);
    // Runs the operation on the I/O thread and waits for it (bounded). p_outcome receives
    // the connection, and mv_closed when the wait ran out and the connection was aborted.
    WriteResult RunOnIo(const char* cp_what, const StreamOp& cr_op, WriteOutcome* p_outcome = nullptr);
    void SetDisconnected();
    // Marks the connection as ended and, the first time, wakes the driver's file sender
    // if it waits for an acknowledgement. Thread: any; no lock of the session held.
    void MarkEnded(const std::shared_ptr<Connection>& cr_conn);
    // Marks the connection as ended and posts its WebSocket close to the I/O thread.
    void StartClose(const std::shared_ptr<Connection>& cr_conn);
    // I/O thread: closes the connection's TCP socket (a paused one ends here, as it has no
    // pending read that would end it).
    void CloseSocket(const std::shared_ptr<Connection>& cr_conn);
    bool ConfigureTls(Connection& r_conn, const std::string& cr_host, const std::string& cr_ca_file);
    static int VerifyCallback(bool v_preverified, boost::asio::ssl::verify_context& r_ctx);

    void on_resolve(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec,
                    boost::asio::ip::tcp::resolver::results_type v_results);
    void on_connect(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec,
                    boost::asio::ip::tcp::endpoint v_endpoint);
    void on_ssl_handshake(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec);
    void on_handshake(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec);
    void start_read(const std::shared_ptr<Connection>& cr_conn);
    void PauseRead(const std::shared_ptr<Connection>& cr_conn);
    void on_read(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec, std::size_t v_bytes);
    // A piece of a message has been read into buffer_: drops what is over the size limit;
    // true when the message is complete.
    bool TakePiece(Connection& r_conn);
    // A whole message is in buffer_: hands it on (or drops it). False when reading must
    // wait until the driver resumes it.
    bool HandOnMessage(const std::shared_ptr<Connection>& cr_conn);
    // Empties buffer_ and releases its memory beyond WS_READ_BUFFER_KEEP_BYTES.
    void ReleaseReadBuffer();
    void on_close(std::shared_ptr<Connection> p_conn, boost::beast::error_code v_ec);
    // Ends the current connection: state 0, socket closed, the I/O loop stopped.
    void EndConnection(const std::shared_ptr<Connection>& cr_conn);
    void StepFailed(const std::shared_ptr<Connection>& cr_conn, boost::beast::error_code v_ec, const char* cp_step);

    void start_ping_loop();
    void PingLoop();
    // Ping thread: aborts a connected connection silent for the silence limit. Returns the
    // steady-clock time at which the silence limit of the current connection is reached
    // (time_point::max() when there is nothing to watch).
    std::chrono::steady_clock::time_point CheckSilence();

    std::atomic<EConnState> state_{ConnDisconnected};
    std::atomic<bool> shutdown_{false};        // set by Shutdown: handlers only release
    VantrelServerCommDriver* const driver_;    // borrowed: the owner
    boost::asio::io_context& ioc_;             // borrowed: the driver's I/O loop
    const ServerCommTimings mv_timings;
    ThreadResolver resolver_;                  // lookups on threads with a signal stack

    std::mutex ws_mutex_;                      // guards ws_ (the pointer)
    std::shared_ptr<Connection> ws_;           // the current connection

    std::mutex ping_mutex_;                    // guards ping_stop_
    std::condition_variable ping_cv_;
    bool ping_stop_ = false;
    std::thread ping_thread_;

    // I/O thread only: one message, or a piece of one. Never more than a handled message
    // and one piece: a larger message is dropped as it comes (TakePiece).
    boost::beast::flat_buffer buffer_{Limits::MAX_RECEIVED_MESSAGE_BYTES + Limits::WS_READ_PIECE_BYTES};
    std::atomic<std::size_t> mv_read_capacity{0};  // buffer_'s capacity, written on the I/O thread
    std::atomic<std::size_t> mv_read_peak{0};
    std::string host_;                         // I/O thread only (set before the chain starts)
    std::string path_;
    std::string key_;
    std::string unique_key_;
};

} // namespace DURedEzo_RazirOvEVud
