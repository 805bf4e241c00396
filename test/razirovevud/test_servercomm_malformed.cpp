// test_servercomm_malformed.cpp
// A flood of malformed methods (a name that is not a text, no name at all, a body that is
// no JSON object) and of messages that are no message of the channel: each is dropped
// unanswered on the reading thread, without a message thread, and the log says so once an
// interval with the count of those it did not show, as it does for refused methods. The
// method that follows the flood finds every message thread free and is carried out.
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "support/LogCapture.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

namespace {

using testsupport::WaitUntil;

constexpr size_t FLOOD = 10000;
// The lines of a slow syslog reader: a flood logged line by line holds every writer.
constexpr unsigned SLOW_READER_LINES_PER_SECOND = 2000;
constexpr std::chrono::milliseconds LINE_INTERVAL{2000};
const char* const UNSHOWN_HEAD = " (";
const char* const UNSHOWN_TAIL = " more malformed messages since the last such line)";

// The malformed messages the shown lines account for: each line stands for itself and for
// the count it names of those not shown before it.
size_t AccountedMessages(const std::vector<std::string>& cr_shown)
{
    size_t v_total = 0;
    for (const std::string& cr_line : cr_shown) {
        size_t v_count = 0;
        const size_t v_tail = cr_line.find(UNSHOWN_TAIL);
        if (v_tail != std::string::npos) {
            const size_t v_head = cr_line.rfind(UNSHOWN_HEAD, v_tail);
            v_count = std::stoul(cr_line.substr(v_head + 2, v_tail - v_head - 2));
        }
        v_total += 1 + v_count;
    }
    return v_total;
}

} // namespace

TEST(ServerCommMalformedFloodConcurrency, MalformedMessagesAreLoggedOnceAnIntervalWithTheCountOfTheRest)
{
    struct Case {
        const char* cp_why;
        std::string mv_frame_hex; // the frame the peer floods
        const char* cp_line;      // what the shown lines say
    };
    const Case v_cases[] = {
        {"a method whose name is not a text", MethodMessageHex(R"({"method":1,"job_id":"mf"})"),
         "An unexpected error has occurred. (method"},
        {"a method without a name", MethodMessageHex(R"({"job_id":"mf"})"), "Invalid method."},
        {"a body that is no JSON object", MethodMessageHex(R"(["desiredPtz","mf"])"),
         "An unexpected error has occurred. (std::bad_cast)"},
        {"a message of an unknown kind", "00017e7e" + std::string(40, '0'), "Invalid data kind. 7E 7E."},
    };
    unsigned v_address = 40;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        testsupport::LogCapture v_log(LOG_LV_WARNG, SLOW_READER_LINES_PER_SECOND);
        ServiceFixture v_fx(testsupport::LoopbackAddress(v_address++));
        ASSERT_TRUE(v_fx.StartPeer());
        v_fx.mv_owner.mv_answer_methods = true;
        ServerCommTimings v_timings = FastTimings();
        v_timings.refusal_log_interval = LINE_INTERVAL;
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected());
        const auto v_start = std::chrono::steady_clock::now();

        ASSERT_EQ("OK", v_fx.mv_peer.Command("flood " + std::to_string(FLOOD) + " " + cr_case.mv_frame_hex));
        ASSERT_TRUE(v_fx.mv_peer.WaitFor({"\"ev\":\"flood_done\""}, 1, 120000));
        // A method after the flood is carried out on the same connection: the flood has been
        // read, and none of it took a message thread.
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"desiredPtz","job_id":"after"})")));
        EXPECT_TRUE(v_fx.WaitReportBody("\"job_id\":\"after\",\"cause_method\":\"desiredPtz\",\"result\":\"OK\"", 60000))
            << testing::PrintToString(v_fx.ReportBodies());
        EXPECT_EQ(1U, v_fx.mp_driver->GetMessageThreadCount()) << "message threads started for the flood";
        // One more once the interval has passed: its line names every one not shown before.
        const auto v_flood_read = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() - v_flood_read > LINE_INTERVAL; },
                              static_cast<int>(LINE_INTERVAL.count()) + 1000));
        ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + cr_case.mv_frame_hex));
        const auto v_shown = [&v_log, &cr_case] { return v_log.Matching(cr_case.cp_line); };
        EXPECT_TRUE(WaitUntil([&] { return AccountedMessages(v_shown()) == FLOOD + 1; }, 30000))
            << AccountedMessages(v_shown()) << " of " << FLOOD + 1 << " accounted for\n"
            << v_log.All().substr(0, 4000);

        const std::vector<std::string> v_lines = v_shown();
        const auto v_intervals = (std::chrono::steady_clock::now() - v_start) / LINE_INTERVAL;
        std::printf("%s: %zu malformed messages, %zu lines (%zu lines in all)\n", cr_case.cp_why, FLOOD + 1,
                    v_lines.size(), v_log.Lines().size());
        EXPECT_LE(v_lines.size(), static_cast<size_t>(1 + v_intervals)) << v_log.All().substr(0, 4000);
        ASSERT_FALSE(v_lines.empty());
        EXPECT_NE(std::string::npos, v_lines.back().find(UNSHOWN_TAIL)) << v_lines.back();
        EXPECT_EQ(1U, v_fx.mv_peer.EventsWith({"\"ev\":\"upgrade\""}).size()) << "the connection held";
        EXPECT_TRUE(v_fx.mv_peer.EventsWith({"\"ev\":\"disconnect\""}).empty());
        for (const ReceivedMethod& cr_method : v_fx.mv_owner.Methods()) {
            EXPECT_EQ("after", cr_method.mv_job_id) << "a malformed method reaches no handler";
        }
    }
}

