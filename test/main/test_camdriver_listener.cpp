// The notification listener against real clients on loopback: the Python listener
// client (half-close, keep-open, oversized, silent), curl, and raw sockets.
#include "DURedEzo_Telk_CamDriverListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DURedEzo_Telk_CamDriverHttp.h"
#include "DURedEzo_Telk_CamDriverPeerLog.h"
#include "support/CamDriverSupport.h"
#include "support/MainEventFixture.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"

namespace camdrivertest {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the measured time limits free of changes to the wall clock. The result is
// cut to whole milliseconds, so 999.9 ms counts as 999.
int64_t MsSince(Clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v_start).count();
}

// A started listener on a free port with a recording callback. The camera's address is
// 127.0.0.1, the address the raw clients and the listener client connect from; other
// addresses are 127.77.x.y.
class ListenerFixture
{
public:
    // Sets the listener up without starting it, so a test can still install mv_extra or occupy the
    // port first. The listener and the recorder point at each other: the listener calls back with
    // &mv_recorder, which is why the fixture must stay in place while the listener runs.
    explicit ListenerFixture(const CamListenerConfig& cr_config = CamListenerConfig())
        : mv_port(FreePort()), mp_listener(std::make_unique<TelkCamDriver::CgiThread>(cr_config))
    {
        mv_recorder.mp_listener = mp_listener.get();
        mp_listener->SetPortNumber(mv_port);
        mp_listener->SetCameraAddress(FixedString("127.0.0.1"));
        mp_listener->SetCallback(&CallbackRecorder::Callback, &mv_recorder);
    }
    // The stop belongs in the destructor body, while every member still exists. Members are
    // destroyed in reverse order, so mv_recorder goes before mp_listener, and a callback arriving
    // in between would write to a destroyed recorder. Tests that stop the listener themselves
    // cause a second StopHandler call here.
    ~ListenerFixture() { mp_listener->StopHandler(); }

    bool Start()
    {
        mp_listener->Start();
        return WaitListening(mv_port);
    }

    uint16_t mv_port;
    std::unique_ptr<TelkCamDriver::CgiThread> mp_listener;
    CallbackRecorder mv_recorder;
};

