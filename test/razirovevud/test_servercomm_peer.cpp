// test_servercomm_peer.cpp
// The control channel driver against the fake service over real TLS on loopback.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerMethodDriver.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "support/ServerCommFixture.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

using testsupport::ElapsedMs;

namespace {

int Write(VantrelServerCommDriver& r_driver, const char* cp_method, const std::string& cr_body)
{
    return r_driver.write(FixedString(cp_method), cr_body.data(), static_cast<uint32_t>(cr_body.size()));
}

// Timings of a test that takes the peer down and up again: a quick reconnection, then the
// given wait of a write for a connection and settling pause after the upgrade.
ServerCommTimings ReconnectTimings(int v_connect_wait_ms, int v_settle_ms)
{
    ServerCommTimings v_timings = FastTimings();
    v_timings.reconnect_pause = std::chrono::milliseconds(100);
    v_timings.connect_wait = std::chrono::milliseconds(v_connect_wait_ms);
    v_timings.post_connect_settle = std::chrono::milliseconds(v_settle_ms);
    return v_timings;
}

} // namespace

TEST(ServerCommPeerTest, UpgradeRequestHeadersTlsVersionAndSni)
{
    // The key is checked at the trace level and at 8888, where every line is written.
    for (const int32_t v_threshold : {LOG_LV_TRACE, LOG_LV_ALMAX}) {
        SCOPED_TRACE(v_threshold);
        testsupport::LogCapture v_log(v_threshold);
        ServiceFixture v_fx;
        ASSERT_TRUE(v_fx.StartPeer());
        v_fx.StartDriver();
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}));
        const std::string v_upgrade = v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).front();
        EXPECT_EQ("/ws/camera", testsupport::EventField(v_upgrade, "path"));
        EXPECT_EQ(v_fx.mv_host + ":443", testsupport::EventField(v_upgrade, "Host"));
        EXPECT_EQ("Bearer key-123", testsupport::EventField(v_upgrade, "Authorization"));
        EXPECT_EQ("AC:CC:8E:01:02:03", testsupport::EventField(v_upgrade, "X-unique-key"));
        const std::string v_tls = v_fx.mv_peer.EventsWith({"\"ev\":\"tls\""}).front();
        EXPECT_EQ("TLSv1.2", testsupport::EventField(v_tls, "version"));
        EXPECT_EQ(v_fx.mv_host, testsupport::EventField(v_tls, "sni"));
        ASSERT_TRUE(v_fx.WaitConnected());
        EXPECT_EQ(v_threshold == LOG_LV_ALMAX, v_log.Contains("wskey: key-***"));
        EXPECT_FALSE(v_log.Contains("key-123"));
    }
}

TEST(ServerCommPeerTest, ReportIsOneBinaryFrameByteForByte)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver(FastTimings(), "0123456789abcdefXYZ");
    ASSERT_TRUE(v_fx.WaitConnected());
    const std::string v_body = R"({"method":"reportResult","cause_method":"desiredPtz","result":"OK"})";
    ASSERT_EQ(0, Write(*v_fx.mp_driver, "reportResult", v_body));
    ASSERT_TRUE(v_fx.WaitReportBody("desiredPtz"));
    const auto v_reports = v_fx.Reports();
    ASSERT_EQ(1U, v_reports.size());
    std::string v_expected = std::string("\x00\x01\x02\x01", 4) + "0123456789abcdef" + std::string(3, '\0');
    v_expected.push_back(static_cast<char>(v_body.size()));
    v_expected += v_body;
    EXPECT_EQ(v_expected, std::string(v_reports[0].begin(), v_reports[0].end()));
    EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"op\":1"}).empty()) << "a text frame was sent";
    // Published states: connecting, then connected, with the status texts.
    const auto v_status = v_fx.mv_owner.Status();
    ASSERT_GE(v_status.size(), 4U);
    EXPECT_EQ(std::make_pair(std::string("ConnR"), std::string("接続処理中")), v_status[0]);
    EXPECT_EQ(std::make_pair(std::string("ConnA"), std::string("接続処理中")), v_status[1]);
    EXPECT_EQ(std::make_pair(std::string("ConnR"), std::string("接続")), v_status[2]);
    EXPECT_EQ(std::make_pair(std::string("ConnA"), std::string("接続")), v_status[3]);
}

