// DURedEzo_Telk_CamDriverHttp.cpp
// The listener's acceptor and sessions (listener thread only).
#include "DURedEzo_Telk_CamDriverHttp.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "DURedEzo_IntervalLogThrottle.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
using asio::ip::tcp;

// 17 + 19 + 2 + 7 bytes: the Content-Length states the body's real length.
const char CamListenerReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n200 OK\n";
// Receives event notifications over plain HTTP: each accepted connection carries one request, gets
// the same fixed reply and is closed. HttpServer keeps at most one accept pending, and admit
// either refuses a connection under the session caps or starts an HttpSession. A session reads
// until NotifyRequestFrame finds the request whole or the peer ends its side, passes the bytes to
// the owner and writes the reply, with one timer guarding each phase. Sessions are kept alive by
// their pending reads and writes. SessionSlots, shared by server and sessions, holds the counts
// and lets an ending session wake a paused acceptor.
static_assert(sizeof(CamListenerReply) - 1 == CAM_LISTENER_REPLY_LENGTH, "the reply is 45 bytes");

namespace {

// Connections wait in this queue while all session slots are taken. The kernel may apply a lower
// limit of its own.
constexpr int LISTEN_BACKLOG = 4096;
// Counts the header as well as the body: 200 bytes are not handed on, 201 are. The peer gets the
// same reply either way.
constexpr std::size_t SMALL_REQUEST_BYTES = 200; // requests up to this size are not handed on

// cp_prefix must be in lower case, because only the text is folded. A text that ends before the
// prefix does not match.
bool StartsWithNoCase(const std::string& cr_text, std::size_t v_pos, const char* cp_prefix)
{
    for (std::size_t v_i = 0; cp_prefix[v_i] != '\0'; ++v_i) {
        if (v_pos + v_i >= cr_text.size() ||
            std::tolower(static_cast<unsigned char>(cr_text[v_pos + v_i])) != cp_prefix[v_i]) {
            return false;
        }
    }
    return true;
}

// One refusal line, at level 3 when the throttle shows it (with the count it held back
// since the last shown one), at trace level otherwise.
__attribute__((format(printf, 6, 0))) void LogThrottled(PeerLogThrottle& r_throttle, const std::string& cr_key, const std::string& cr_peer,
                  const char* cp_lead, const char* cp_unshown, const char* cp_format, va_list v_args)
{
    std::size_t v_unshown = 0;
    const bool v_shown = r_throttle.Admit(cr_key, PeerLogThrottle::Clock::now(), v_unshown);
    char v_what[160];
    // Formatted even when the throttle holds the line back, because the trace line carries the
    // same text. Anything beyond 159 characters is cut off.
    std::vsnprintf(v_what, sizeof(v_what), cp_format, v_args);
    const std::string v_more = v_shown ? UnshownEventsText(v_unshown, cp_unshown) : std::string();
    DUREDEZO_LOG(v_shown ? LOG_LV_WARNG : LOG_LV_TRACE, "[ONVIF Event Receive] Connection from %s%s: %s.%s",
                 cr_peer.c_str(), cp_lead, v_what, v_more.c_str());
}

} // namespace

// ---- request framing ----

bool NotifyRequestFrame::ParseContentLength(const std::string& cr_header_block, std::size_t& r_length)
{
    // Goes line by line, so the name matches only at the start of a line. The first Content-Length
    // line decides: if its value is malformed, the result is false and later lines are not tried.
    std::size_t v_line = 0;
    while (v_line < cr_header_block.size()) {
        std::size_t v_end = cr_header_block.find("\r\n", v_line);
        if (v_end == std::string::npos) {
            v_end = cr_header_block.size();
        }
        if (StartsWithNoCase(cr_header_block, v_line, "content-length:")) {
            // 15 is the length of "content-length:".
            std::size_t v_pos = v_line + 15;
            while (v_pos < v_end && (cr_header_block[v_pos] == ' ' || cr_header_block[v_pos] == '\t')) {
                ++v_pos;
            }
            std::size_t v_value = 0;
            std::size_t v_digits = 0;
            for (; v_pos < v_end && std::isdigit(static_cast<unsigned char>(cr_header_block[v_pos])); ++v_pos) {
                // Up to this bound, v_value * 10 + 9 still fits in size_t, so the step below
                // cannot wrap.
                if (v_value > (SIZE_MAX - 9) / 10) {
                    return false; // too large to be a length we would accept anyway
                }
                v_value = v_value * 10 + static_cast<std::size_t>(cr_header_block[v_pos] - '0');
                ++v_digits;
            }
            while (v_pos < v_end && (cr_header_block[v_pos] == ' ' || cr_header_block[v_pos] == '\t')) {
                ++v_pos;
            }
            // Rejects an empty value and anything left after the digits, such as "12abc" or "1 2".
            // Blanks around the number are allowed.
            if (v_digits == 0 || v_pos != v_end) {
                return false;
            }
            r_length = v_value;
            return true;
        }
        // After a last line without "\r\n" this lands beyond the end of the block, which ends the
        // loop.
        v_line = v_end + 2;
    }
    return false;
}