TEST(CamListener, RequestsAreAnsweredAndHandedOnBySize)
{
    // One request per row: mv_size goes to the client as --size, and mv_no_length leaves out the
    // Content-Length header. mv_callbacks is 1 above the 200-byte threshold and 0 at it.
    struct Case {
        int mv_size;
        const char* cp_mode;
        bool mv_no_length;
        int mv_callbacks;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {201, "halfclose", false, 1, "one byte over the threshold is handed on"},
        {200, "halfclose", false, 0, "200 bytes are answered but not handed on"},
        {201, "keepopen", false, 1, "Content-Length ends the request; the client keeps its side open"},
        {201, "halfclose", true, 1, "without Content-Length the end of stream ends the request"},
        {200, "keepopen", false, 0, "a small request of an open client is answered too"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(6);
        // A new listener and a new capture for each row let the callback count start at zero and
        // keep log lines of earlier rows out of the checks.
        ListenerFixture v_fix;
        ASSERT_TRUE(v_fix.Start());
        std::vector<std::string> v_args{"--mode", cr_case.cp_mode, "--size", std::to_string(cr_case.mv_size),
                                        "--wait", "5"};
        if (cr_case.mv_no_length) {
            v_args.push_back("--no-length");
        }
        const ClientResult v_result = RunListenerClient(v_fix.mv_port, v_args);
        EXPECT_EQ("reply", v_result.mv_outcome);
        EXPECT_EQ(ExpectedReply(), v_result.mv_reply);
        EXPECT_EQ(CAM_LISTENER_REPLY_LENGTH, v_result.mv_reply.size());
        // The client itself waits up to 5 s, so a reply that came only through some time-out would
        // break this limit.
        EXPECT_LT(v_result.mv_seconds, 2.0) << "answered at once, not after a time-out";
        // The count is read without waiting: the callback must have run by the time the client has
        // its result.
        EXPECT_EQ(cr_case.mv_callbacks, v_fix.mv_recorder.mv_count.load());
        if (cr_case.mv_callbacks == 1) {
            const std::vector<std::string> v_texts = v_fix.mv_recorder.Texts();
            ASSERT_EQ(1U, v_texts.size());
            // Position 0 means that the HTTP header and the XML declaration were cut off before
            // the text reached the callback.
            EXPECT_EQ(0U, v_texts[0].find("<wsnt:Notify>")) << v_texts[0];
            EXPECT_EQ(std::string::npos, v_texts[0].find("?>"));
        } else {
            // The text holds the literal 200 because every row without a callback uses that size.
            // A row with another small size needs its own text here.
            EXPECT_TRUE(v_log.Contains("Received data size is too small. (200 bytes)"));
        }
    }
}

TEST(CamListener, TextExtraction)
{
    struct Case {
        const char* cp_bytes;
        const char* cp_text;
        const char* cp_why;
    };
    // The rows fix the order of the search: the end of a declaration, "?>", is looked for first,
    // then the first "<" after it. In the first row the line break between the two is dropped as
    // well. With "?>tail" there is no element, so what follows the "?>" is the text.
    const Case v_cases[] = {
        {"POST / HTTP/1.1\r\n\r\n<?xml version=\"1.0\"?>\r\n<a>1</a>", "<a>1</a>", "after the declaration"},
        {"POST / HTTP/1.1\r\n\r\n<a>1</a>", "<a>1</a>", "no declaration: from the first <"},
        {"POST / HTTP/1.1\r\nX: y\r\n\r\nplain", "POST / HTTP/1.1\r\nX: y\r\n\r\nplain", "no < at all: whole"},
        {"?>tail", "tail", "declaration end but no element"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        EXPECT_EQ(cr_case.cp_text, TelkCamDriver::CgiThread::setCameraEventArgData(cr_case.cp_bytes));
    }
    // The explicit length of 6 counts x, the NUL and the four characters of <b/>. Built from the
    // literal alone, the string would end at the NUL and hold just "x", and the test would not
    // show that the search goes past a NUL byte.
    const std::string v_with_nul("x\0<b/>", 6);
    EXPECT_EQ(std::string("<b/>"), TelkCamDriver::CgiThread::setCameraEventArgData(v_with_nul));
}

TEST(CamListener, CurlGetsItsReplyWithoutClosingItsSide)
{
    ListenerFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    // The body alone has 21 + 13 + 300 + 14 = 348 bytes, so the request is over the 200-byte
    // threshold whatever its header adds, and one callback is expected.
    const std::string v_body = "<?xml version=\"1.0\"?><wsnt:Notify>" + std::string(300, 'y') + "</wsnt:Notify>";
    testsupport::PeerProcess v_curl;
    const auto v_start = Clock::now();
    ASSERT_TRUE(v_curl.Start({"/usr/bin/curl", "-sS", "--max-time", "5", "-o", "/dev/null", "-w",
                              "%{http_code} %{size_download}\\n", "-H", "Content-Type: application/soap+xml",
                              "--data-binary", v_body,
                              "http://127.0.0.1:" + std::to_string(v_fix.mv_port) + "/onvif/events"},
                             10000));
    // curl prints the status and the number of body bytes it received, as its -w format asks. The
    // doubled backslash leaves the \n for curl to turn into a line end.
    EXPECT_EQ("200 7", v_curl.FirstLine()) << "the whole 7-byte body, as its Content-Length says";
    EXPECT_LT(MsSince(v_start), 3000);
    EXPECT_EQ(1, v_fix.mv_recorder.mv_count.load());
}

TEST(CamListener, OversizedAndSilentClientsAreDropped)
{
    testsupport::LogCapture v_log(6);
    CamListenerConfig v_config;
    // Both limits are lowered to half a second so that the silent and the half-finished client are
    // dropped quickly. The oversized one has to fail on its size instead.
    v_config.idle_timeout_ms = 500;
    v_config.request_deadline_ms = 500;
    ListenerFixture v_fix(v_config);
    ASSERT_TRUE(v_fix.Start());

    // 2097152 bytes are twice the limit of 1048576, so the limit is passed well before the client
    // has sent everything.
    const ClientResult v_big = RunListenerClient(v_fix.mv_port, {"--mode", "big", "--size", "2097152", "--wait", "5"});
    // Either outcome is right: closing a socket that still has unread data makes TCP send a reset,
    // and timing decides whether the client sees that or an ordinary end of stream.
    EXPECT_TRUE(v_big.mv_outcome == "reset" || v_big.mv_outcome == "closed") << v_big.mv_outcome;
    EXPECT_TRUE(v_big.mv_reply.empty());
    EXPECT_LT(v_big.mv_seconds, 3.0);
    EXPECT_TRUE(v_log.Contains("[WARNG]")) << v_log.All();
    EXPECT_TRUE(v_log.Contains("exceeds 1048576 bytes"));

    const ClientResult v_silent = RunListenerClient(v_fix.mv_port, {"--mode", "silent", "--wait", "5"});
    EXPECT_EQ("closed", v_silent.mv_outcome);
    // The lower bound shows that the client was given its 500 ms, with 100 ms of tolerance. The
    // upper one lies below the client's own wait of 5 s, so the close must come from the listener.
    EXPECT_GE(v_silent.mv_seconds, 0.4);
    EXPECT_LT(v_silent.mv_seconds, 2.0);

    // A client that stops half-way through its request is dropped the same way.
    const int v_fd = ConnectLoopback(v_fix.mv_port);
    const std::string v_part = NotifyRequest("<a/>").substr(0, 60);
    ::send(v_fd, v_part.data(), v_part.size(), MSG_NOSIGNAL);
    bool v_closed = false;
    // An empty text alone could also mean that the 3 s ran out. v_closed tells the two apart.
    EXPECT_EQ("", ReadUntilClosed(v_fd, 3000, &v_closed));
    EXPECT_TRUE(v_closed);
    ::close(v_fd);

    // Checked before the next request, which is large enough to be handed on and would raise the
    // count itself.
    EXPECT_EQ(0, v_fix.mv_recorder.mv_count.load());
    EXPECT_EQ(ExpectedReply(), PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'z'))))
        << "the listener serves on";
}

