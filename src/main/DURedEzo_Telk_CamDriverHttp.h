// DURedEzo_Telk_CamDriverHttp.h
// The connections of the notification listener, on Boost.Asio: HttpServer (the acceptor
// of one listening pass) and HttpSession (one accepted connection: read one request,
// answer it, close). Everything here runs on the listener thread, inside the pass's
// io_context.
//
// Ownership: a session owns its socket and is held by std::shared_ptr by each of its
// pending reads and writes, so it lives until the last of them has completed (or until
// the io_context is destroyed). Session and server share a SessionSlots record; the
// server clears its pointer there when it is destroyed, so a session that ends later does
// not touch it.
//
// Admission: the server accepts while fewer than max_sessions sessions run. A connection
// of the camera's address is always served; one of any other address is closed at once
// when that address already holds max_sessions_per_peer sessions, or when the other
// addresses together hold all but camera_reserved_sessions of the sessions. So the other
// addresses never fill every session, accepting never pauses for them, and the camera's
// notification never waits behind them in the listen backlog.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "DURedEzo_Telk_CamDriverListener.h"

namespace DURedEzo_RazirOvEVud {

// The reply to every request read to its end: 45 bytes, body "200 OK\n".
extern const char CamListenerReply[];
constexpr std::size_t CAM_LISTENER_REPLY_LENGTH = 45;

// Where one request ends, from its bytes so far.
class NotifyRequestFrame
{
public:
    /// Looks at the bytes received so far; true once the request is complete (the header
    /// block and Content-Length bytes after it). Without a Content-Length the request ends
    /// only with the stream.
    bool IsComplete(const std::string& cr_bytes);
    /// The request's whole length when known (header block + Content-Length), else 0.
    std::size_t GetExpectedLength() const { return mv_expected; }

    /// The value of the first Content-Length field of a header block (names without
    /// regard to case); false when there is none or it is not a decimal number.
    static bool ParseContentLength(const std::string& cr_header_block, std::size_t& r_length);

private:
    std::size_t mv_scanned = 0;  // bytes already searched for the header block's end
    bool mv_header_done = false;
    std::size_t mv_expected = 0; // 0: until the end of stream
};

class HttpServer;

// The sessions of one pass: their numbers and the server that accepts (null once gone).
struct SessionSlots {
    std::size_t mv_active = 0;
    std::size_t mv_others = 0;                                // those of addresses other than the camera's
    std::unordered_map<std::string, std::size_t> mv_per_peer; // those of each such address (none at 0)
    bool mv_accept_waiting = false; // accepting paused because every slot is taken
    HttpServer* mp_server = nullptr;
};

class HttpServer
{
public:
    /// Opens, binds (address reuse on) and listens on 0.0.0.0:v_port (backlog 4096), then
    /// starts the first accept. Throws on a failure of those steps.
    HttpServer(boost::asio::io_context& r_io, uint16_t v_port, TelkCamDriver::CgiThread& r_owner);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// A session has ended: accept again when accepting was paused for a free slot.
    void OnSessionEnded();

private:
    void do_accept();
    void on_accept(const boost::system::error_code& cr_error);
    // Serves the accepted connection, or closes it at once when a session cap refuses it.
    void admit(boost::asio::ip::tcp::socket v_socket);
    bool isCameraAddress(const boost::asio::ip::address& cr_address) const;
    // Logs a connection closed for a session cap: level 3 once a minute for all addresses
    // together, level 6 otherwise.
    void log_capped(const std::string& cr_peer, const char* cp_format, ...) __attribute__((format(printf, 3, 4)));

    boost::asio::ip::tcp::acceptor mv_acceptor;
    boost::asio::ip::tcp::socket mv_socket;
    TelkCamDriver::CgiThread& mr_owner; // borrowed: outlives the pass
    std::shared_ptr<SessionSlots> mp_slots;
};

class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    /// Counts itself in p_slots: as a session of cr_peer unless it is the camera's.
    HttpSession(boost::asio::ip::tcp::socket v_socket, std::string v_peer, bool v_from_camera,
                TelkCamDriver::CgiThread& r_owner, std::shared_ptr<SessionSlots> p_slots);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    /// Starts reading the request.
    void do_read();

private:
    // What the session's one timer bounds.
    enum class EPhase {
        FirstByte, // accepted, nothing received yet: idle_timeout_ms
        Request,   // from the first byte to the whole request: request_deadline_ms, not
                   // renewed by further bytes
        Reply,     // the reply being written: idle_timeout_ms
    };

    void read_request();
    void on_read(const boost::system::error_code& cr_error, std::size_t v_bytes);
    void on_request_end();
    void do_write();
    void on_write(const boost::system::error_code& cr_error);
    void arm_timer(EPhase v_phase, int64_t v_limit_ms);
    void on_timer(const boost::system::error_code& cr_error);
    // Logs a refused or timed-out session: level 3 once per peer address and interval,
    // level 6 otherwise. The text says what happened, after "Connection from <address>: ".
    void log_refusal(const char* cp_format, ...) __attribute__((format(printf, 2, 3)));
    void close();

    boost::asio::ip::tcp::socket mv_socket;
    std::string mv_peer; // the peer's address, for the log and the count of its sessions
    const bool mv_from_camera;
    std::array<char, 1024> mv_buffer;
    std::string mv_received;
    NotifyRequestFrame mv_frame;
    EPhase mv_phase = EPhase::FirstByte;
    int64_t mv_phase_limit_ms = 0;
    boost::asio::steady_timer mv_timer;
    TelkCamDriver::CgiThread& mr_owner; // borrowed: outlives the pass
    std::shared_ptr<SessionSlots> mp_slots;
};

} // namespace DURedEzo_RazirOvEVud
