// The VAPIX client against a private dbus-daemon with the credential service stand-in
// (test/peers/dbus_credentials.py) and the VAPIX stand-in (test/peers/vapix_peer.py) on
// the camera platform's loopback address.
#include "DURedEzo_VAPIXClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/CamDriverSupport.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/VapixPeers.h"

namespace camdrivertest {
namespace {

using Clock = std::chrono::steady_clock;

// VAPIXClickCentering takes no address, so each HTTP peer in these tests has to listen on this
// one; only the port is handed over, through the environment.
const char* const VAPIX_ADDRESS = "127.0.0.12";
// "svc:pa ss" in Base64: the Authorization value must not reach the log either.
const char* const BASIC_TOKEN = "c3ZjOnBhIHNz";

// Whole milliseconds, with the fraction cut off. The steady clock keeps a change of the wall time
// from bending the limits checked below.
int64_t MsSince(Clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v_start).count();
}

// The peers on the platform's own VAPIX address, with curl set up for the process.
class VapixFixture : public testsupport::VapixPeers
{
public:
    VapixFixture() : testsupport::VapixPeers(VAPIX_ADDRESS) { testsupport::EnsureCurlGlobalInit(); }
};

// Follows one click through both peers: the account name goes out on the bus, the answer is split
// into user and password, and the HTTP peer reports whether the Authorization value matched its
// own pair.
TEST(VAPIXClient, ClickCenteringSendsTheAuthenticatedRequest)
{
    // Capturing starts before the peers and the call, so the checks at the end also cover lines
    // logged during the credential lookup.
    testsupport::LogCapture v_log(8888);
    VapixFixture v_fix;
    ASSERT_TRUE(v_fix.StartBus({"--answer", "svc:pa ss"}));
    ASSERT_TRUE(v_fix.StartVapix({"--user", "svc", "--password", "pa ss", "--status", "204"}));
    EXPECT_TRUE(VAPIXClickCentering(FixedString("svc"), 959, 539, 1920, 1080));
    EXPECT_EQ("CALL \"svc\"", v_fix.NextCall());
    EXPECT_EQ("REQUEST GET /axis-cgi/com/ptz.cgi?center=959,539&imagewidth=1920&imageheight=1080 AUTH ok USER svc",
              v_fix.NextRequest());
    EXPECT_FALSE(v_log.Contains("pa ss")) << v_log.All();
    EXPECT_FALSE(v_log.Contains(BASIC_TOKEN));
    // Searches for the joined pair only as far as the blank, so a copy in which the blank was
    // encoded or cut off is found as well.
    EXPECT_FALSE(v_log.Contains("svc:pa"));
}

TEST(VAPIXClient, NumbersAreCutToSixteenBitsAndAnEmptyAccountIsSent)
{
    VapixFixture v_fix;
    // The answer has two colons. It must split into user "u" and password "p:w", or the HTTP peer
    // would not report AUTH ok.
    ASSERT_TRUE(v_fix.StartBus({"--answer", "u:p:w"}));
    ASSERT_TRUE(v_fix.StartVapix({"--user", "u", "--password", "p:w"}));
    // 70000 - 65536 = 4464 and 65536 + 640 wraps to 640, while 0 and 480 fit and pass through
    // unchanged. The empty account name is no error: the bus peer sees a call with "".
    EXPECT_TRUE(VAPIXClickCentering(FixedString(""), 70000, 0, 65536 + 640, 480));
    EXPECT_EQ("CALL \"\"", v_fix.NextCall());
    EXPECT_EQ("REQUEST GET /axis-cgi/com/ptz.cgi?center=4464,0&imagewidth=640&imageheight=480 AUTH ok USER u",
              v_fix.NextRequest())
        << "the password keeps everything after the first colon";
}

// A refused status gives false and a log line, not an exception. 201 is refused too, so success
// means 200 or 204 and not the whole 2xx range.
TEST(VAPIXClient, StatusDecidesTheResult)
{
    struct Case {
        int mv_status;
        bool mv_result;
        const char* cp_line; // the level-2 line, or null
    };
    const Case v_cases[] = {
        {204, true, nullptr},
        {200, true, nullptr},
        {201, false, "[VAPIX] Error Response on 'Click Centering'. (201, Created)"},
        {403, false, "[VAPIX] Error Response on 'Click Centering'. (403, Forbidden)"},
    };
    // Only the bus of this fixture is used. The HTTP peer gets its status on the command line, so
    // each case starts its own and writes its port to the environment before the call.
    VapixFixture v_bus_only;
    ASSERT_TRUE(v_bus_only.StartBus({"--answer", "svc:pa ss"}));
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mv_status);
        testsupport::LogCapture v_log(6);
        testsupport::PeerProcess v_vapix;
        ASSERT_TRUE(v_vapix.StartPython("vapix_peer.py", {"--address", VAPIX_ADDRESS, "--status",
                                                          std::to_string(cr_case.mv_status)}));
        ::setenv("VANTREL_CAMERA_PORTNUM", std::to_string(v_vapix.Port()).c_str(), 1);
        EXPECT_EQ(cr_case.mv_result, VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4));
        if (cr_case.cp_line != nullptr) {
            EXPECT_TRUE(v_log.Contains(cr_case.cp_line)) << v_log.All();
        }
    }
    // Credentials the camera refuses: 401 is a refusal, not an error of the client.
    testsupport::LogCapture v_log(6);
    testsupport::PeerProcess v_refusing;
    // This peer expects the password "other" while the bus still answers "pa ss", so the request
    // arrives complete but is answered with 401.
    ASSERT_TRUE(v_refusing.StartPython("vapix_peer.py", {"--address", VAPIX_ADDRESS, "--password", "other"}));
    ::setenv("VANTREL_CAMERA_PORTNUM", std::to_string(v_refusing.Port()).c_str(), 1);
    EXPECT_FALSE(VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4));
    EXPECT_TRUE(v_log.Contains("[VAPIX] Error Response on 'Click Centering'. (401, Unauthorized)")) << v_log.All();
}