// Lines of the capture that contain the text and were logged at level 3.
size_t CountWarnings(const testsupport::LogCapture& cr_log, const std::string& cr_text)
{
    // Comparing this number with LogCapture::Count for the same text shows the throttling: four
    // cut-off sessions give four lines, of which one is at level 3.
    size_t v_count = 0;
    for (const std::string& cr_line : cr_log.Matching(cr_text)) {
        v_count += cr_line.find("[WARNG]") != std::string::npos ? 1 : 0;
    }
    return v_count;
}

TEST(CamListener, SlowSendersAreCutOffAndARealNotificationIsAnsweredMeanwhile)
{
    // Every slot is taken by a peer that sends a byte every 300 ms: never idle for the
    // 1 s idle limit, so only the deadline of the whole request can free a slot.
    testsupport::LogCapture v_log(6);
    CamListenerConfig v_config;
    // The number of slots equals the number of slow connections started below, so the real
    // notification cannot be served until one of them is cut off.
    v_config.max_sessions = 4;
    v_config.idle_timeout_ms = 1000;
    // At a byte every 300 ms a sender gets about five bytes through in 1500 ms and is never silent
    // for 1000 ms. The deadline therefore ends the session, and the request is still far from
    // whole.
    v_config.request_deadline_ms = 1500;
    ListenerFixture v_fix(v_config);
    ASSERT_TRUE(v_fix.Start());
    testsupport::PeerProcess v_slow;
    ASSERT_TRUE(v_slow.StartPython("listener_client.py", {"--port", std::to_string(v_fix.mv_port), "--mode", "slow",
                                                          "--connections", "4", "--interval", "0.3", "--wait", "30"}));
    ASSERT_EQ("CONNECTED 4", v_slow.FirstLine());
    // CONNECTED is not enough to go on: the kernel completes a connection before the listener
    // accepts it. The session line in the log shows that the listener has begun to read.
    ASSERT_TRUE(maineventtest::WaitUntil([&v_log]() { return v_log.Count("HttpSession::do_read()") >= 4; }))
        << "the slow senders hold every slot";

    EXPECT_EQ(ExpectedReply(), PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'n')), 15000))
        << "answered while the slow senders still send";
    EXPECT_EQ(1, v_fix.mv_recorder.mv_count.load());

    std::string v_result;
    // The result line comes after the slow connections have ended, so the counts below are taken
    // when all four cuts have happened.
    ASSERT_TRUE(v_slow.ReadLine(v_result, 30000));
    EXPECT_EQ(0U, v_result.find("RESULT closed - ")) << v_result << " (the listener cut every slow sender off)";
    const std::string v_cut = "was not whole 1500 ms after its first byte; the connection is closed.";
    EXPECT_EQ(4U, v_log.Count(v_cut)) << v_log.All();
    EXPECT_EQ(1U, CountWarnings(v_log, v_cut)) << "one level-3 line per peer address and minute";
    EXPECT_TRUE(v_log.Contains("Connection from 127.0.0.1: the request was not whole"));
    EXPECT_EQ(1, v_fix.mv_recorder.mv_count.load()) << "no slow request was handed on";
}