// Expects all bytes received so far, in a buffer that only grows between calls, because mv_scanned
// is an offset into it. The header is parsed once; later calls only compare sizes.
bool NotifyRequestFrame::IsComplete(const std::string& cr_bytes)
{
    if (!mv_header_done) {
        // Search only the new bytes (and the three before them, for a split "\r\n\r\n").
        const std::size_t v_from = mv_scanned > 3 ? mv_scanned - 3 : 0;
        const std::size_t v_end = cr_bytes.find("\r\n\r\n", v_from);
        mv_scanned = cr_bytes.size();
        if (v_end == std::string::npos) {
            return false;
        }
        mv_header_done = true;
        std::size_t v_length = 0;
        // The two extra bytes keep the "\r\n" of the last header line in the block.
        if (ParseContentLength(cr_bytes.substr(0, v_end + 2), v_length)) {
            // Header, blank line and body together: with the header ending at offset 120 and a
            // length of 300, the request is whole at 120 + 4 + 300 = 424 bytes.
            mv_expected = v_end + 4 + v_length;
        }
    }
    // Zero means that no usable length was found. Such a request ends only when the peer closes
    // its side, or is cut off by the deadline or the size limit.
    return mv_expected != 0 && cr_bytes.size() >= mv_expected;
}

// ---- server ----

HttpServer::HttpServer(asio::io_context& r_io, uint16_t v_port, TelkCamDriver::CgiThread& r_owner)
    : mv_acceptor(r_io), mv_socket(r_io), mr_owner(r_owner), mp_slots(std::make_shared<SessionSlots>())
{
    const tcp::endpoint v_endpoint(tcp::v4(), v_port);
    // These calls use the throwing overloads, so a port that cannot be bound makes the constructor
    // fail instead of leaving a server that does not listen.
    mv_acceptor.open(v_endpoint.protocol());
    // Has to come before bind. It lets the port be bound again while old connections on it are
    // still in TIME_WAIT.
    mv_acceptor.set_option(asio::socket_base::reuse_address(true));
    mv_acceptor.bind(v_endpoint);
    mv_acceptor.listen(LISTEN_BACKLOG);
    mp_slots->mp_server = this;
    do_accept();
}

HttpServer::~HttpServer()
{
    // Sessions share mp_slots and may outlive the server. The null pointer keeps their destructors
    // from calling into a destroyed object.
    mp_slots->mp_server = nullptr;
    boost::system::error_code v_ignored;
    mv_acceptor.close(v_ignored);
    mv_socket.close(v_ignored);
}

void HttpServer::OnSessionEnded()
{
    // Resumes only an acceptor that on_accept has paused; otherwise an accept is already pending,
    // and a second one would use the same mv_socket. The ending session has already lowered
    // mv_active, so with a maximum of 8 the count reads 7 here.
    if (mp_slots->mv_accept_waiting && mp_slots->mv_active < mr_owner.GetConfig().max_sessions &&
        !mr_owner.IsStopAccept()) {
        mp_slots->mv_accept_waiting = false;
        do_accept();
    }
}

void HttpServer::do_accept()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "HttpServer::do_accept()");
    try {
        mv_acceptor.async_accept(mv_socket, [this](const boost::system::error_code& cr_error) { on_accept(cr_error); });
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to async_accept.(%s)", cr_e.what());
        throw;
    }
}