// A reply whose text holds an escaped NUL is dropped on every path: with message threads
// free, and with every one of them taken (where only the reply's head is read). Its cause
// method is never read up to the NUL: "reportDevice\u0000..." is not the device's reply,
// and the busy path never hands it on as a reply to "reportDevice".
TEST(ServerCommMalformedFloodConcurrency, RepliesWhoseTextsHoldANulAreDroppedAlsoWhileEveryThreadIsTaken)
{
    const char* const v_bodies[] = {
        R"({"method":"reply","job_id":"n1","cause_method":"reportDevice\u0000tail"})",
        R"({"method":"reply","job_id":"n\u00002","cause_method":"reportDevice"})",
        R"({"method":"reply","cause_method":"reportDevice","extra":["\u0000"]})",
    };
    ServiceFixture v_fx(testsupport::LoopbackAddress(42));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    const std::string v_dropped_line = "A method whose text holds the character U+0000 is dropped.";
    for (const bool v_busy : {false, true}) {
        if (v_busy) {
            v_fx.mv_owner.mv_hold_methods = true;
            for (size_t v_i = 0; v_i < Limits::MAX_MESSAGE_THREADS; ++v_i) {
                ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(R"({"method":"desiredPtz","job_id":"held"})")));
            }
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return v_fx.mv_owner.mv_in_handler.load() == static_cast<int>(Limits::MAX_MESSAGE_THREADS); }, 15000));
        }
        for (const char* cp_body : v_bodies) {
            SCOPED_TRACE(std::string(cp_body) + (v_busy ? ", every thread taken" : ", threads free"));
            const size_t v_dropped = v_log.Count(v_dropped_line);
            ASSERT_EQ("OK", v_fx.mv_peer.Command("send " + MethodMessageHex(cp_body)));
            EXPECT_TRUE(testsupport::WaitUntil([&] { return v_log.Count(v_dropped_line) > v_dropped; }, 15000))
                << "not dropped as holding a NUL";
        }
    }
    v_fx.mv_owner.mv_hold_methods = false;
    for (const ReceivedMethod& cr_method : v_fx.mv_owner.Methods()) {
        EXPECT_NE("reply", cr_method.mv_method) << "a reply holding a NUL was handed on (cause " << cr_method.mv_cause << ")";
    }
}
