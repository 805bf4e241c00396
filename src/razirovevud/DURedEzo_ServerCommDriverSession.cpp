// DURedEzo_ServerCommDriverSession.cpp
#include "DURedEzo_ServerCommDriverSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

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

} // namespace

VantrelServerCommDriver::WsSession::Connection::Connection(asio::io_context& r_ioc)
    : mv_ctx(asio::ssl::context::tls_client), mv_ws(r_ioc, mv_ctx)
{
}

bool VantrelServerCommDriver::WsSession::Connection::TakeWriteTurn(std::chrono::milliseconds v_limit)
{
    std::unique_lock<std::mutex> v_lock(mv_write_mutex);
    if (!mv_write_cv.wait_for(v_lock, v_limit, [this] { return !mv_write_busy; })) {
        return false;
    }
    mv_write_busy = true;
    return true;
}

void VantrelServerCommDriver::WsSession::Connection::ReleaseWriteTurn()
{
    {
        std::lock_guard<std::mutex> v_lock(mv_write_mutex);
        mv_write_busy = false;
    }
    mv_write_cv.notify_one();
}

VantrelServerCommDriver::WsSession::WsSession(VantrelServerCommDriver* p_driver, const ServerCommTimings& cr_timings)
    : driver_(p_driver), mv_timings(cr_timings), resolver_(ioc_)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "WsSession created %p", static_cast<void*>(this));
    start_ping_loop();
}

VantrelServerCommDriver::WsSession::~WsSession()
{
    {
        std::lock_guard<std::mutex> v_lock(ping_mutex_);
        ping_stop_ = true;
    }
    ping_cv_.notify_all();
    if (ping_thread_.joinable() && ping_thread_.get_id() != std::this_thread::get_id()) {
        ping_thread_.join();
    } else if (ping_thread_.joinable()) {
        ping_thread_.detach();
    }
}

std::shared_ptr<VantrelServerCommDriver::WsSession::Connection> VantrelServerCommDriver::WsSession::CurrentConnection()
{
    std::lock_guard<std::mutex> v_lock(ws_mutex_);
    return ws_;
}

bool VantrelServerCommDriver::WsSession::IsCurrent(const std::shared_ptr<Connection>& cr_conn)
{
    std::lock_guard<std::mutex> v_lock(ws_mutex_);
    return ws_ == cr_conn;
}

void VantrelServerCommDriver::WsSession::SetDisconnected()
{
    state_ = ConnDisconnected;
    driver_->setConnStateChanged(ConnDisconnected);
    DUREDEZO_LOG(LOG_LV_DEBUG, "status: disconnected");
}

// ---- connect chain ------------------------------------------------------------------