TEST(CamListener, CameraNotifyIsAnsweredWhileSlowSendersFromOtherAddressesHoldTheirSessions)
{
    // The product's caps; the slow senders (a byte every 0.5 s from 16 other addresses) are
    // never cut off during the test, so whatever is answered is answered while they hold
    // their sessions.
    testsupport::LogCapture v_log(6);
    CamListenerConfig v_config;
    // One minute is longer than the waits of this test, so no slot becomes free through a time-out
    // and the camera's answer has to come from its reserved sessions.
    v_config.idle_timeout_ms = 60000;
    v_config.request_deadline_ms = 60000;
    ListenerFixture v_fix(v_config);
    ASSERT_TRUE(v_fix.Start());
    // The start's readiness probe is a session of the camera's address: let it be seen, then count afresh.
    ASSERT_TRUE(maineventtest::WaitUntil([&]() { return v_log.Count("HttpSession::do_read()") >= 1; }));
    v_log.Clear();
    // With 64 sessions and 8 reserved this is 56, and 256 - 56 = 200 connections are refused. The
    // refusal text checked below contains the 56 literally, so it must change together with these
    // limits.
    const size_t v_others = Limits::LISTENER_MAX_SESSIONS - Limits::LISTENER_CAMERA_RESERVED_SESSIONS;
    testsupport::PeerProcess v_slow;
    ASSERT_TRUE(v_slow.StartPython("listener_client.py",
                                   {"--port", std::to_string(v_fix.mv_port), "--mode", "slow", "--connections", "256",
                                    "--sources", "16", "--interval", "0.5", "--wait", "120"}));
    ASSERT_EQ("CONNECTED 256", v_slow.FirstLine());
    ASSERT_TRUE(maineventtest::WaitUntil(
        [&v_log, v_others]() { return v_log.Count("HttpSession::do_read()") >= v_others; }, 30000))
        << "the slow senders hold the sessions of the other addresses";

    const auto v_start = Clock::now();
    const std::string v_reply = PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'c')), 30000);
    const int64_t v_answer_ms = MsSince(v_start);
    EXPECT_EQ(ExpectedReply(), v_reply) << "the camera's Notify is answered while the slow senders hold their sessions";
    std::printf("[ measure  ] the camera's Notify beside 256 slow senders was answered in %lld ms\n",
                static_cast<long long>(v_answer_ms));
    ::testing::Test::RecordProperty("camera_notify_ms", std::to_string(v_answer_ms));
    // Neither time-out text may appear. Otherwise a slot could have become free, and the answer
    // would prove nothing about the reserved sessions.
    EXPECT_EQ(0U, v_log.Count("nothing received for")) << v_log.All();
    EXPECT_EQ(0U, v_log.Count("was not whole")) << "no slow sender's session had ended";
    // Exactly one more than the others' 56: the camera's own request, as the probe's line was
    // cleared above.
    EXPECT_EQ(v_others + 1, v_log.Count("HttpSession::do_read()")) << "the other addresses' sessions and the camera's";
    EXPECT_EQ(256 - v_others,
              v_log.Count("refused: the addresses other than the camera's hold 56 sessions, the most they may hold "
                          "together."))
        << "the slow senders beyond their sessions were closed at once, not kept waiting in the backlog";
    EXPECT_EQ(1U, CountWarnings(v_log, "refused: ")) << "said once a minute at level 3";
    EXPECT_EQ(1, v_fix.mv_recorder.mv_count.load());
}