TEST(ServerCommPeerTest, OutageQueuesReportsAndResendsThemInOrderBeforeSettingRequest)
{
    testsupport::LogCapture v_log(8888);  // every line: the queued report's job id is masked in each
    const std::string v_result = R"({"method":"reportResult","job_id":"https://h/j?sig=QdSeCrEt","n":1})";
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    v_timings.setting_request_silence = std::chrono::milliseconds(1000);
    v_fx.mv_owner.mv_setting_requested = true;
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.TakePeerDown());
    const auto v_start = std::chrono::steady_clock::now();
    EXPECT_EQ(3, Write(*v_fx.mp_driver, "reportResult", v_result));
    const int64_t v_waited = ElapsedMs(v_start);
    EXPECT_GE(v_waited, 1900);
    EXPECT_LT(v_waited, 4000);
    EXPECT_EQ(3, Write(*v_fx.mp_driver, "reportDevice", R"({"method":"reportDevice"})"));
    EXPECT_EQ(3, Write(*v_fx.mp_driver, "reportSetting", R"({"method":"reportSetting","n":2})"));
    EXPECT_EQ(2U, v_fx.mp_driver->GetQueuedCount());
    EXPECT_TRUE(v_log.Contains("Dont enqueue method reportDevice because this will retry."));
    EXPECT_TRUE(v_log.Contains("Add method reportResult into queue."));

    ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
    ASSERT_TRUE(v_fx.WaitReportBody("requestSetting", 15000));
    const auto v_bodies = v_fx.ReportBodies();
    ASSERT_EQ(3U, v_bodies.size());
    EXPECT_EQ(v_result, v_bodies[0]);
    EXPECT_EQ(R"({"method":"reportSetting","n":2})", v_bodies[1]);
    EXPECT_EQ(R"({"method":"requestSetting"})", v_bodies[2]);
    // A report leaves the queue once its write has completed, a moment after the peer has it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_fx.mp_driver->GetQueuedCount() == 0; }))
        << v_fx.mp_driver->GetQueuedCount() << " reports left in the queue";
    EXPECT_GE(v_fx.mv_owner.mv_renewals.load(), 1) << "a reconnection renews the address first";
    const std::vector<std::string> v_leaks = v_log.Matching("QdSeCrEt");
    EXPECT_TRUE(v_leaks.empty()) << v_leaks.size() << " lines, the first: " << v_leaks.front().substr(0, 300);
    EXPECT_TRUE(v_log.Contains("\"job_id\":\"https://h/j\"")) << "the resent report's dump, masked";
}

// A method's "RECEIVED" queued in an outage, and its "OK" written once the connection is
// back: the "OK" must not overtake the "RECEIVED", which the post-connect steps send only
// after their settling pause.
TEST(ServerCommPeerTest, ResultNeverOvertakesItsReceivedAcrossAReconnect)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(17));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver(ReconnectTimings(5000, 1500));  // the settling pause: a wide window to overtake in
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.TakePeerDown());
    IServerCommOwner& r_owner = v_fx.mv_owner;
    const auto v_answer = [&r_owner](const char* cp_job, const char* cp_result) {
        ServerMethodCommDriver::sendResult(r_owner, FixedString("desiredPtz"), FixedString(cp_job), FixedString(cp_result),
                                           FixedString(), FixedString());
    };
    v_answer("job-1", "RECEIVED");  // waits for the connection, then is queued
    ASSERT_EQ(1U, v_fx.mp_driver->GetQueuedCount());

    ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    v_answer("job-1", "OK");  // the method ends on the new connection
    ASSERT_TRUE(v_fx.WaitReportBody("\"job_id\":\"job-1\",\"cause_method\":\"desiredPtz\",\"result\":\"OK\"", 15000));
    std::vector<std::string> v_bodies = testsupport::ReportBodiesWith(v_fx.mv_peer, "\"job_id\":\"job-1\"");
    ASSERT_EQ(2U, v_bodies.size());
    EXPECT_NE(std::string::npos, v_bodies[0].find("\"result\":\"RECEIVED\"")) << v_bodies[0];
    EXPECT_NE(std::string::npos, v_bodies[1].find("\"result\":\"OK\"")) << v_bodies[1];
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_fx.mp_driver->GetQueuedCount() == 0; }));
    EXPECT_EQ(2U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size());
}