void VantrelServerCommDriver::WsSession::connect(const std::string& cr_host, const std::string& cr_port,
                                                 const std::string& cr_path, const std::string& cr_key,
                                                 const std::string& cr_unique_key, const std::string& cr_ca_file)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] VantrelServerCommDriver::WsSession::connect(%s:%s, %s, %s)", cr_host.c_str(),
                 cr_port.c_str(), cr_path.c_str(), cr_unique_key.c_str());
    // The key itself never reaches the log: its first 4 characters only.
    DUREDEZO_LOG(LOG_LV_ALMAX, "    wskey: %.4s***", cr_key.c_str());
    state_ = ConnConnecting;
    DUREDEZO_LOG(LOG_LV_TRACE, "status: connecting");
    try {
        auto p_conn = std::make_shared<Connection>(ioc_);
        if (!ConfigureTls(*p_conn, cr_host, cr_ca_file)) {
            {
                std::lock_guard<std::mutex> v_lock(ws_mutex_);
                ws_ = p_conn;
            }
            driver_->setConnStateChanged(ConnDisconnected);
            state_ = ConnDisconnected;
            DUREDEZO_LOG(LOG_LV_DEBUG, "status: disconnected");
            driver_->fail("SNI could not be set", "SNI");
            return;
        }
        {
            std::lock_guard<std::mutex> v_lock(ws_mutex_);
            ws_ = p_conn;
        }
        host_ = cr_host;
        path_ = cr_path;
        key_ = cr_key;
        unique_key_ = cr_unique_key;
        resolver_.async_resolve(cr_host, cr_port,
                                beast::bind_front_handler(&WsSession::on_resolve, shared_from_this(), p_conn));
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[connect] An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

bool VantrelServerCommDriver::WsSession::ConfigureTls(Connection& r_conn, const std::string& cr_host,
                                                      const std::string& cr_ca_file)
{
    SSL_CTX* p_ctx = r_conn.mv_ctx.native_handle();
    SSL_CTX_set_min_proto_version(p_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(p_ctx, TLS1_2_VERSION);
    DUREDEZO_LOG(LOG_LV_TRACE, "Cert Path: \"%s\"", cr_ca_file.c_str());
    r_conn.mv_ctx.use_certificate_file(cr_ca_file, asio::ssl::context::pem);
    r_conn.mv_ctx.load_verify_file(cr_ca_file);

    SSL* p_ssl = r_conn.mv_ws.next_layer().native_handle();
    // The stream made its SSL object from the context already: limit that one too.
    SSL_set_min_proto_version(p_ssl, TLS1_2_VERSION);
    SSL_set_max_proto_version(p_ssl, TLS1_2_VERSION);
    // SSL_set_tlsext_host_name spelled out: the macro hides a C cast.
    if (SSL_ctrl(p_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(cr_host.c_str())) == 0) {
        return false;
    }
    // The host name (or address) is checked by the library as part of its verdict.
    beast::error_code v_ec;
    const asio::ip::address v_address = asio::ip::make_address(cr_host, v_ec);
    X509_VERIFY_PARAM* p_param = SSL_get0_param(p_ssl);
    X509_VERIFY_PARAM_set_hostflags(p_param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int v_set = v_ec ? X509_VERIFY_PARAM_set1_host(p_param, cr_host.c_str(), 0)
                           : X509_VERIFY_PARAM_set1_ip_asc(p_param, v_address.to_string().c_str());
    if (v_set != 1) {
        return false;
    }
    r_conn.mv_ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
    r_conn.mv_ws.next_layer().set_verify_callback(&WsSession::VerifyCallback);
    return true;
}

int VantrelServerCommDriver::WsSession::VerifyCallback(bool v_preverified, asio::ssl::verify_context& r_ctx)
{
    DUREDEZO_LOG(LOG_LV_TRACE, " Start Verify Callback");
    X509_STORE_CTX* p_store = r_ctx.native_handle();
    X509* p_cert = X509_STORE_CTX_get_current_cert(p_store);
    if (p_cert == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, "X509_STORE_CTX_get_current_cert failed");
        return 0;
    }
    char v_subject[256];
    X509_NAME_oneline(X509_get_subject_name(p_cert), v_subject, sizeof(v_subject));
    DUREDEZO_LOG(LOG_LV_DEBUG, " SSL Verify: '%s' (result: %s)", v_subject, v_preverified ? "Succeeded" : "Failed");
    int v_day = 0;
    int v_sec = 0;
    if (!ASN1_TIME_diff(&v_day, &v_sec, X509_get0_notBefore(p_cert), nullptr)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "ASN1_TIME_diff failed (not_before)");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " current - before : day=%d, sec=%d", v_day, v_sec);
    if (v_day < 0 || v_sec < 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, " current < before");
        DUREDEZO_LOG(LOG_LV_TRACE, " End Verify Callback(%s)", "false");
        return 0;
    }
    if (!ASN1_TIME_diff(&v_day, &v_sec, nullptr, X509_get0_notAfter(p_cert))) {
        DUREDEZO_LOG(LOG_LV_ERROR, "ASN1_TIME_diff failed (not_after)");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " after - current : day=%d, sec=%d", v_day, v_sec);
    if (v_day < 0 || v_sec < 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, " after < current");
        DUREDEZO_LOG(LOG_LV_TRACE, " End Verify Callback(%s)", "false");
        return 0;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, " End Verify Callback(%s)", v_preverified ? "true" : "false");
    return v_preverified ? 1 : 0;
}

