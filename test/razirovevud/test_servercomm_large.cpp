// test_servercomm_large.cpp
// Large direct methods: bodies whose tree costs far more than their text (many small
// objects, "{}" side by side, deeply nested arrays). Each is counted before anything is
// built; one whose tree alone would exceed the budget is refused NG "parameterError"; the
// others are carried out one at a time by the large-method thread, each parsed once and its
// tree handed to the handler. Waiting takes no message thread from small methods; a wait
// that runs out is refused NG "processingError", and a stop drops what waits, unparsed.
// (Run under ThreadSanitizer too.)
#include "DURedEzo_ServerCommDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "DURedEzo_Limits.h"
#include "support/LogCapture.h"
#include "support/ProcessStats.h"
#include "support/ServerCommFixture.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using namespace servercommtest;

namespace {

using testsupport::WaitUntil;

// The small objects of a large method that fits the budget: 200 KB of them make a tree of
// about 11 MB.
constexpr const char* SMALL_OBJECT = R"({"a":[1,2,3],"b":"c"})";
constexpr size_t LARGE_BODY = 200 * 1000;

// Sends one large "desiredPtz" of about v_bytes whose items are cp_item.
void SendLarge(ServiceFixture& r_fx, const std::string& cr_job, size_t v_bytes = LARGE_BODY,
               const char* cp_item = SMALL_OBJECT)
{
    ASSERT_EQ("OK", r_fx.mv_peer.Command("flood_objects 1 " + std::to_string(v_bytes) + " " + cr_job + " " + cp_item));
}

void SendSmall(ServiceFixture& r_fx, const std::string& cr_job)
{
    ASSERT_EQ("OK", r_fx.mv_peer.Command(
                        "send " + MethodMessageHex(R"({"method":"requestReportPtz","job_id":")" + cr_job + "\"}")));
}

bool HandlerSaw(FakeOwner& r_owner, const std::string& cr_job)
{
    for (const ReceivedMethod& cr_method : r_owner.Methods()) {
        if (cr_method.mv_job_id == cr_job) {
            return true;
        }
    }
    return false;
}

// An array nested 120 deep, as one item.
std::string NestedArrays()
{
    return std::string(120, '[') + std::string(120, ']');
}

} // namespace

// Bodies under the 1 MB limit whose trees alone would exceed the budget: each is answered
// NG "parameterError" with the reason, and no tree is built (the heap does not grow by
// one). Parsed whole, a megabyte of "{}" would make a tree of 250 MB.
TEST(ServerCommLargeMethodConcurrency, BodiesWhoseTreesAloneExceedTheBudgetAreRefusedBeforeAnythingIsBuilt)
{
    struct Case {
        const char* cp_job;
        std::string mv_item;
        size_t mv_bytes;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"empty-objects", "{}", 1000 * 1000, "a megabyte of {} side by side"},
        {"nested-arrays", NestedArrays(), 1000 * 1000, "a megabyte of arrays nested 120 deep"},
        {"one-member-objects", R"({"p":0})", 1000 * 1000, "a megabyte of {\"p\":0}"},
        // Its tree keeps 55 MB, but the lists each array opens with stay behind as holes:
        // the parse leaves about 100 MB resident.
        {"nested-arrays-760k", NestedArrays(), 760 * 1000, "760 KB of arrays nested 120 deep"},
    };
    ServiceFixture v_fx(testsupport::LoopbackAddress(43));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    testsupport::LogCapture v_log(LOG_LV_TRACE);
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const long v_heap_before = testsupport::HeapInUseKb();
        SendLarge(v_fx, cr_case.cp_job, cr_case.mv_bytes, cr_case.mv_item.c_str());
        const std::string v_answer = std::string("{\"method\":\"reportResult\",\"job_id\":\"") + cr_case.cp_job +
                                     "\",\"cause_method\":\"desiredPtz\",\"result\":\"NG\",\"code\":\"parameterError\","
                                     "\"message\":\"The method holds too many values to be read (about ";
        EXPECT_TRUE(v_fx.WaitReportBody(v_answer, 30000)) << testing::PrintToString(v_fx.ReportBodies());
        const long v_growth = testsupport::HeapInUseKb() - v_heap_before;
        std::printf("%s: refused, heap %+ld KiB\n", cr_case.cp_why, v_growth);
        EXPECT_LT(v_growth, 16 * 1024) << "a tree was built";
        EXPECT_FALSE(HandlerSaw(v_fx.mv_owner, cr_case.cp_job)) << "handed on";
    }
    EXPECT_EQ(4U, v_log.Count("more than the 67 MB for large methods. It is refused."));
    EXPECT_EQ(0U, v_fx.mp_driver->GetLargeMethods().first);
    EXPECT_EQ(0U, v_fx.mp_driver->GetLargeMethods().second);
}