TEST(CamListener, SessionCapsPerAddressAndForTheOtherAddresses)
{
    // Each row opens its connections and leaves the requests unfinished, so that a served
    // connection keeps its session. mv_held of them must stay open and the rest must be refused
    // with cp_refusal, which is null when no refusal is expected.
    struct Case {
        std::vector<std::pair<const char*, size_t>> mv_clients; // source address, connections
        size_t mv_max_sessions;
        size_t mv_per_peer;
        size_t mv_reserved;
        size_t mv_held; // sessions served; the other connections are closed at once
        const char* cp_refusal; // the reason of the refused ones
        const char* cp_why;
    };
    // First row: 10 connections from one address against a cap of 8, so 2 are refused. Second: 9
    // connections, 3 per address and so below the cap of 8, but the group may hold 8 - 2 = 6, so 3
    // are refused. Third: all 12 of the camera's are held despite the cap of 8, and the thirteenth
    // session is left for the notification sent at the end.
    const Case v_cases[] = {
        {{{"127.77.1.1", 10}}, 64, 8, 8, 8, "the address holds 8 sessions, the most one address may hold.",
         "one address holds at most its 8 sessions"},
        {{{"127.77.1.1", 3}, {"127.77.1.2", 3}, {"127.77.1.3", 3}}, 8, 8, 2, 6,
         "the addresses other than the camera's hold 6 sessions, the most they may hold together.",
         "the other addresses together leave the camera's sessions free"},
        {{{"127.0.0.1", 12}}, 13, 8, 2, 12, nullptr, "the camera's address is not capped below the sessions"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(6);
        CamListenerConfig v_config;
        v_config.max_sessions = cr_case.mv_max_sessions;
        v_config.max_sessions_per_peer = cr_case.mv_per_peer;
        v_config.camera_reserved_sessions = cr_case.mv_reserved;
        ListenerFixture v_fix(v_config);
        ASSERT_TRUE(v_fix.Start());
        // The start's readiness probe is a session of the camera's address: let it be seen, then count afresh.
        ASSERT_TRUE(maineventtest::WaitUntil([&]() { return v_log.Count("HttpSession::do_read()") >= 1; }));
        v_log.Clear();
        std::vector<int> v_fds;
        for (const auto& cr_client : cr_case.mv_clients) {
            for (size_t v_i = 0; v_i < cr_client.second; ++v_i) {
                const int v_fd = ConnectLoopbackFrom(v_fix.mv_port, cr_client.first);
                ASSERT_GE(v_fd, 0) << cr_client.first;
                ::send(v_fd, "POST", 4, MSG_NOSIGNAL); // an open, unfinished request
                v_fds.push_back(v_fd);
            }
        }
        const size_t v_total = v_fds.size();
        // Every connection ends up either as a session or as a refusal, so the sum reaches the
        // total once the listener has decided on all of them. The exact split is checked only
        // after that.
        EXPECT_TRUE(maineventtest::WaitUntil([&]() {
            return v_log.Count("HttpSession::do_read()") + v_log.Count(" refused: ") >= v_total;
        })) << v_log.All();
        EXPECT_EQ(cr_case.mv_held, v_log.Count("HttpSession::do_read()"));
        EXPECT_EQ(v_total - cr_case.mv_held, v_log.Count(" refused: "));
        if (cr_case.cp_refusal != nullptr) {
            EXPECT_EQ(v_total - cr_case.mv_held, v_log.Count(cr_case.cp_refusal)) << v_log.All();
            EXPECT_EQ(1U, CountWarnings(v_log, " refused: ")) << "one level-3 line for them all";
        }
        // A served connection has nothing to read; a refused one reads its end of stream.
        const auto v_closed = [&v_fds]() {
            size_t v_count = 0;
            for (int v_fd : v_fds) {
                pollfd v_pfd{v_fd, POLLIN, 0};
                v_count += ::poll(&v_pfd, 1, 0) > 0 ? 1 : 0;
            }
            return v_count;
        };
        // The refusal may be logged before the client side sees the close, hence the wait. The
        // exact comparison that follows would also catch a served connection that had been closed.
        EXPECT_TRUE(maineventtest::WaitUntil([&]() { return v_closed() >= v_total - cr_case.mv_held; }));
        EXPECT_EQ(v_total - cr_case.mv_held, v_closed()) << "the refused connections were closed, the served ones are open";
        // This request comes from the camera's address and each row leaves it a free session, so
        // it has to be answered while the connections above are still open.
        EXPECT_EQ(ExpectedReply(), PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'k')), 15000))
            << "the camera's notification is served beside them";
        for (int v_fd : v_fds) {
            ::close(v_fd);
        }
    }
}