void VantrelServerCommDriver::WsSession::StepFailed(const std::shared_ptr<Connection>& cr_conn, beast::error_code v_ec,
                                                    const char* cp_step)
{
    driver_->fail(v_ec.message().c_str(), cp_step);
    EndConnection(cr_conn);
}

void VantrelServerCommDriver::WsSession::EndConnection(const std::shared_ptr<Connection>& cr_conn)
{
    cr_conn->mv_pause_work.reset();
    if (!IsCurrent(cr_conn)) {
        return;
    }
    if (state_ != ConnDisconnected) {
        SetDisconnected();
    }
    beast::error_code v_ignored;
    beast::get_lowest_layer(cr_conn->mv_ws).socket().close(v_ignored);
    // Timers of the finished connection (its idle limit among them) must not keep the
    // loop running: the driver's reconnect loop takes over now.
    ioc_.stop();
}

void VantrelServerCommDriver::WsSession::on_resolve(std::shared_ptr<Connection> p_conn, beast::error_code v_ec,
                                                    tcp::resolver::results_type v_results)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] VantrelServerCommDriver::WsSession::on_resolve()");
    if (!IsCurrent(p_conn)) {
        return;
    }
    if (v_ec) {
        return StepFailed(p_conn, v_ec, "resolve");
    }
    try {
        beast::get_lowest_layer(p_conn->mv_ws).expires_after(mv_timings.tcp_step_timeout);
        DUREDEZO_LOG(LOG_LV_TRACE, "set timeout(10s)");
        beast::get_lowest_layer(p_conn->mv_ws)
            .async_connect(v_results, beast::bind_front_handler(&WsSession::on_connect, shared_from_this(), p_conn));
        DUREDEZO_LOG(LOG_LV_TRACE, "call async_connect()");
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[resolve] An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

void VantrelServerCommDriver::WsSession::on_connect(std::shared_ptr<Connection> p_conn, beast::error_code v_ec,
                                                    tcp::endpoint v_endpoint)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] VantrelServerCommDriver::WsSession::on_connect()");
    if (!IsCurrent(p_conn)) {
        return;
    }
    if (v_ec) {
        return StepFailed(p_conn, v_ec, "connect");
    }
    try {
        beast::get_lowest_layer(p_conn->mv_ws).expires_after(mv_timings.tcp_step_timeout);
        DUREDEZO_LOG(LOG_LV_TRACE, "set a timeout on the operation");
        // Reports and answers are small frames written back to back: without this, Nagle's
        // algorithm holds the second one until the peer's delayed acknowledgement.
        beast::error_code v_nodelay_ec;
        beast::get_lowest_layer(p_conn->mv_ws).socket().set_option(tcp::no_delay(true), v_nodelay_ec);
        host_ += ":" + std::to_string(v_endpoint.port());
        DUREDEZO_LOG(LOG_LV_TRACE, "host_ = %s", host_.c_str());
        p_conn->mv_ws.next_layer().async_handshake(
            asio::ssl::stream_base::client,
            beast::bind_front_handler(&WsSession::on_ssl_handshake, shared_from_this(), p_conn));
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[connect] An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

void VantrelServerCommDriver::WsSession::on_ssl_handshake(std::shared_ptr<Connection> p_conn, beast::error_code v_ec)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] VantrelServerCommDriver::WsSession::on_ssl_handshake()");
    if (!IsCurrent(p_conn)) {
        return;
    }
    if (v_ec) {
        return StepFailed(p_conn, v_ec, "ssl_handshake");
    }
    try {
        beast::get_lowest_layer(p_conn->mv_ws).expires_never();
        // Beast limits the upgrade and the close only. Its idle limit is not used: without
        // its own keep-alive pings it runs from the start of a read and ignores pongs, so it
        // would cut off a live peer that sends no messages. The ping thread watches the
        // silence instead (CheckSilence).
        auto v_timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
        v_timeout.handshake_timeout = mv_timings.ws_handshake_timeout;
        v_timeout.idle_timeout = websocket::stream_base::none();
        v_timeout.keep_alive_pings = false;
        p_conn->mv_ws.set_option(v_timeout);
        const std::string v_bearer = "Bearer " + key_;
        const std::string v_unique = unique_key_;
        p_conn->mv_ws.set_option(websocket::stream_base::decorator([v_bearer, v_unique](websocket::request_type& r_req) {
            r_req.set(beast::http::field::authorization, v_bearer);
            r_req.set("X-unique-key", v_unique);
        }));
        p_conn->mv_ws.read_message_max(WS_MAX_MESSAGE_BYTES);
        p_conn->mv_ws.async_handshake(host_, path_,
                                      beast::bind_front_handler(&WsSession::on_handshake, shared_from_this(), p_conn));
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[ssl_handshake] An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

void VantrelServerCommDriver::WsSession::on_handshake(std::shared_ptr<Connection> p_conn, beast::error_code v_ec)
{
    if (shutdown_) {
        return;  // the driver is going: nothing of it may be touched
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] VantrelServerCommDriver::WsSession::on_handshake()");
    if (!IsCurrent(p_conn)) {
        return;
    }
    if (v_ec) {
        return StepFailed(p_conn, v_ec, "handshake");
    }
    try {
        driver_->OnBeforeConnected();
        // Every control frame (pong, ping, close) counts as a sign of life, as messages do.
        Connection* p_raw = p_conn.get();  // the callback lives inside the connection
        p_conn->mv_ws.control_callback([p_raw](websocket::frame_type, beast::string_view) {
            p_raw->mv_last_rx_ms = MonotonicMilliSeconds();
        });
        p_conn->mv_last_rx_ms = MonotonicMilliSeconds();
        state_ = ConnConnected;
        driver_->setConnStateChanged(ConnConnected);
        DUREDEZO_LOG(LOG_LV_DEBUG, "status: connected");
        p_conn->mv_ws.binary(true);
        start_read(p_conn);
        driver_->StartPostConnectSteps();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

// ---- read loop ----------------------------------------------------------------------

void VantrelServerCommDriver::WsSession::start_read(const std::shared_ptr<Connection>& cr_conn)
{
    cr_conn->mv_ws.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this(), cr_conn));
    DUREDEZO_LOG(LOG_LV_DEBUG, "start async_read.");
}

void VantrelServerCommDriver::WsSession::on_read(std::shared_ptr<Connection> p_conn, beast::error_code v_ec,
                                                 std::size_t v_bytes)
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
        driver_->UpdateOwnerHeartbeat();
        driver_->TouchLastAccess();
        driver_->setConnStateChanged(ConnConnected);
        DUREDEZO_LOG(LOG_LV_TRACE, "buffer_.size()=%llu.", static_cast<unsigned long long>(buffer_.size()));
        DUREDEZO_LOG(LOG_LV_TRACE, "Received response size=%llu.", static_cast<unsigned long long>(v_bytes));
        if (v_bytes > 0) {
            const auto* cp_bytes = static_cast<const uint8_t*>(buffer_.data().data());
            std::vector<uint8_t> v_copy(cp_bytes, cp_bytes + buffer_.size());
            if (!driver_->OnMessageReceived(std::move(v_copy))) {
                buffer_.consume(buffer_.size());
                PauseRead(p_conn);
                return;
            }
        } else {
            DUREDEZO_LOG(LOG_LV_WARNG, "Received response size=0.");
        }
        buffer_.consume(buffer_.size());
        DUREDEZO_LOG(LOG_LV_TRACE, "buffer_.consume");
        start_read(p_conn);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        EndConnection(p_conn);
    }
}