// Covers the three stages at which a lookup can end: connecting to the bus, invoking the method
// and parsing the answer. Each must raise a VAPIXException whose message names the stage, and none
// may lead to an HTTP request.
TEST(VAPIXClient, CredentialLookupFailures)
{
    struct Case {
        std::vector<std::string> mv_bus_args; // empty: a bus address that leads nowhere
        const char* cp_message_start;
        const char* cp_secret; // must reach neither the message nor the log, or null
    };
    // The length in the message is that of the raw answer. "user:\r\n" counts 7, four letters, the
    // colon and both line end characters, although the line end is no part of the password.
    const Case v_cases[] = {
        {{"--no-service"}, "Error invoking D-Bus method: ", nullptr},
        {{"--error"}, "Error invoking D-Bus method: ", nullptr},
        {{}, "Error connecting to D-Bus: ", nullptr},
        {{"--answer", "nocolon"}, "Error parsing credential string '***' (length 7)", "nocolon"},
        {{"--answer", ":secretpw"}, "Error parsing credential string '***' (length 9)", "secretpw"},
        {{"--answer", "user:\r\n"}, "Error parsing credential string '***' (length 7)", "user"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_message_start);
        testsupport::LogCapture v_log(8888);
        VapixFixture v_fix;
        if (cr_case.mv_bus_args.empty()) {
            // The socket path does not exist, so the attempt fails on connecting, before any
            // method call.
            v_fix.mv_bus_env.Set("unix:path=/nonexistent/vantrel-bus");
        } else {
            ASSERT_TRUE(v_fix.StartBus(cr_case.mv_bus_args));
        }
        ASSERT_TRUE(v_fix.StartVapix({}));
        // Stays in place when nothing is thrown, so the check of the message start then fails with
        // a readable text.
        std::string v_message = "<no exception>";
        try {
            VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4);
        } catch (const VAPIXException& cr_e) {
            v_message = cr_e.what();
        }
        // Position 0 means that the message begins with the text; a match further on does not
        // count.
        EXPECT_EQ(0U, v_message.find(cr_case.cp_message_start)) << v_message;
        EXPECT_TRUE(v_log.Contains("[ERROR]")) << v_log.All();
        EXPECT_EQ("<none>", v_fix.NextRequest(200)) << "no request without credentials";
        if (cr_case.cp_secret != nullptr) {
            EXPECT_EQ(std::string::npos, v_message.find(cr_case.cp_secret));
            EXPECT_FALSE(v_log.Contains(cr_case.cp_secret)) << v_log.All();
        }
    }
}

// Calls the splitter directly, without peers. The first colon divides, one LF or CRLF at the end
// is dropped, blanks are kept, and an empty user or password is refused. "svc:\r\n" fails because
// nothing is left once the line end is gone.
TEST(VAPIXClient, CredentialSplit)
{
    struct Case {
        const char* cp_reply;
        bool mv_ok;
        const char* cp_user;
        const char* cp_password;
    };
    const Case v_cases[] = {
        {"svc:pa ss", true, "svc", "pa ss"},   {"svc:a:b", true, "svc", "a:b"},   {"svc:pw\n", true, "svc", "pw"},
        {"svc:pw\r\n", true, "svc", "pw"},     {"svc: pw ", true, "svc", " pw "}, {"nocolon", false, "", ""},
        {":pw", false, "", ""},                {"svc:", false, "", ""},          {"svc:\r\n", false, "", ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_reply);
        std::string v_user;
        std::string v_password;
        EXPECT_EQ(cr_case.mv_ok, SplitVAPIXCredential(cr_case.cp_reply, v_user, v_password));
        // After a refusal the two output strings are not checked, so callers should not read them.
        if (cr_case.mv_ok) {
            EXPECT_EQ(cr_case.cp_user, v_user);
            EXPECT_EQ(cr_case.cp_password, v_password);
        }
    }
}