TEST(CamListener, RefusalsAreLoggedAtLevelThreeOncePerPeerAndInterval)
{
    // Times are made up and passed to Admit, so the test covers minutes without sleeping.
    const PeerLogThrottle::Clock::time_point v_t0{};
    const auto v_at = [v_t0](int64_t v_ms) { return v_t0 + std::chrono::milliseconds(v_ms); };
    struct Case {
        const char* cp_peer;
        int64_t mv_at_ms;
        bool mv_shown;
        size_t mv_unshown; // when shown: refusals of the entry not shown since its last line
        const char* cp_why;
    };
    // One throttle for the whole table: 60 s, at most 3 addresses remembered.
    const Case v_cases[] = {
        {"10.0.0.1", 0, true, 0, "the first refusal of an address is shown"},
        {"10.0.0.1", 1000, false, 0, "the second within the interval is not"},
        {"10.0.0.1", 59999, false, 0, "nor one just before its end"},
        {"10.0.0.2", 1000, true, 0, "another address has its own line"},
        {"10.0.0.1", 60000, true, 2, "at the end of the interval: shown, with the two not shown"},
        {"10.0.0.1", 60001, false, 0, "a new interval began with that line"},
        {"10.0.0.3", 2000, true, 0, "the third address fills the table"},
        {"10.0.0.4", 3000, true, 0, "beyond it: the shared entry of all other addresses"},
        {"10.0.0.5", 4000, false, 0, "which throttles every further address together"},
        {"10.0.0.6", 200000, true, 0, "once the others' intervals are over, an address gets its own entry again"},
    };
    PeerLogThrottle v_throttle(std::chrono::milliseconds(60000), 3);
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // 99 is not an expected value in any row, so a shown refusal for which Admit left the
        // number unset would fail.
        size_t v_unshown = 99;
        EXPECT_EQ(cr_case.mv_shown, v_throttle.Admit(cr_case.cp_peer, v_at(cr_case.mv_at_ms), v_unshown));
        if (cr_case.mv_shown) {
            EXPECT_EQ(cr_case.mv_unshown, v_unshown);
        }
        EXPECT_LE(v_throttle.GetPeerCount(), 4U) << "three addresses and the shared entry at most";
    }
    // Only the entry of the last address is left; the three addresses and the shared entry were
    // dropped by the call at 200000.
    EXPECT_EQ(1U, v_throttle.GetPeerCount()) << "the expired entries were forgotten";
}

TEST(CamListener, AtMostSixtyFourSessionsAtOnce)
{
    testsupport::LogCapture v_log(6);
    ListenerFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    // The start's readiness probe is a session too: let it be seen, then count afresh.
    ASSERT_TRUE(maineventtest::WaitUntil([&]() { return v_log.Count("HttpSession::do_read()") >= 1; }));
    v_log.Clear();
    std::vector<int> v_idle;
    for (size_t v_i = 0; v_i < Limits::LISTENER_MAX_SESSIONS; ++v_i) {
        const int v_fd = ConnectLoopback(v_fix.mv_port);
        ASSERT_GE(v_fd, 0);
        ::send(v_fd, "POST", 4, MSG_NOSIGNAL); // an open, unfinished request
        v_idle.push_back(v_fd);
    }
    ASSERT_TRUE(maineventtest::WaitUntil(
        [&v_log]() { return v_log.Count("HttpSession::do_read()") >= Limits::LISTENER_MAX_SESSIONS; }, 30000))
        << "all 64 accepted";
    const std::string v_request = NotifyRequest(std::string(300, 'q'));
    // Connecting and sending succeed although nobody accepts yet, because the kernel completes the
    // connection and keeps the bytes. Unlike a connection over an address cap, this one is not
    // refused.
    const int v_waiting = ConnectLoopback(v_fix.mv_port); // waits in the backlog
    ASSERT_GE(v_waiting, 0);
    ::send(v_waiting, v_request.data(), v_request.size(), MSG_NOSIGNAL);
    // Half a second without data ends the read but leaves the connection open, so the same
    // descriptor can be read again once a slot is free.
    EXPECT_EQ("", ReadUntilClosed(v_waiting, 500)) << "not served while every slot is taken";
    EXPECT_EQ(0, v_fix.mv_recorder.mv_count.load());

    ::close(v_idle.back());
    // Without this the clean-up loop would close the same descriptor twice, and by then the number
    // may belong to another socket.
    v_idle.pop_back();
    EXPECT_EQ(ExpectedReply(), ReadUntilClosed(v_waiting, 3000)) << "served once a slot is free";
    EXPECT_EQ(1, v_fix.mv_recorder.mv_count.load());
    ::close(v_waiting);
    for (int v_fd : v_idle) {
        ::close(v_fd);
    }
}

