// test_servercomm_file_ack.cpp
// A file's wait for its acknowledgement belongs to the connection the file was written
// on. When that connection ends while the file waits (the service resets it, closes it, or
// falls silent and the client gives it up), the file counts as not acknowledged at once,
// the driver reconnects, and the new connection stays up and carries the next file. A wait
// that ran on to its time-out instead would close the new, healthy connection.
// (Run under ThreadSanitizer too: the I/O thread ends the wait of the sender's thread.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

namespace {

// Far beyond the time the connection's end takes to reach the waiting sender, and well
// below the test's own bound: a wait that ignores the end shows as a time-out (result 1)
// that closes the reconnected connection.
constexpr uint32_t FILE_WAIT_SEC = 20;
constexpr int SENDER_RETURN_LIMIT_MS = 60000;

// A segment message (not live) whose capture time bytes are all v_seed.
std::vector<uint8_t> FileMessage(uint8_t v_seed)
{
    std::vector<uint8_t> v_file(36 + 24 + 376, 0x47);
    const uint8_t v_head[] = {0x00, 0x01, 0x81, 0x01};
    std::copy(v_head, v_head + 4, v_file.begin());
    std::fill(v_file.begin() + 28, v_file.begin() + 36, v_seed);
    return v_file;
}

// The position of the n-th (from 1) event line that contains the text; npos when fewer.
size_t NthEvent(const std::vector<std::string>& cr_events, const std::string& cr_text, size_t v_nth)
{
    for (size_t v_i = 0; v_i < cr_events.size(); ++v_i) {
        if (cr_events[v_i].find(cr_text) != std::string::npos && --v_nth == 0) {
            return v_i;
        }
    }
    return std::string::npos;
}

} // namespace

TEST(ServerCommFileAckConcurrency, ConnectionEndingWhileAFileWaitsEndsTheWaitAndTheNewConnectionStaysUp)
{
    struct Case {
        const char* cp_why;
        const char* cp_setup;       // peer command before the waiting file
        bool mv_acked_file_first;   // one file is sent and acknowledged before it
        const char* cp_end;         // peer command once the waiting file has arrived ("" for none)
        int mv_silence_limit_ms;    // 0: the product's limit
    };
    const Case v_cases[] = {
        {"the service resets right after acknowledging the previous file", "drop_after 2", true, "", 0},
        {"the service closes the connection with a close frame", "ack none", false, "close 1001", 0},
        {"the service falls silent and the client gives the connection up", "ack none", false, "silent", 3000},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(6);
        ServiceFixture v_fx;
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        if (cr_case.mv_silence_limit_ms > 0) {
            v_timings.ping_interval = std::chrono::milliseconds(1000);
            v_timings.silence_limit = std::chrono::milliseconds(cr_case.mv_silence_limit_ms);
        }
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected(15000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command(cr_case.cp_setup));
        size_t v_files = 0;
        if (cr_case.mv_acked_file_first) {
            const std::vector<uint8_t> v_first = FileMessage(0x21);
            ASSERT_EQ(0, v_fx.mp_driver->sendTsFile(v_first.data(), v_first.size(), FILE_WAIT_SEC));
            ++v_files;
        }

        const std::vector<uint8_t> v_waiting = FileMessage(0x22);
        std::future<int> v_result = std::async(std::launch::async, [&v_fx, &v_waiting] {
            return v_fx.mp_driver->sendTsFile(v_waiting.data(), v_waiting.size(), FILE_WAIT_SEC);
        });
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"file\""}, ++v_files, 15000)) << "the waiting file reached the peer";
        if (*cr_case.cp_end != '\0') {
            ASSERT_EQ("OK", v_fx.mv_peer.Command(cr_case.cp_end));
        }
        ASSERT_EQ(std::future_status::ready, v_result.wait_for(std::chrono::milliseconds(SENDER_RETURN_LIMIT_MS)));
        EXPECT_EQ(VantrelServerCommDriver::SendFileNG, v_result.get()) << "not acknowledged, not timed out";
        EXPECT_EQ(0U, v_log.Count("Timeout")) << "the wait ran on to its time-out";

        // The driver reconnects; the new connection carries the next file and is not closed.
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 15000));
        ASSERT_TRUE(v_fx.WaitConnected(15000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command("ack correct"));
        const std::vector<uint8_t> v_next = FileMessage(0x23);
        EXPECT_EQ(0, v_fx.mp_driver->sendTsFile(v_next.data(), v_next.size(), FILE_WAIT_SEC));
        EXPECT_EQ(2, v_fx.mp_driver->GetSessionState());
        const std::vector<std::string> v_events = v_fx.mv_peer.Events();
        const size_t v_second = NthEvent(v_events, "\"ev\":\"upgrade\"", 2);
        ASSERT_NE(std::string::npos, v_second);
        EXPECT_EQ(std::string::npos, NthEvent(v_events, "\"ev\":\"upgrade\"", 3)) << "no further reconnect";
        for (size_t v_i = v_second; v_i < v_events.size(); ++v_i) {
            EXPECT_EQ(std::string::npos, v_events[v_i].find("\"ev\":\"close\"")) << v_events[v_i];
            EXPECT_EQ(std::string::npos, v_events[v_i].find("\"ev\":\"disconnect\"")) << v_events[v_i];
        }
    }
}

// A file's acknowledgement does not come because the service has stopped reading: the
// client closes the connection, and the service never answers that close either. The
// closing handshake is bounded by the close limit; then the connection is aborted and the
// driver reconnects soon: the close never waits for the upgrade's limit (30 s) with the
// driver's thread held, which would leave the client without a connection meanwhile.
TEST(ServerCommFileAckTest, AnAcknowledgementTimeOutOnAPeerThatStoppedReadingIsFollowedByANewConnectionSoon)
{
    testsupport::LogCapture v_log(6);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    v_timings.close_limit = std::chrono::milliseconds(1000);
    ASSERT_EQ(30000, v_timings.ws_handshake_timeout.count()) << "the upgrade keeps the product's limit";
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    // Only a connection the peer holds falls silent (the client is connected once it has the
    // answer to its upgrade, which can be before the peer holds the connection).
    ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1, 20000));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("ack none"));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
    const std::vector<uint8_t> v_file = FileMessage(0x31);
    EXPECT_EQ(VantrelServerCommDriver::SendFileTimeout, v_fx.mp_driver->sendTsFile(v_file.data(), v_file.size(), 1));
    const auto v_closed = std::chrono::steady_clock::now();
    // The close limit, the reconnect loop's one-second turn and a connection: well below
    // the upgrade's 30 s, also on a loaded machine.
    EXPECT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 15000)) << "no new connection within 15 s";
    std::printf("new connection %lld ms after the acknowledgement's time-out\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - v_closed)
                                           .count()));
    EXPECT_TRUE(v_fx.WaitConnected(15000));
    EXPECT_EQ(3000, ServerCommTimings().close_limit.count());
}
