// bench_channel_support.h
// Shared by the channel benchmarks: a do-nothing owner of the control channel driver and a
// plain Boost.Beast TLS WebSocket sender (the yardstick: it writes a file message and reads
// its acknowledgement, nothing more).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "DURedEzo_ServerCommDriver.h"
#include "support/TestCerts.h"

namespace benchsupport {

using namespace DURedEzo_RazirOvEVud;

class BenchOwner : public IServerCommOwner, public IWebSocketInfoRenewal, public IMethodRequestHandler
{
public:
    void UpdateHeartbeat() override {}
    void UpdateDynamicStatus(const StatusItemList&) override {}
    FixedString GetCameraMacAddress() override { return FixedString("AC:CC:8E:00:00:01"); }
    FixedString GetApplicationDirectory() override { return FixedString(mv_app_dir.c_str()); }
    RestartResultRecord GetRestartResult() override { return RestartResultRecord(); }
    void ClearRestartResult() override {}
    FixedString GetSoftwareVersion() override { return FixedString("bench"); }
    bool IsSettingRequested() override { return false; }
    bool VantrelServerCommDriverExists() override { return !mp_driver.expired(); }
    std::shared_ptr<VantrelServerCommDriver> GetVantrelServerCommDriver() override { return mp_driver.lock(); }
    void RenewWebSocketInfo(VantrelServerCommDriver&) override {}
    void requestHandler(const FixedString&, const FixedString&, const FixedString&, const FixedString&,
                        const FixedString&, const std::shared_ptr<const JSONValue_Object>&) override
    {
    }
    std::string mv_app_dir;
    std::weak_ptr<VantrelServerCommDriver> mp_driver; // set by benchmarks whose file sender needs it
};

// The plain sender: Beast's synchronous TLS WebSocket client with its defaults (masked
// client frames of 4 KB, as the channel sends them), same peer, same bytes.
class PlainSender
{
public:
    PlainSender(const std::string& cr_ca_file, const std::string& cr_host) : mv_ctx(boost::asio::ssl::context::tls_client), mv_ws(mv_ioc, mv_ctx)
    {
        namespace beast = boost::beast;
        mv_ctx.load_verify_file(cr_ca_file);
        SSL_CTX_set_max_proto_version(mv_ctx.native_handle(), TLS1_2_VERSION);
        boost::asio::ip::tcp::resolver v_resolver(mv_ioc);
        beast::get_lowest_layer(mv_ws).connect(v_resolver.resolve(cr_host, "443"));
        // As the driver does: a small acknowledgement must not wait for Nagle's delay.
        beast::get_lowest_layer(mv_ws).socket().set_option(boost::asio::ip::tcp::no_delay(true));
        SSL_set_max_proto_version(mv_ws.next_layer().native_handle(), TLS1_2_VERSION);
        mv_ws.next_layer().set_verify_mode(boost::asio::ssl::verify_peer);
        mv_ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
        mv_ws.handshake(cr_host + ":443", "/ws");
        mv_ws.binary(true);
    }
    // Writes one message and reads the acknowledgement.
    bool SendAcknowledged(const std::vector<uint8_t>& cr_message)
    {
        mv_ws.write(boost::asio::buffer(cr_message));
        boost::beast::flat_buffer v_buffer;
        mv_ws.read(v_buffer);
        return v_buffer.size() == 12;
    }

private:
    boost::asio::io_context mv_ioc;
    boost::asio::ssl::context mv_ctx;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> mv_ws;
};

// Certificates for cr_host in the directory, and the owner's application directory with
// the CA file that the driver verifies against. False when openssl failed.
inline bool PrepareCertificates(const testsupport::TempDir& cr_dir, const std::string& cr_host,
                                testsupport::TestCerts& r_certs, BenchOwner& r_owner)
{
    if (!testsupport::MakeTestCerts(cr_dir, {std::string("IP:") + cr_host}, r_certs)) {
        return false;
    }
    r_owner.mv_app_dir = cr_dir.File("app");
    std::filesystem::create_directories(cr_dir.File("app/data"));
    std::filesystem::copy_file(r_certs.mv_ca_cert, cr_dir.File("app/data/cacert.pem"));
    return true;
}

// A control channel driver to cr_host:443 "/ws", started and given (bounded) time to connect.
inline std::shared_ptr<VantrelServerCommDriver> StartChannel(BenchOwner& r_owner, const std::string& cr_host)
{
    auto p_driver = VantrelServerCommDriver::Create(ServerCommSeams{&r_owner, &r_owner, &r_owner},
                                                              FixedString((cr_host + "/ws").c_str()),
                                                              FixedString("bench-key"), FixedString("bench"));
    r_owner.mp_driver = p_driver;
    p_driver->StartThread(true);
    for (int v_i = 0; v_i < 500 && p_driver->GetSessionState() != VantrelServerCommDriver::ConnConnected; ++v_i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return p_driver;
}

} // namespace benchsupport