void VantrelServerCommDriver::WsSession::PauseRead(const std::shared_ptr<Connection>& cr_conn)
{
    // No read is pending from now on: the peer's further messages wait in the socket, and
    // a peer that keeps sending is slowed down by TCP.
    cr_conn->mv_read_paused = true;
    cr_conn->mv_pause_work.emplace(ioc_.get_executor());
    DUREDEZO_LOG(LOG_LV_DEBUG, "async_read waits for a free message thread.");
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
    // A stop of the loop can arrive after the previous run had already ended (StopThread
    // racing the end of a connection); left set, it would end this run at once and leave
    // the new connection "connecting" for good. Only a stop of the driver itself counts.
    if (!driver_->IsStopRequested()) {
        ioc_.restart();
    }
    ioc_.run();
    ioc_.restart();
}

// ---- writes, pings, close -----------------------------------------------------------

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::RunOnIo(const char* cp_what, const StreamOp& cr_op)
{
    std::shared_ptr<Connection> p_conn = CurrentConnection();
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
        // A stalled socket: end the connection so that the write and the read give up.
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what, "timed out");
        abort();
        return WriteNG;
    }
    if (p_waiter->mv_ec) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VantrelServerCommDriver::WsSession::%s] write failed. (%s)", cp_what,
                     p_waiter->mv_ec.message().c_str());
        return WriteNG;
    }
    return WriteOK;
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::do_write(const uint8_t* cp_data, size_t v_size)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] VantrelServerCommDriver::WsSession::do_write()");
    driver_->UpdateOwnerHeartbeat();
    // The bytes are copied: a write that times out may still be in flight after we return.
    auto p_bytes = std::make_shared<std::vector<uint8_t>>(cp_data, cp_data + v_size);
    const WriteResult v_result = RunOnIo("do_write", [p_bytes](const std::shared_ptr<Connection>& cr_conn, Completion v_done) {
        cr_conn->mv_ws.binary(true);
        cr_conn->mv_ws.async_write(asio::buffer(*p_bytes),
                                   [p_bytes, v_done](beast::error_code v_ec, std::size_t) { v_done(v_ec); });
    });
    if (v_result != WriteOK) {
        do_close();
        return WriteNG;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VantrelServerCommDriver::WsSession::do_write] finish write. sent bytes=%llu / %llu",
                 static_cast<unsigned long long>(v_size), static_cast<unsigned long long>(v_size));
    driver_->TouchLastAccess();
    return WriteOK;
}