// A setting's "RECEIVED" and "OK" queued in an outage, then 300 methods in the settling
// pause after the reconnect while every message thread is taken: the burst's answers
// (refusals above all) must not push the kept answers out of the queue, and every method
// is answered. Refusals that joined the queue behind the kept answers would have its cap
// remove the oldest: the "OK" would be lost.
TEST(ServerCommPeerTest, BurstAfterAnOutageKeepsTheQueuedAnswers)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(18));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.mv_owner.mv_answer_methods = true;
    v_fx.mv_owner.mv_hold_methods = true;  // every message thread stays taken: the rest is refused
    v_fx.StartDriver(ReconnectTimings(200, 3000));  // the burst comes within the settling pause
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.TakePeerDown());
    for (const char* cp_result : {"RECEIVED", "OK"}) {
        ServerMethodCommDriver::sendResult(v_fx.mv_owner, FixedString("desiredSetting"), FixedString("setting-1"),
                                           FixedString(cp_result), FixedString(), FixedString());
    }
    ASSERT_EQ(2U, v_fx.mp_driver->GetQueuedCount());

    ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    constexpr size_t BURST = 300;
    ASSERT_EQ("OK", v_fx.mv_peer.Command("flood " + std::to_string(BURST) + " " +
                                         testsupport::MethodMessageHex(R"({"method":"desiredPtz","job_id":"burst"})")));
    const auto v_burst_answers = [&v_fx] {
        return testsupport::ReportBodiesWith(v_fx.mv_peer, "\"job_id\":\"burst\"").size();
    };
    const bool v_all_answered = testsupport::WaitUntil([&] { return v_burst_answers() >= BURST; }, 30000);
    const std::vector<std::string> v_kept = testsupport::ReportBodiesWith(v_fx.mv_peer, "\"job_id\":\"setting-1\"");
    std::printf("burst of %zu methods after an outage: %zu answers of the burst, kept answers lost: %zu of 2\n", BURST,
                v_burst_answers(), 2 - std::min<size_t>(2, v_kept.size()));
    v_fx.mv_owner.mv_hold_methods = false;

    ASSERT_EQ(2U, v_kept.size()) << "the kept answers arrive";
    EXPECT_NE(std::string::npos, v_kept[0].find("\"result\":\"RECEIVED\"")) << v_kept[0];
    EXPECT_NE(std::string::npos, v_kept[1].find("\"result\":\"OK\"")) << v_kept[1];
    EXPECT_TRUE(v_all_answered) << v_burst_answers() << " of " << BURST << " methods answered";
    EXPECT_EQ(2U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size());
}

