// test_servercomm_certs.cpp
// Server certificates that must not get an upgrade: expired, not yet valid, signed by
// another CA, made out for another host. The driver keeps retrying once a second.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/LogCapture.h"
#include "support/TestCerts.h"
#include "support/Wait.h"
#include "support/ServerCommFixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

namespace {

enum class ECertFault { Expired, NotYetValid, ForeignCa, WrongHost };

// Makes the server certificate of the case; the client trusts the CA "ca.pem".
bool MakeCaseCert(const testsupport::TempDir& cr_dir, const std::string& cr_host, ECertFault v_fault,
                  testsupport::TestCerts& r_server)
{
    testsupport::TestCerts v_trusted;
    if (!testsupport::MakeTestCerts(cr_dir, {"IP:" + cr_host}, v_trusted)) {
        return false;
    }
    switch (v_fault) {
    case ECertFault::Expired:
        return testsupport::MakeDatedServerCert(cr_dir, "", {"IP:" + cr_host}, "20200101000000Z", "20200201000000Z",
                                                "expired-", r_server);
    case ECertFault::NotYetValid:
        return testsupport::MakeDatedServerCert(cr_dir, "", {"IP:" + cr_host}, "20990101000000Z", "20991231000000Z",
                                                "future-", r_server);
    case ECertFault::ForeignCa:
        return testsupport::MakeTestCerts(cr_dir, {"IP:" + cr_host}, r_server, 30, "foreign-");
    case ECertFault::WrongHost:
        return testsupport::MakeDatedServerCert(cr_dir, "", {"IP:127.0.7.99", "DNS:other.example"}, "20200101000000Z",
                                                "20990101000000Z", "otherhost-", r_server);
    }
    return false;
}

} // namespace

TEST(ServerCommCertTest, RejectedCertificatesGetNoUpgradeAndTheDriverRetries)
{
    struct Case {
        ECertFault mv_fault;
        const char* cp_log;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {ECertFault::Expired, " after < current", "expired"},
        {ECertFault::NotYetValid, " current < before", "not yet valid"},
        {ECertFault::ForeignCa, "[ssl_handshake] has failed.", "signed by another CA"},
        {ECertFault::WrongHost, "[ssl_handshake] has failed.", "made out for another host"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(6);
        ServiceFixture v_fx;
        testsupport::TestCerts v_server;
        ASSERT_TRUE(MakeCaseCert(v_fx.mv_dir, v_fx.mv_host, cr_case.mv_fault, v_server));
        v_fx.mv_owner.mv_app_dir = v_fx.mv_dir.File("app");
        std::filesystem::create_directories(v_fx.mv_dir.File("app/data"));
        std::filesystem::copy_file(v_fx.mv_dir.File("ca.pem"), v_fx.mv_dir.File("app/data/cacert.pem"));
        ASSERT_TRUE(v_fx.mv_peer.Start(v_fx.mv_host, v_server.mv_server_cert, v_server.mv_server_key));
        const auto v_start = std::chrono::steady_clock::now();
        v_fx.StartDriver();
        // Two attempts at once (the thread's first, then the loop's first turn), then one
        // a second: the fourth attempt comes two pauses after the start at the soonest,
        // however long each refused handshake takes.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return v_log.Count("[Enter] VantrelServerCommDriver::WsSession::connect(") >= 4; }, 20000))
            << v_log.All().substr(0, 4000);
        EXPECT_GE(testsupport::ElapsedMs(v_start), 1900) << "retried faster than once a second";
        EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).empty());
        EXPECT_NE(2, v_fx.mp_driver->GetSessionState());
        EXPECT_TRUE(v_log.Contains(cr_case.cp_log)) << v_log.All().substr(0, 4000);
        v_fx.StopDriver();
    }
}