TEST(CamListener, ThrowingCallbackStillRepliesAndTheNextRequestIsServedAtOnce)
{
    testsupport::LogCapture v_log(6);
    ListenerFixture v_fix;
    std::atomic<bool> v_throw{true};
    v_fix.mv_recorder.mv_extra = [&v_throw]() {
        // exchange returns the old value and clears it in one step, so the first callback throws
        // and later ones do not.
        if (v_throw.exchange(false)) {
            throw std::runtime_error("callback broke");
        }
    };
    ASSERT_TRUE(v_fix.Start());
    const std::string v_request = NotifyRequest(std::string(300, 'e'));
    EXPECT_EQ(ExpectedReply(), PostAndRead(v_fix.mv_port, v_request, 3000));
    EXPECT_TRUE(v_log.Contains("An error occurred in TelkCamDriver::CgiThread::handleNotifyData. (callback broke)"))
        << v_log.All();
    const auto v_start = Clock::now();
    EXPECT_EQ(ExpectedReply(), PostAndRead(v_fix.mv_port, v_request, 3000));
    // A failed listening pass is followed by a pause of about 5 s. An exception from the callback
    // must not lead into that pause.
    EXPECT_LT(MsSince(v_start), 1000) << "no pause after the failed callback";
    // The call that threw is counted too.
    EXPECT_EQ(2, v_fix.mv_recorder.mv_count.load());
}

// Starts the listener while another socket holds its port; the held socket's descriptor
// once the listener's first pass has failed, or -1.
int StartOnAHeldPort(ListenerFixture& r_fix, testsupport::LogCapture& r_log)
{
    // The port has to be taken before the listener starts, or its first pass would bind it. On
    // success the caller owns the returned descriptor and must close it; on failure nothing is
    // left open.
    const int v_holder = HoldPort(r_fix.mv_port);
    if (v_holder < 0) {
        return -1;
    }
    // Calls the listener directly, since the fixture's Start would go on to wait for a listening
    // port.
    r_fix.mp_listener->Start();
    // This log line marks the end of the failed pass. From here on the listener is in its pause
    // before the next try.
    if (!maineventtest::WaitUntil([&r_log]() { return r_log.Contains("Stop waiting http request."); })) {
        ::close(v_holder);
        return -1;
    }
    return v_holder;
}

TEST(CamListener, PortHeldByAnotherSocketIsBoundOnceFreed)
{
    testsupport::LogCapture v_log(6);
    ListenerFixture v_fix;
    const int v_holder = StartOnAHeldPort(v_fix, v_log);
    ASSERT_GE(v_holder, 0) << v_log.All();
    ::close(v_holder);
    const auto v_freed = Clock::now();
    std::string v_reply;
    // Attempts fail until the listener has bound the port, so they are repeated. The loop runs to
    // 8 s, beyond the 6.5 s allowed below, so a late bind shows up as late and not as a missing
    // reply.
    while (v_reply != ExpectedReply() && MsSince(v_freed) < 8000) {
        v_reply = PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'p')), 1000);
        if (v_reply != ExpectedReply()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(ExpectedReply(), v_reply);
    EXPECT_LT(MsSince(v_freed), 6500) << "the next pass comes about 5 s after the failed one";
}

TEST(CamListener, StopDuringThePauseAfterAFailedPassIsQuick)
{
    testsupport::LogCapture v_log(6);
    ListenerFixture v_fix;
    const int v_holder = StartOnAHeldPort(v_fix, v_log);
    ASSERT_GE(v_holder, 0) << v_log.All();
    const auto v_start = Clock::now();
    // The port is still held during the stop, so the listener cannot leave its pause by binding
    // successfully.
    EXPECT_TRUE(v_fix.mp_listener->StopHandler());
    EXPECT_LT(MsSince(v_start), 1000) << "the 5-second pause ends with the stop";
    ::close(v_holder);
}