TEST(ServerCommPeerTest, QueuedReportOlderThanTheAgeLimitIsDropped)
{
    testsupport::LogCapture v_log(6);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    // The new report's age when the queue is written (its connect wait, the reconnection,
    // the settle time) stays well below the limit, on a busy machine too; the old one's
    // is above it.
    v_timings.queue_max_age = std::chrono::milliseconds(3000);
    v_timings.connect_wait = std::chrono::milliseconds(200);
    v_timings.reconnect_pause = std::chrono::milliseconds(100);
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.TakePeerDown());
    EXPECT_EQ(3, Write(*v_fx.mp_driver, "reportAbnormality", R"({"method":"reportAbnormality","old":1})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3200)); // the old report grows older than the limit
    EXPECT_EQ(3, Write(*v_fx.mp_driver, "reportPtz", R"({"method":"reportPtz","new":1})"));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
    ASSERT_TRUE(v_fx.WaitReportBody("\"new\":1", 15000)) << v_log.All();
    EXPECT_TRUE(v_log.Contains("OutputData is too old. Remove it."));
    for (const std::string& cr_body : v_fx.ReportBodies()) {
        EXPECT_EQ(std::string::npos, cr_body.find("\"old\":1"));
    }
    // The writer takes a report off the queue once its write has completed, which may be
    // a moment after the peer has the frame.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_fx.mp_driver->GetQueuedCount() == 0; }))
        << v_fx.mp_driver->GetQueuedCount() << " reports left in the queue";
}

TEST(ServerCommPeerTest, OutputQueueKeepsTheNewestReportsWithinItsLimits)
{
    struct Case {
        size_t mv_reports;
        size_t mv_pad;
        size_t mv_kept;
        const char* cp_why;
    };
    const size_t v_big = Limits::MAX_OUTPUT_QUEUE_BYTES * 3 / 8;  // three of them exceed the bytes
    const Case v_cases[] = {
        {Limits::MAX_OUTPUT_QUEUE_REPORTS + 72, 10, Limits::MAX_OUTPUT_QUEUE_REPORTS, "more reports than the count"},
        {6, v_big, 2, "larger reports than the bytes"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(3);
        ServiceFixture v_fx;
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        v_timings.connect_wait = std::chrono::milliseconds(1);
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected());
        ASSERT_TRUE(v_fx.TakePeerDown());
        for (size_t v_n = 0; v_n < cr_case.mv_reports; ++v_n) {
            const std::string v_body = "{\"method\":\"reportResult\",\"n\":" + std::to_string(v_n) + ",\"pad\":\"" +
                                       std::string(cr_case.mv_pad, 'x') + "\"}";
            ASSERT_EQ(3, Write(*v_fx.mp_driver, "reportResult", v_body));
        }
        EXPECT_EQ(cr_case.mv_kept, v_fx.mp_driver->GetQueuedCount());
        EXPECT_EQ(cr_case.mv_reports - cr_case.mv_kept, v_log.Count("Output queue is full"));

        // The oldest went: the newest are sent after the next connection, in their order.
        ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"frame\"", "\"op\":2"}, cr_case.mv_kept, 20000));
        const auto v_frames = v_fx.mv_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"});
        ASSERT_EQ(cr_case.mv_kept, v_frames.size());
        const size_t v_first = cr_case.mv_reports - cr_case.mv_kept;
        for (size_t v_i = 0; v_i < v_frames.size(); ++v_i) {
            // The 64 bytes of the frame's head hold the number: 24 header bytes and the body's start.
            std::string v_head = testsupport::EventField(v_frames[v_i], "hex");
            if (v_head.empty()) {
                v_head = testsupport::EventField(v_frames[v_i], "head");
            }
            const std::vector<uint8_t> v_bytes = testsupport::FromHex(v_head);
            const std::string v_text(v_bytes.begin() + 24, v_bytes.end());
            EXPECT_EQ(0U, v_text.find("{\"method\":\"reportResult\",\"n\":" + std::to_string(v_first + v_i) + ","))
                << v_text;
        }
    }
}

