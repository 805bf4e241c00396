// DURedEzo_ServerCommDriverSession.cpp
// The session, its connections and the connect chain: resolve, connect, TLS handshake with
// verification, WebSocket upgrade. The read loop and the close are in
// DURedEzo_ServerCommDriverSessionRead.cpp, writes, pings and the silence watch in
// DURedEzo_ServerCommDriverSessionWrite.cpp (each of Beast's stream operations is a large
// template; apart, the three compile side by side).
#include "DURedEzo_ServerCommDriverSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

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
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;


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

VantrelServerCommDriver::WsSession::WsSession(VantrelServerCommDriver* p_driver, asio::io_context& r_ioc,
                                              const ServerCommTimings& cr_timings)
    : driver_(p_driver), ioc_(r_ioc), mv_timings(cr_timings), resolver_(ioc_)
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

void VantrelServerCommDriver::WsSession::MarkEnded(const std::shared_ptr<Connection>& cr_conn)
{
    if (cr_conn && !cr_conn->mv_ended.exchange(true)) {
        driver_->OnConnectionEnded();
    }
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
        std::shared_ptr<Connection> p_previous;
        if (!ConfigureTls(*p_conn, cr_host, cr_ca_file)) {
            {
                std::lock_guard<std::mutex> v_lock(ws_mutex_);
                p_previous = std::exchange(ws_, p_conn);
            }
            MarkEnded(p_previous);
            driver_->setConnStateChanged(ConnDisconnected);
            state_ = ConnDisconnected;
            DUREDEZO_LOG(LOG_LV_DEBUG, "status: disconnected");
            driver_->fail("SNI could not be set", "SNI");
            return;
        }
        {
            std::lock_guard<std::mutex> v_lock(ws_mutex_);
            p_previous = std::exchange(ws_, p_conn);
        }
        MarkEnded(p_previous);  // as a rule ended already; once replaced nothing comes on it
        host_ = cr_host;
        path_ = cr_path;
        key_ = cr_key;
        unique_key_ = cr_unique_key;
        resolver_.Resolve(cr_host, cr_port, beast::bind_front_handler(&WsSession::on_resolve, shared_from_this(), p_conn));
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

    SSL* p_ssl = r_conn.Tls().native_handle();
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
    r_conn.Tls().set_verify_mode(asio::ssl::verify_peer);
    r_conn.Tls().set_verify_callback(&WsSession::VerifyCallback);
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
    MarkEnded(cr_conn);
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
        p_conn->Tls().async_handshake(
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
        // From now on the library's handshake limit bounds the closing handshake only: a
        // peer that has stopped reading never answers our close frame, and the connection
        // is aborted after close_limit instead of holding this thread for the upgrade's
        // limit.
        auto v_timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
        v_timeout.handshake_timeout = mv_timings.close_limit;
        v_timeout.idle_timeout = websocket::stream_base::none();
        v_timeout.keep_alive_pings = false;
        p_conn->mv_ws.set_option(v_timeout);
        state_ = ConnConnected;
        driver_->setConnStateChanged(ConnConnected);
        DUREDEZO_LOG(LOG_LV_DEBUG, "status: connected");
        p_conn->mv_ws.binary(true);
        ReleaseReadBuffer(); // a message cut off with the previous connection is not part of this one
        start_read(p_conn);
        driver_->StartPostConnectSteps();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        do_close();
    }
}

} // namespace DURedEzo_RazirOvEVud