void HttpServer::on_accept(const boost::system::error_code& cr_error)
{
    if (cr_error == asio::error::operation_aborted) {
        return; // the acceptor was closed: the pass is ending
    }
    // Any other error costs only this one accept: it is logged, and accepting goes on below.
    if (cr_error) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to async_accept.(%d:%s)", cr_error.value(), cr_error.message().c_str());
    } else {
        admit(std::move(mv_socket));
        // The old socket now belongs to admit, so the next accept gets a new one.
        mv_socket = tcp::socket(mv_acceptor.get_executor());
    }
    // Checked after admit, so a connection accepted just before the stop is still served.
    if (mr_owner.IsStopAccept()) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "Stop to accept new request.");
        return;
    }
    // A session counts itself in its constructor, so the connection admitted above is already
    // included.
    if (mp_slots->mv_active >= mr_owner.GetConfig().max_sessions) {
        // Every slot is taken: further connections wait in the backlog until one ends.
        DUREDEZO_LOG(LOG_LV_TRACE, "HttpServer: %zu sessions at once; accepting waits.", mp_slots->mv_active);
        mp_slots->mv_accept_waiting = true;
        return;
    }
    do_accept();
}

// The camera's address is parsed anew for each connection. If the text is no IPv4 address, no peer
// counts as the camera. The is_v4 test must come before to_v4, which throws for other addresses.
bool HttpServer::isCameraAddress(const asio::ip::address& cr_address) const
{
    boost::system::error_code v_error;
    const asio::ip::address_v4 v_camera = asio::ip::make_address_v4(mr_owner.GetCameraAddress(), v_error);
    return !v_error && cr_address.is_v4() && cr_address.to_v4() == v_camera;
}

void HttpServer::admit(tcp::socket v_socket)
{
    boost::system::error_code v_error;
    // The peer may already be gone, hence the overload that reports an error. Such connections all
    // count under the one name "unknown peer" and never as the camera.
    const tcp::endpoint v_endpoint = v_socket.remote_endpoint(v_error);
    const std::string v_peer = v_error ? std::string("unknown peer") : v_endpoint.address().to_string();
    const bool v_from_camera = !v_error && isCameraAddress(v_endpoint.address());
    if (!v_from_camera) {
        const CamListenerConfig& cr_config = mr_owner.GetConfig();
        // The comparison avoids an unsigned wrap. With 32 sessions and 4 reserved, the other
        // addresses share 28; when the reserve is not below the maximum, they get none.
        const std::size_t v_others_cap = cr_config.max_sessions > cr_config.camera_reserved_sessions
                                             ? cr_config.max_sessions - cr_config.camera_reserved_sessions
                                             : 0;
        // find instead of operator[], so a refused address leaves no empty entry in the map.
        const auto v_it = mp_slots->mv_per_peer.find(v_peer);
        const std::size_t v_held = v_it == mp_slots->mv_per_peer.end() ? 0 : v_it->second;
        const bool v_peer_full = v_held >= cr_config.max_sessions_per_peer;
        // Both tests use >= because this connection would be one more. The camera skips these caps
        // and is bound only by max_sessions.
        if (v_peer_full || mp_slots->mv_others >= v_others_cap) {
            if (v_peer_full) {
                log_capped(v_peer, "the address holds %zu sessions, the most one address may hold", v_held);
            } else {
                log_capped(v_peer,
                           "the addresses other than the camera's hold %zu sessions, the most they may hold together",
                           mp_slots->mv_others);
            }
            boost::system::error_code v_ignored;
            v_socket.shutdown(tcp::socket::shutdown_both, v_ignored);
            v_socket.close(v_ignored);
            return;
        }
    }
    // The session takes its slot in its constructor. After this statement only the pending read's
    // handler keeps it alive.
    std::make_shared<HttpSession>(std::move(v_socket), v_peer, v_from_camera, mr_owner, mp_slots)->do_read();
}

void HttpServer::log_capped(const std::string& cr_peer, const char* cp_format, ...)
{
    va_list v_args;
    va_start(v_args, cp_format);
    // Cap refusals share one throttle key whatever the peer, unlike log_refusal, which uses the
    // peer's address.
    LogThrottled(mr_owner.GetCapLog(), std::string("session caps"), cr_peer, " refused", "refused so", cp_format, v_args);
    va_end(v_args);
}