// A kept answer and a fault report queued in an outage, then the dispatcher's refusals of
// a burst (NG "processingError", each echoing its job id) beyond the queue's bytes or
// count: the refusals go, the oldest first, never the kept reports (the setting's "OK" and
// the fault report).
TEST(ServerCommPeerTest, RefusalsOfABurstNeverPushKeptReportsOutOfTheQueue)
{
    struct Case {
        size_t mv_refusals;
        size_t mv_job_bytes;
        size_t mv_refusals_kept;
        const char* cp_why;
    };
    const size_t v_large = 900 * 1000;
    const Case v_cases[] = {
        {8, v_large, Limits::MAX_OUTPUT_QUEUE_BYTES / v_large, "job ids of 900 KB, twice the queue's bytes"},
        {Limits::MAX_OUTPUT_QUEUE_REPORTS + 72, 16, Limits::MAX_OUTPUT_QUEUE_REPORTS - 2, "more refusals than the count"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(3);
        ServiceFixture v_fx(testsupport::LoopbackAddress(19));
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        v_timings.connect_wait = std::chrono::milliseconds(1);
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected());
        ASSERT_TRUE(v_fx.TakePeerDown());
        ServerMethodCommDriver::sendResult(v_fx.mv_owner, FixedString("desiredSetting"), FixedString("kept-setting"),
                                           ResultOK, FixedString(), FixedString());
        ASSERT_EQ(3, Write(*v_fx.mp_driver, "reportAbnormality", R"({"method":"reportAbnormality","kept":1})"));
        for (size_t v_n = 0; v_n < cr_case.mv_refusals; ++v_n) {
            const std::string v_job = "burst-" + std::to_string(v_n) + "-" + std::string(cr_case.mv_job_bytes, 'x');
            ServerMethodCommDriver::sendResult(v_fx.mv_owner, FixedString("desiredPtz"), FixedString(v_job.c_str()),
                                               ResultNG, FixedString("processingError"),
                                               FixedString("desiredSetting method is in progress"));
        }
        EXPECT_EQ(2 + cr_case.mv_refusals_kept, v_fx.mp_driver->GetQueuedCount());

        ASSERT_EQ("OK", v_fx.mv_peer.Command("up"));
        EXPECT_TRUE(v_fx.WaitReportBody(R"("job_id":"kept-setting","cause_method":"desiredSetting","result":"OK")", 15000));
        EXPECT_TRUE(v_fx.WaitReportBody(R"({"method":"reportAbnormality","kept":1})", 15000));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return v_fx.mp_driver->GetQueuedCount() == 0; }, 20000));
        const std::string v_dropped = std::to_string(cr_case.mv_refusals - cr_case.mv_refusals_kept) +
                                      " answers to refused methods were dropped.";
        EXPECT_EQ(1U, v_log.Count(v_dropped)) << v_log.All();
        EXPECT_EQ(0U, v_log.Count("Output queue is full")) << "no kept report was removed";
    }
}