// Large methods wait for the large-method thread, which carries them out one at a time with
// the tree it parsed: while one is held in its handler, the others wait and take no message
// thread (neither waiting for its turn to parse nor held in the handler), so eight small
// methods still find eight threads and none of them is refused.
TEST(ServerCommLargeMethodConcurrency, LargeMethodsWaitingForTheirTurnTakeNoMessageThread)
{
    ServiceFixture v_fx(testsupport::LoopbackAddress(44));
    ASSERT_TRUE(v_fx.StartPeer());
    v_fx.StartDriver();
    ASSERT_TRUE(v_fx.WaitConnected(15000));
    v_fx.mv_owner.mv_hold_methods = true;
    struct HoldReleased {  // whatever the test's end, the held threads let go before the fixture
        FakeOwner& r_owner;
        ~HoldReleased() { r_owner.mv_hold_methods = false; }
    } v_release{v_fx.mv_owner};
    for (int v_i = 1; v_i <= 4; ++v_i) {
        SendLarge(v_fx, "large-" + std::to_string(v_i));
    }
    ASSERT_TRUE(WaitUntil([&] { return v_fx.mv_owner.mv_in_handler.load() >= 1; }, 30000));
    for (size_t v_i = 1; v_i <= Limits::MAX_MESSAGE_THREADS; ++v_i) {
        SendSmall(v_fx, "small-" + std::to_string(v_i));
    }
    const int v_expected = static_cast<int>(Limits::MAX_MESSAGE_THREADS) + 1;
    EXPECT_TRUE(WaitUntil([&] { return v_fx.mv_owner.mv_in_handler.load() >= v_expected; }, 30000))
        << v_fx.mv_owner.mv_in_handler.load() << " methods in their handlers";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0U, v_fx.ReportBodies().size()) << "refused: " << testing::PrintToString(v_fx.ReportBodies());
    const std::pair<size_t, size_t> v_large = v_fx.mp_driver->GetLargeMethods();
    EXPECT_EQ(3U, v_large.first) << "waiting for their turn";
    EXPECT_GT(v_large.second, Limits::LARGE_METHOD_TREE_BYTES) << "the tree of the one carried out, as counted";
    EXPECT_LT(v_large.second, Limits::LARGE_METHOD_TREE_BUDGET_BYTES);

    // Released, the large methods are carried out one after the other, each with its tree.
    v_fx.mv_owner.mv_hold_methods = false;
    EXPECT_TRUE(WaitUntil([&] { return HandlerSaw(v_fx.mv_owner, "large-4"); }, 60000));
    EXPECT_EQ(static_cast<int>(Limits::MAX_MESSAGE_THREADS) + 4, v_fx.mv_owner.mv_bodies_with_tree.load())
        << "every method handed on with the tree its thread parsed";
}

// What ends a large method's wait for its turn while another one is carried out: its wait
// running out (NG "processingError" with the reason) or the channel's stop (dropped, no
// answer). Either way it is never parsed nor handed on: neither a method whose wait ran out
// nor, at the stop, the methods that wait.
TEST(ServerCommLargeMethodConcurrency, AWaitThatRunsOutIsRefusedAndTheStopDropsWhatWaits)
{
    struct Case {
        bool mv_stop;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {false, "the wait runs out"},
        {true, "the channel stops"},
    };
    unsigned v_address = 45;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        ServiceFixture v_fx(testsupport::LoopbackAddress(v_address++));
        ASSERT_TRUE(v_fx.StartPeer());
        ServerCommTimings v_timings = FastTimings();
        v_timings.large_method_wait = std::chrono::milliseconds(cr_case.mv_stop ? 60000 : 2000);
        v_fx.mv_owner.mv_hold_prefix = "held";
        v_fx.StartDriver(v_timings);
        ASSERT_TRUE(v_fx.WaitConnected(15000));
        testsupport::LogCapture v_log(LOG_LV_INFO);
        v_fx.mv_owner.mv_hold_methods = true;
        struct HoldReleased {
            FakeOwner& r_owner;
            ~HoldReleased() { r_owner.mv_hold_methods = false; }
        } v_release{v_fx.mv_owner};
        SendLarge(v_fx, "held-1");
        ASSERT_TRUE(WaitUntil([&] { return HandlerSaw(v_fx.mv_owner, "held-1"); }, 30000));
        SendLarge(v_fx, "waits-2");
        SendLarge(v_fx, "waits-3");
        ASSERT_TRUE(WaitUntil([&] { return v_fx.mp_driver->GetLargeMethods().first == 2; }, 30000));
        if (cr_case.mv_stop) {
            v_fx.mp_driver->StopThread();
            EXPECT_TRUE(WaitUntil([&] { return v_fx.mp_driver->GetLargeMethods().first == 0; }, 10000));
        } else {
            for (const char* cp_job : {"waits-2", "waits-3"}) {
                EXPECT_TRUE(v_fx.WaitReportBody(std::string("{\"method\":\"reportResult\",\"job_id\":\"") + cp_job +
                                                    "\",\"cause_method\":\"desiredPtz\",\"result\":\"NG\","
                                                    "\"code\":\"processingError\",\"message\":\"Other large methods are "
                                                    "in progress; the method waited 2 s for its turn.\"}",
                                                15000));
            }
            EXPECT_EQ(1U, v_log.Count("A large direct method waited 2 s for its turn. It is refused."))
                << "one line an interval";
        }
        v_fx.mv_owner.mv_hold_methods = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(cr_case.mv_stop ? 500 : 1500));
        EXPECT_FALSE(HandlerSaw(v_fx.mv_owner, "waits-2")) << "parsed and handed on";
        EXPECT_FALSE(HandlerSaw(v_fx.mv_owner, "waits-3")) << "parsed and handed on";
        if (cr_case.mv_stop) {
            EXPECT_EQ(0U, v_fx.ReportBodies().size()) << testing::PrintToString(v_fx.ReportBodies());
        }
    }
}