TEST(CamListener, StopWithIdleConnectionsReturnsWithinOneSecond)
{
    ListenerFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    std::vector<int> v_open;
    for (int v_i = 0; v_i < 5; ++v_i) {
        v_open.push_back(ConnectLoopback(v_fix.mv_port));
        ::send(v_open.back(), "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL);
    }
    // Gives the listener time to accept the five connections and read their first line, so that
    // the stop meets open sessions.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto v_start = Clock::now();
    EXPECT_TRUE(v_fix.mp_listener->StopHandler());
    EXPECT_LT(MsSince(v_start), 1000);
    for (int v_fd : v_open) {
        bool v_closed = false;
        EXPECT_EQ("", ReadUntilClosed(v_fd, 2000, &v_closed)) << "not answered";
        EXPECT_TRUE(v_closed) << "the idle connection is closed by the stop";
        ::close(v_fd);
    }
}

// ---- stop against a running callback (also under ThreadSanitizer) ----

TEST(CamListenerConcurrency, StopWhileTheCallbackWaitsForTheStoppersMutex)
{
    // Both rounds stop the listener while the stopping thread holds a mutex the callback wants. A
    // stop that waited without limit would deadlock in the blind round, because the mutex is
    // released only after StopHandler returns.
    for (const bool v_watches_stop : {true, false}) {
        SCOPED_TRACE(v_watches_stop ? "the callback watches the stop" : "the callback waits blindly");
        ListenerFixture v_fix;
        Mutex v_held_by_stopper;
        std::atomic<bool> v_entered{false};
        std::atomic<int> v_outcome{-1}; // 1 locked, 0 gave up
        v_fix.mv_recorder.mv_extra = [&]() {
            v_entered.store(true);
            if (v_watches_stop) {
                // A false result means that the stop was seen and the mutex was not taken, so it
                // may be released only after true.
                const bool v_locked = LockUnlessListenerStopping(v_held_by_stopper);
                if (v_locked) {
                    v_held_by_stopper.ReleaseLock();
                }
                v_outcome.store(v_locked ? 1 : 0);
            } else {
                MutexLocker v_lock(v_held_by_stopper);
                v_outcome.store(1);
            }
        };
        ASSERT_TRUE(v_fix.Start());
        // Taken before the client posts, so the callback is certain to find the mutex held.
        v_held_by_stopper.GetLock();
        std::thread v_client(
            [&v_fix]() { PostAndRead(v_fix.mv_port, NotifyRequest(std::string(300, 'c')), 3000); });
        // FAIL returns from the test, and destroying a thread that was not joined ends the whole
        // program. The mutex is released before the join so that a callback arriving late cannot
        // block on it.
        if (!maineventtest::WaitUntil([&v_entered]() { return v_entered.load(); })) {
            v_held_by_stopper.ReleaseLock();
            v_client.join();
            FAIL() << "the callback never ran";
        }

        const auto v_start = Clock::now();
        const bool v_ended = v_fix.mp_listener->StopHandler();
        EXPECT_LT(MsSince(v_start), 1000) << "the stop never waits long for the callback";
        if (v_watches_stop) {
            EXPECT_TRUE(v_ended) << "the callback saw the stop and returned";
            // No wait is needed: a true result from StopHandler means that the listener's thread
            // has ended, so the callback has stored its outcome.
            EXPECT_EQ(0, v_outcome.load());
        } else {
            EXPECT_FALSE(v_ended) << "the blind callback still waits";
        }
        v_held_by_stopper.ReleaseLock();
        v_client.join();
        // The blind callback can finish only now. The thread must end within this iteration,
        // because the mutex and the atomics it uses are declared after the fixture and are
        // destroyed before the fixture's destructor stops the listener.
        EXPECT_TRUE(v_fix.mp_listener->WaitThreadEndFor(5000));
    }
}

TEST(CamListenerConcurrency, HundredStopStartRoundsWhileClientsPost)
{
    ListenerFixture v_fix;
    ASSERT_TRUE(v_fix.Start());
    std::atomic<bool> v_done{false};
    std::atomic<int> v_replies{0};
    const std::string v_request = NotifyRequest(std::string(400, 'r'));
    std::thread v_poster([&]() {
        // Bounded: at most 20,000 posts or 60 s.
        const auto v_end = Clock::now() + std::chrono::seconds(60);
        for (int v_i = 0; v_i < 20000 && !v_done.load() && Clock::now() < v_end; ++v_i) {
            // Posts that meet a stopped listener fail and are simply not counted; the test needs
            // only some of them to succeed.
            if (PostAndRead(v_fix.mv_port, v_request, 500) == ExpectedReply()) {
                ++v_replies;
            }
        }
    });
    int64_t v_longest = 0;
    for (int v_round = 0; v_round < 100; ++v_round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto v_start = Clock::now();
        // EXPECT and not ASSERT: an early return would destroy v_poster while it is still running.
        EXPECT_TRUE(v_fix.mp_listener->StopHandler());
        v_longest = std::max<int64_t>(v_longest, MsSince(v_start));
        v_fix.mp_listener->Start();
    }
    // Set before the join, or the poster would go on until its own bound is reached.
    v_done.store(true);
    v_poster.join();
    EXPECT_LT(v_longest, 2000);
    EXPECT_GT(v_replies.load(), 0);
    EXPECT_GT(v_fix.mv_recorder.mv_count.load(), 0);
    // The last round ends with a start, so the port must accept connections again after a hundred
    // restarts.
    ASSERT_TRUE(WaitListening(v_fix.mv_port)) << "listening after the last start";
}

} // namespace
} // namespace camdrivertest