TEST(ServerCommPeerTest, RestartResultIsReportedFirstAndCleared)
{
    struct Case {
        const char* cp_method;
        const char* cp_appver;
        const char* cp_expected;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"desiredRestart", "", R"({"method":"reportResult","job_id":"j-9","cause_method":"desiredRestart","result":"OK"})",
         "restart"},
        {"desiredUpgradeVersion", "1.2.3",
         R"({"method":"reportResult","job_id":"j-9","cause_method":"desiredUpgradeVersion","result":"OK"})",
         "upgrade to the running version"},
        {"desiredUpgradeVersion", "9.9.9",
         R"({"method":"reportResult","job_id":"j-9","cause_method":"desiredUpgradeVersion","result":"NG","code":"otherError","message":"Failed to upgrade version (AppVersion mismatch). [Expected: 9.9.9, Actual: 1.2.3]"})",
         "upgrade that came up with another version"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        ServiceFixture v_fx;
        ASSERT_TRUE(v_fx.StartPeer());
        RestartResultRecord v_record;
        v_record.restart_method = FixedString(cr_case.cp_method);
        v_record.restart_jobid = FixedString("j-9");
        v_record.restart_result = FixedString("OK");
        v_record.restart_appver = FixedString(cr_case.cp_appver);
        v_fx.mv_owner.SetRestart(v_record);
        v_fx.StartDriver();
        ASSERT_TRUE(v_fx.WaitReportBody("reportResult"));
        EXPECT_EQ(cr_case.cp_expected, v_fx.ReportBodies().front());
        for (int v_i = 0; v_i < 200 && v_fx.mv_owner.mv_restart_cleared.load() == 0; ++v_i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(1, v_fx.mv_owner.mv_restart_cleared.load());
        EXPECT_TRUE(v_fx.mv_owner.GetRestartResult().restart_method.IsEmpty());
    }
}

TEST(ServerCommPeerTest, FileAcknowledgementModes)
{
    testsupport::LogCapture v_log(6);
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    std::vector<uint8_t> v_file(36 + 24 + 376, 0x47);
    const uint8_t v_head[] = {0x00, 0x01, 0x81, 0x01};
    std::copy(v_head, v_head + 4, v_file.begin());
    for (int v_i = 0; v_i < 8; ++v_i) {
        v_file[28 + static_cast<size_t>(v_i)] = static_cast<uint8_t>(0x20 + v_i);
    }
    // The line of a failed file send says it closes the connection only when it does.
    const std::string v_closed_line = "Once close WebSocket Connection because failed to send data.";
    struct Case {
        const char* cp_mode;
        uint32_t mv_timeout_sec;
        size_t mv_bytes;  // of the file message sent: all of it, or fewer than its header
        int mv_result;
        bool mv_closes;
        const char* cp_line;  // the line that says what happened, or null
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"ack correct", 10, v_file.size(), 0, false, nullptr, "acknowledged"},
        {"ack delayed 500", 10, v_file.size(), 0, false, nullptr, "late but within the time-out"},
        {"ack wrong_time", 10, v_file.size(), 3, true, nullptr, "another capture time"},
        {"ack wrong_kind", 10, v_file.size(), 3, true, nullptr, "another kind"},
        // Its line says that the message is not sent; no connection is closed for it.
        {"ack correct", 10, 20, 3, false, "The file message is not whole (20 bytes). It is not sent.",
         "a message too short to be written"},
        {"ack none", 2, v_file.size(), 1, true, nullptr, "no acknowledgement"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        ASSERT_TRUE(v_fx.WaitConnected(15000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command(cr_case.cp_mode));
        v_fx.mv_peer.ClearEvents();
        const size_t v_closed_lines = v_log.Count(v_closed_line);
        EXPECT_EQ(cr_case.mv_result, v_fx.mp_driver->sendTsFile(v_file.data(), cr_case.mv_bytes, cr_case.mv_timeout_sec));
        if (cr_case.mv_closes) {
            EXPECT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"close\"", "\"code\":1000"}, 1, 5000));
        } else {
            EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"ev\":\"close\""}).empty());
        }
        EXPECT_EQ(cr_case.mv_closes ? 1U : 0U, v_log.Count(v_closed_line) - v_closed_lines);
        if (cr_case.cp_line != nullptr) {
            EXPECT_TRUE(v_log.Contains(cr_case.cp_line));
        }
    }
    EXPECT_TRUE(v_log.Contains("Invalid captured time of Received Message (i=11)"));
    EXPECT_TRUE(v_log.Contains("Invalid header info of Received Message (i=3)"));

    // The product's time-out: ten seconds without an answer.
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    const auto v_start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, v_fx.mp_driver->sendTsFile(v_file.data(), v_file.size(), 10));
    const int64_t v_waited = ElapsedMs(v_start);
    EXPECT_GE(v_waited, 9900);
    EXPECT_LT(v_waited, 12000);

    // Not connected: result 3 at once, nothing closed.
    ASSERT_TRUE(v_fx.TakePeerDown());
    EXPECT_EQ(3, v_fx.mp_driver->sendTsFile(v_file.data(), v_file.size(), 10));
}

TEST(ServerCommPeerTest, DirectMethodsReachTheHandlerAndGarbageLeavesTheSessionUsable)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());
    const std::string v_body = R"({"method":"desiredPtz","job_id":"J1","target":"cam","cause_method":"x","pan":1})";
    ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(v_body)));
    for (int v_i = 0; v_i < 500 && v_fx.mv_owner.Methods().empty(); ++v_i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1U, v_fx.mv_owner.Methods().size());
    const ReceivedMethod v_method = v_fx.mv_owner.Methods()[0];
    EXPECT_EQ("desiredPtz", v_method.mv_method);
    EXPECT_EQ("J1", v_method.mv_job_id);
    EXPECT_EQ("cam", v_method.mv_target);
    EXPECT_EQ("x", v_method.mv_cause);
    EXPECT_EQ(v_body, v_method.mv_data);

    for (const char* cp_bad : {"[1,2]", R"({"method":"desiredPtz","job_id":1})", "not json", R"({"job_id":"J2"})",
                               R"({"method":"desiredPtz","job_id":"nul-\u0000-tail"})"}) {
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(cp_bad)));
    }
    ASSERT_EQ("OK", v_fx.mv_peer.Command("send 00010201000000ff7b7d"));  // stated length beyond the message
    ASSERT_EQ("OK", v_fx.mv_peer.Command("send_text hello"));
    ASSERT_EQ("OK", v_fx.mv_peer.Command("garbage 10000 7"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(2, v_fx.mp_driver->GetSessionState());
    EXPECT_EQ(0, Write(*v_fx.mp_driver, "reportPtz", R"({"method":"reportPtz"})"));
    EXPECT_TRUE(v_fx.WaitReportBody("reportPtz"));
    EXPECT_EQ(1U, v_fx.mv_owner.Methods().size()) << "only the well-formed method was handed on";
    FaultReportQueue::ClearForTest();
}

TEST(ServerCommPeerTest, SilentPeerIsNoticedAndTheDriverReconnects)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    // Eight pings within the silence limit: a pong may come late on a busy machine.
    v_timings.ping_interval = std::chrono::milliseconds(500);
    v_timings.silence_limit = std::chrono::milliseconds(4000);
    v_timings.write_timeout = std::chrono::milliseconds(1000);
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());
    ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500)); // longer than the silence limit
    EXPECT_EQ(2, v_fx.mp_driver->GetSessionState()) << "pongs keep a live peer connected";
    ASSERT_EQ("OK", v_fx.mv_peer.Command("silent"));
    EXPECT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"upgrade\""}, 2, 15000)) << "no new connection after the silence";
}