VantrelServerCommDriver::WriteResult VantrelServerCommDriver::WsSession::do_ping()
{
    return RunOnIo("do_ping", [](const std::shared_ptr<Connection>& cr_conn, Completion v_done) {
        cr_conn->mv_ws.async_ping(websocket::ping_data("ping"), [v_done](beast::error_code v_ec) { v_done(v_ec); });
    });
}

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
        auto p_self = shared_from_this();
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
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
    }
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
        beast::error_code v_ignored;
        p_self->resolver_.cancel();
        if (p_conn) {
            beast::get_lowest_layer(p_conn->mv_ws).socket().close(v_ignored);
            // A paused connection has no pending read whose failure would end it.
            if (p_conn->mv_read_paused && !p_self->shutdown_) {
                p_self->EndConnection(p_conn);
            }
        }
    });
}

void VantrelServerCommDriver::WsSession::StopIo()
{
    ioc_.stop();
}

void VantrelServerCommDriver::WsSession::Shutdown()
{
    shutdown_ = true;
    {
        std::lock_guard<std::mutex> v_lock(ping_mutex_);
        ping_stop_ = true;
    }
    ping_cv_.notify_all();
    if (ping_thread_.joinable() && ping_thread_.get_id() != std::this_thread::get_id()) {
        ping_thread_.join();
    }
    // No thread runs the loop any more: finish what is left so that no handler keeps the
    // session alive. Closing the socket makes every pending step end at once.
    std::shared_ptr<Connection> p_conn = CurrentConnection();
    ioc_.restart();
    if (p_conn) {
        beast::error_code v_ignored;
        beast::get_lowest_layer(p_conn->mv_ws).socket().close(v_ignored);
        p_conn->mv_pause_work.reset();  // no thread runs the loop now: safe to touch here
    }
    resolver_.cancel();
    ioc_.run_for(std::chrono::seconds(2));
    {
        std::lock_guard<std::mutex> v_lock(ws_mutex_);
        ws_.reset();
    }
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