// Runs two phases with one configuration: first the bus is silent and the 500 ms limit ends the
// lookup, then the bus answers and the 1000 ms total ends the HTTP request. The exception type
// tells the two apart.
TEST(VAPIXClient, SilentPeersEndWithinTheirTimeOuts)
{
    VapixFixture v_fix;
    ASSERT_TRUE(v_fix.StartBus({"--silent"}));
    ASSERT_TRUE(v_fix.StartVapix({"--silent"}));
    VAPIXClientConfig v_config;
    v_config.dbus_timeout_ms = 500;
    v_config.total_timeout_ms = 1000;
    auto v_start = Clock::now();
    EXPECT_THROW(VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4, v_config), VAPIXException)
        << "a credential service that never answers";
    EXPECT_LT(MsSince(v_start), 3000);

    // Supplies a bus that answers, while the silent HTTP peer of the first fixture keeps running.
    // The port variable is therefore pointed back at that peer, and the first fixture must outlive
    // the second call.
    VapixFixture v_answering;
    ASSERT_TRUE(v_answering.StartBus({"--answer", "svc:pa ss"}));
    ::setenv("VANTREL_CAMERA_PORTNUM", std::to_string(v_fix.mv_vapix.Port()).c_str(), 1);
    v_start = Clock::now();
    // 0 is CURLE_OK, so a call that throws no CURLException cannot pass for a time-out.
    int32_t v_code = 0;
    try {
        VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4, v_config);
    } catch (const CURLException& cr_e) {
        v_code = cr_e.GetCode();
    }
    EXPECT_EQ(28, v_code) << "CURLE_OPERATION_TIMEDOUT";
    // The lower bound shows that the client really waited for the total limit; a refused
    // connection would end almost at once. The 100 ms below the limit allow for timer rounding.
    EXPECT_GE(MsSince(v_start), 900);
    EXPECT_LT(MsSince(v_start), 3000);
}

TEST(VAPIXClient, ConnectTimeOutIsShorterThanTheTotal)
{
    // A listener whose backlog is full: the kernel drops further SYNs, so connecting hangs.
    const int v_full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, so bind lets the kernel pick a free one, which
    // getsockname reads back below.
    sockaddr_in v_addr{};
    v_addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, VAPIX_ADDRESS, &v_addr.sin_addr);
    ASSERT_EQ(0, ::bind(v_full, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)));
    ASSERT_EQ(0, ::listen(v_full, 0));
    socklen_t v_len = sizeof(v_addr);
    ::getsockname(v_full, reinterpret_cast<sockaddr*>(&v_addr), &v_len);
    const uint16_t v_port = ntohs(v_addr.sin_port);
    std::vector<int> v_fillers;
    for (int v_i = 0; v_i < 4; ++v_i) {
        // Non-blocking, because nothing ever accepts here: a blocking connect would hang the test
        // itself once the queue is full.
        const int v_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(v_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr));
        v_fillers.push_back(v_fd);
    }
    VapixFixture v_fix;
    ASSERT_TRUE(v_fix.StartBus({"--answer", "svc:pa ss"}));
    v_fix.mv_port_env.Set(std::to_string(v_port));
    VAPIXClientConfig v_config;
    v_config.connect_timeout_ms = 300;
    v_config.total_timeout_ms = 5000;
    const auto v_start = Clock::now();
    int32_t v_code = 0;
    try {
        VAPIXClickCentering(FixedString("svc"), 1, 2, 3, 4, v_config);
    } catch (const CURLException& cr_e) {
        v_code = cr_e.GetCode();
    }
    // libcurl reports 28 for the connect limit and for the total alike, so only the elapsed time
    // tells them apart: 2000 lies between the limits of 300 and 5000 ms.
    EXPECT_EQ(28, v_code);
    EXPECT_LT(MsSince(v_start), 2000) << "the connect limit ends it, not the total";
    for (int v_fd : v_fillers) {
        ::close(v_fd);
    }
    ::close(v_full);
}

} // namespace
} // namespace camdrivertest