TEST(ServerCommPeerTest, PingsCarryThePayloadAtTheInterval)
{
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    ServerCommTimings v_timings = FastTimings();
    v_timings.ping_interval = std::chrono::milliseconds(2000);
    const auto v_start = std::chrono::steady_clock::now();
    v_fx.StartDriver(v_timings);
    ASSERT_TRUE(v_fx.WaitConnected());
    const int v_beats = v_fx.mv_owner.mv_heartbeats.load();
    // One ping per interval from the session's start (as 65 s hold two pings of 30 s):
    // the second comes two intervals after the start at the soonest.
    ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"ping\""}, 2, 15000));
    EXPECT_GE(ElapsedMs(v_start), 2 * 2000) << "pinged sooner than once an interval";
    const auto v_pings = v_fx.mv_peer.EventsWith({"\"ev\":\"ping\""});
    EXPECT_LE(v_pings.size(), 3U);
    for (const std::string& cr_ping : v_pings) {
        EXPECT_EQ("ping", testsupport::EventField(cr_ping, "data"));
    }
    EXPECT_GT(v_fx.mv_owner.mv_heartbeats.load(), v_beats) << "each ping stamps the heartbeat";
    EXPECT_EQ(30000, ServerCommTimings().ping_interval.count());
    EXPECT_EQ(90000, ServerCommTimings().silence_limit.count());
    EXPECT_EQ(600000, ServerCommTimings().queue_max_age.count());
}

TEST(ServerCommPeerTest, FaultReportsOnePerCodeWithExactMemberOrder)
{
    FaultReportQueue::ClearForTest();
    ServiceFixture v_fx;
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected());
    ServerMethodCommDriver::SetErrorInfo(errorCamera, FixedString("first"));
    ServerMethodCommDriver::SetErrorInfo(errorCamera, FixedString("second"));
    ServerMethodCommDriver::SendErrorInfo(v_fx.mv_owner);
    ServerMethodCommDriver::SendErrorInfo(v_fx.mv_owner);
    ASSERT_TRUE(v_fx.WaitReportBody("reportAbnormality"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto v_bodies = v_fx.ReportBodies();
    ASSERT_EQ(1U, v_bodies.size());
    const std::string& cr_body = v_bodies[0];
    const size_t v_time = cr_body.find(",\"occurred_time\":");
    ASSERT_NE(std::string::npos, v_time);
    EXPECT_EQ(0U, cr_body.find("{\"method\":\"reportAbnormality\",\"occurred_time\":"));
    EXPECT_NE(std::string::npos, cr_body.find(",\"code\":\"errorCamera\",\"message\":\"first\"}"));
    // After the send the code may be queued again.
    ServerMethodCommDriver::SetErrorInfo(errorCamera, FixedString("third"));
    EXPECT_EQ(1U, FaultReportQueue::GetQueuedCount());
    FaultReportQueue::ClearForTest();
}