// ---- session ----

HttpSession::HttpSession(tcp::socket v_socket, std::string v_peer, bool v_from_camera,
                         TelkCamDriver::CgiThread& r_owner, std::shared_ptr<SessionSlots> p_slots)
    : mv_socket(std::move(v_socket)), mv_peer(std::move(v_peer)), mv_from_camera(v_from_camera), mv_buffer(),
      mv_timer(mv_socket.get_executor()), mr_owner(r_owner), mp_slots(std::move(p_slots))
{
    // Taken here and given back in the destructor, so the counts match the sessions that exist. A
    // camera session counts in mv_active only.
    ++mp_slots->mv_active;
    if (!mv_from_camera) {
        ++mp_slots->mv_others;
        ++mp_slots->mv_per_peer[mv_peer];
    }
}

HttpSession::~HttpSession()
{
    close();
    --mp_slots->mv_active;
    if (!mv_from_camera) {
        --mp_slots->mv_others;
        const auto v_it = mp_slots->mv_per_peer.find(mv_peer);
        // Erased at zero, so the map holds only addresses with open sessions and does not grow
        // with every address ever seen.
        if (v_it != mp_slots->mv_per_peer.end() && --v_it->second == 0) {
            mp_slots->mv_per_peer.erase(v_it);
        }
    }
    // Must come last: OnSessionEnded compares the counts, which have to show the freed slot by
    // then.
    if (mp_slots->mp_server != nullptr) {
        mp_slots->mp_server->OnSessionEnded();
    }
}

// Can run more than once for a session, for example from on_timer and again from the destructor,
// so errors are ignored. Closing aborts pending operations, whose handlers then release their
// references to the session.
void HttpSession::close()
{
    boost::system::error_code v_ignored;
    mv_timer.cancel(v_ignored);
    mv_socket.shutdown(tcp::socket::shutdown_both, v_ignored);
    mv_socket.close(v_ignored);
}

void HttpSession::do_read()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "HttpSession::do_read()");
    mv_received.clear();
    arm_timer(EPhase::FirstByte, mr_owner.GetConfig().idle_timeout_ms);
    read_request();
}

// The handler's p_self keeps the session alive until the read ends. If starting the read throws,
// nothing new holds the session, and it is destroyed once the caller's reference goes.
void HttpSession::read_request()
{
    try {
        mv_socket.async_read_some(asio::buffer(mv_buffer),
                                  [p_self = shared_from_this()](const boost::system::error_code& cr_error,
                                                                std::size_t v_bytes) { p_self->on_read(cr_error, v_bytes); });
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to async_read_some.(%s)", cr_e.what());
    }
}

void HttpSession::on_read(const boost::system::error_code& cr_error, std::size_t v_bytes)
{
    if (cr_error == asio::error::eof) {
        // The peer has ended its side: whatever came is the request.
        on_request_end();
        return;
    }
    if (cr_error) {
        // An aborted read follows from close, for instance after a timeout that is already logged,
        // so it gets no line of its own.
        if (cr_error != asio::error::operation_aborted) {
            DUREDEZO_LOG(LOG_LV_ERROR, "[ONVIF Event Receive] Failed to async_read_some.(%d:%s)", cr_error.value(),
                         cr_error.message().c_str());
        }
        close();
        return;
    }
    if (mv_phase == EPhase::FirstByte && v_bytes > 0) {
        // The deadline of the whole request starts now; later bytes do not move it.
        arm_timer(EPhase::Request, mr_owner.GetConfig().request_deadline_ms);
    }
    mv_received.append(mv_buffer.data(), v_bytes);
    DUREDEZO_LOG(LOG_LV_TRACE, "[ONVIF Event Receive] Read %d bytes. Read more data...", static_cast<int>(v_bytes));
    const std::size_t v_limit = mr_owner.GetConfig().max_request_bytes;
    const bool v_complete = mv_frame.IsComplete(mv_received);
    // Also tests the announced length, so an oversized request is refused once its header is in,
    // without waiting for the body. This comes before the v_complete branch, so a complete but
    // oversized request is not handed on either.
    if (mv_received.size() > v_limit || mv_frame.GetExpectedLength() > v_limit) {
        log_refusal("the request exceeds %lld bytes; the connection is dropped", static_cast<long long>(v_limit));
        close();
        return;
    }
    if (v_complete) {
        mv_received.resize(mv_frame.GetExpectedLength()); // bytes after the request are not part of it
        on_request_end();
        return;
    }
    // Goes on under the same timer, so a peer that sends slowly gains no time.
    read_request();
}

void HttpSession::on_request_end()
{
    const int v_total = static_cast<int>(mv_received.size());
    DUREDEZO_LOG(LOG_LV_DEBUG, "[ONVIF Event Receive] Read all Request Data(%d bytes)", v_total);
    if (mv_received.size() <= SMALL_REQUEST_BYTES) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[ONVIF Event Receive] Received data size is too small. (%d bytes)", v_total);
    } else {
        // Runs on the listener thread, so the reply goes out only after it returns, and other
        // sessions wait meanwhile.
        mr_owner.handleNotifyData(mv_received);
    }
    // The swap releases the request's memory before the reply is written; clear() could keep the
    // capacity.
    std::string().swap(mv_received);
    do_write();
}

void HttpSession::do_write()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "HttpSession::do_write()");
    try {
        arm_timer(EPhase::Reply, mr_owner.GetConfig().idle_timeout_ms); // a peer that does not read cannot hold the session
        // The reply has static storage, so the buffer stays valid until the asynchronous write
        // ends. The length leaves out the terminator.
        asio::async_write(mv_socket, asio::buffer(CamListenerReply, CAM_LISTENER_REPLY_LENGTH),
                          [p_self = shared_from_this()](const boost::system::error_code& cr_error, std::size_t) {
                              p_self->on_write(cr_error);
                          });
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to async_write.(%s)", cr_e.what());
    }
}

void HttpSession::on_write(const boost::system::error_code& cr_error)
{
    if (cr_error) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to async_write.(%d:%s)", cr_error.value(), cr_error.message().c_str());
    } else {
        DUREDEZO_LOG(LOG_LV_TRACE, "Success to async_write.");
    }
    close(); // one request per connection
}

void HttpSession::arm_timer(EPhase v_phase, int64_t v_limit_ms)
{
    // Phase and limit are stored with each arming, because on_timer uses them to choose and fill
    // its message.
    mv_phase = v_phase;
    mv_phase_limit_ms = v_limit_ms;
    // Setting a new expiry cancels the wait of the previous phase, whose handler then gets
    // operation_aborted.
    mv_timer.expires_after(std::chrono::milliseconds(v_limit_ms));
    // A weak reference: the timer alone does not keep the session alive.
    mv_timer.async_wait([p_weak = std::weak_ptr<HttpSession>(shared_from_this())](
                            const boost::system::error_code& cr_error) {
        if (std::shared_ptr<HttpSession> p_self = p_weak.lock()) {
            p_self->on_timer(cr_error);
        }
    });
}

void HttpSession::on_timer(const boost::system::error_code& cr_error)
{
    // A wait that had already expired when the timer was re-armed, say during a long
    // handleNotifyData, still arrives without an error. The expiry then lies in the future, which
    // shows that the call belongs to an earlier phase.
    if (cr_error == asio::error::operation_aborted || mv_timer.expiry() > asio::steady_timer::clock_type::now()) {
        return; // re-armed or cancelled
    }
    switch (mv_phase) {
    case EPhase::FirstByte:
        log_refusal("nothing received for %lld ms; the connection is closed", static_cast<long long>(mv_phase_limit_ms));
        break;
    case EPhase::Request:
        log_refusal("the request was not whole %lld ms after its first byte; the connection is closed",
                    static_cast<long long>(mv_phase_limit_ms));
        break;
    case EPhase::Reply:
        log_refusal("the reply was not taken within %lld ms; the connection is closed",
                    static_cast<long long>(mv_phase_limit_ms));
        break;
    }
    // Aborts the pending read or write; its handler then lets go of the session, which frees the
    // slot.
    close();
}

void HttpSession::log_refusal(const char* cp_format, ...)
{
    va_list v_args;
    va_start(v_args, cp_format);
    LogThrottled(mr_owner.GetRefusalLog(), mv_peer, mv_peer, "", "from this address", cp_format, v_args);
    va_end(v_args);
}

} // namespace DURedEzo_RazirOvEVud
