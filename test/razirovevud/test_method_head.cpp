// test_method_head.cpp
// What the refusal of a method reads of it without a whole parse, against what the whole
// parse of a method that is carried out reads; and the once-an-interval line of refusals.
#include "DURedEzo_MethodHead.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_IntervalLogThrottle.h"
#include "DURedEzo_ServerMethodDriverRequest.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// The outcome picks the checks a row gets. Read goes on to compare the items, NotAnObject expects
// std::bad_cast, and NotAString expects ExceptionJsonValueBadType from both the head read and the
// whole parse.
enum Outcome { Read, NotAnObject, NotAString };

// The three expected texts are compared for Read rows only; the throwing rows leave them "". In a
// Read row "" means that the item is absent, which reads as an empty text and not as an error.
struct HeadCase {
    const char* cp_body;
    Outcome mv_outcome;
    const char* cp_method;
    const char* cp_job_id;
    const char* cp_cause;
    const char* cp_why;
};

const HeadCase sc_head_cases[] = {
    {R"({"method":"desiredPtz","job_id":"j1"})", Read, "desiredPtz", "j1", "", "the usual method"},
    {R"( {"job_id":"j2" , "method" : "desiredSetting"} )", Read, "desiredSetting", "j2", "", "blanks and any order"},
    {R"({"method":"reply","cause_method":"reportDevice"})", Read, "reply", "", "reportDevice", "a reply"},
    {R"({"method":"a","method":"b","job_id":"j"})", Read, "b", "j", "", "of an item named twice the last counts"},
    {R"({"method":"desiredPtz","job_id":"j\u0031\"x"})", Read, "desiredPtz", "j1\"x", "", "escapes decoded"},
    {R"({"m\u0065thod":"desiredPtz"})", Read, "desiredPtz", "", "", "a key written with escapes"},
    {R"({"method":"desiredPtz","pad":[{"k":1},{"k":"}"},[[]],"]"],"n":-1.5e3,"t":true})", Read, "desiredPtz", "", "",
     "nested values skipped by their brackets and quotes"},
    {R"({"pad":{"method":7},"method":"desiredPtz"})", Read, "desiredPtz", "", "", "a nested item of the name is not read"},
    {R"({})", Read, "", "", "", "no items"},
    {R"({"method":"desiredPtz","job_id":5})", NotAString, "", "", "", "a job id that is a number"},
    {R"({"method":"desiredPtz","target":null})", NotAString, "", "", "", "a target that is null"},
    {R"({"method":{"a":1}})", NotAString, "", "", "", "a method that is an object"},
    {R"([{"method":"desiredPtz"}])", NotAnObject, "", "", "", "an array"},
    {R"({"method":"desiredPtz")", NotAnObject, "", "", "", "cut short"},
    {R"({"method":"desiredPtz"} x)", NotAnObject, "", "", "", "something after the object"},
    {R"({"method":"desiredPtz","pad":[1,2})", NotAnObject, "", "", "", "brackets of two kinds"},
    {R"({"method":"desiredPtz",})", NotAnObject, "", "", "", "a comma without a member"},
    {R"({"method" "desiredPtz"})", NotAnObject, "", "", "", "no colon"},
};

// The body goes in as pointer and length, so an empty string gives length 0 with a pointer that is
// not null. The bodies here are far too short for the cast to 32 bits to cut their size.
MethodHead ReadHead(const std::string& cr_body)
{
    return ReadMethodHead(reinterpret_cast<const uint8_t*>(cr_body.data()), static_cast<uint32_t>(cr_body.size()));
}

} // namespace

TEST(MethodHead, ReadsTheItemsARefusalNeedsAsTheWholeParseDoes)
{
    for (const HeadCase& cr_case : sc_head_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const std::string v_body = cr_case.cp_body;
        // The continue statements belong to the for loop, not to the switch. Only a Read row gets
        // past it; a throwing row that did would call ReadHead again outside EXPECT_THROW and fail
        // the test.
        switch (cr_case.mv_outcome) {
        case NotAnObject:
            EXPECT_THROW(ReadHead(v_body), std::bad_cast);
            continue;
        case NotAString:
            EXPECT_THROW(ReadHead(v_body), ExceptionJsonValueBadType);
            EXPECT_THROW(ServerMethodRequest(reinterpret_cast<const uint8_t*>(v_body.data()),
                                             static_cast<uint32_t>(v_body.size())),
                         ExceptionJsonValueBadType)
                << "the whole parse drops it too";
            continue;
        case Read:
            break;
        }
        const MethodHead v_head = ReadHead(v_body);
        // Comparing up to the first NUL is enough here, as no row of this table holds one.
        EXPECT_STREQ(cr_case.cp_method, v_head.mv_method.GetString());
        EXPECT_STREQ(cr_case.cp_job_id, v_head.mv_job_id.GetString());
        EXPECT_STREQ(cr_case.cp_cause, v_head.mv_cause_method.GetString());
        // A method that is carried out reads the same items by the whole parse.
        const ServerMethodRequest v_whole(reinterpret_cast<const uint8_t*>(v_body.data()),
                                          static_cast<uint32_t>(v_body.size()));
        // Both reads are held to each other as well as to the table, so a change made to one of
        // them alone shows up here.
        EXPECT_EQ(v_whole.mv_method, v_head.mv_method);
        EXPECT_EQ(v_whole.mv_job_id, v_head.mv_job_id);
        EXPECT_EQ(v_whole.mv_cause_method, v_head.mv_cause_method);
    }
}

// Twelve letters x are no JSON, so this name cannot come from parsing the text. An empty body
// likewise gives an empty method, where other text that is not an object throws std::bad_cast.
TEST(MethodHead, TwelveBytesAreTheSendResponseAndNothingIsEmpty)
{
    EXPECT_STREQ("responseSendTs", ReadHead(std::string(12, 'x')).mv_method.GetString());
    EXPECT_TRUE(ReadHead(std::string()).mv_method.IsEmpty());
}

TEST(IntervalLogThrottle, OneLineAnIntervalThatCountsTheOthers)
{
    // For a step that is not shown, mv_unshown is not compared.
    struct Step {
        int mv_at_ms;
        bool mv_shown;
        size_t mv_unshown;  // said by a shown line
        const char* cp_why;
    };
    // The steps share one throttle and build on each other, so their order matters. The events at
    // 1 and 59999 make the 2 reported at 60000, and the one at 60001 makes the 1 reported at
    // 300000.
    const Step v_steps[] = {
        {0, true, 0, "the first event is shown at once"},
        {1, false, 0, "then only counted"},
        {59999, false, 0, "up to the end of the interval"},
        {60000, true, 2, "the next line says how many were not shown"},
        {60001, false, 0, "counted again"},
        {300000, true, 1, "after a long quiet the count is what came since the last line"},
        {300001, false, 0, "and a new interval starts there"},
    };
    // The interval is 60000 ms with its end included: 59999 is still held back, 60000 is shown.
    IntervalLogThrottle v_throttle(std::chrono::seconds(60));
    // The times are handed to Admit, so the test needs no sleep. The first event falls on the
    // clock's epoch and must still be shown.
    const IntervalLogThrottle::Clock::time_point v_t0{};
    for (const Step& cr_step : v_steps) {
        SCOPED_TRACE(cr_step.cp_why);
        // A marker value: a refused event must leave it untouched, while a shown one must
        // overwrite it, even with 0 as in the first step.
        size_t v_unshown = 12345;
        const bool v_shown = v_throttle.Admit(v_t0 + std::chrono::milliseconds(cr_step.mv_at_ms), v_unshown);
        EXPECT_EQ(cr_step.mv_shown, v_shown);
        EXPECT_EQ(cr_step.mv_shown ? cr_step.mv_unshown : 12345U, v_unshown);
    }
}

// A text that holds an escaped NUL: a refusal reads it whole, the NUL within its length,
// so that its answer echoes what came and never a text cut at the NUL; a key that holds
// one names no item. The whole parse refuses such a method as bad input, with its own
// exception: neither read ends in an assertion, and no fault report is queued.
TEST(MethodHead, TextsHoldingANulAreReadWholeAndTheWholeParseRefusesThem)
{
    // The expected texts are std::string because they may hold a NUL, at which a plain C string
    // would end.
    struct Case {
        std::string mv_body;
        std::string mv_method;
        std::string mv_job_id;
        const char* cp_why;
    };
    // The explicit lengths count the NUL: "a", NUL and "b?sig=x" make 9, "desiredPtz", NUL and "x"
    // make 12. Without them the constructor would stop at the NUL and expect just "a". The bodies
    // themselves hold the six characters of the escape, not a NUL byte.
    const Case v_cases[] = {
        {R"({"method":"desiredRestart","job_id":"a\u0000b?sig=x"})", "desiredRestart", std::string("a\0b?sig=x", 9),
         "a job id"},
        {R"({"method":"desiredPtz\u0000x","job_id":"j"})", std::string("desiredPtz\0x", 12), "j", "a method name"},
        {R"({"method":"desiredPtz","job_id\u0000":"j"})", "desiredPtz", "", "a key"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // The queue is shared, so reports left by an earlier row or test would otherwise be
        // counted below.
        FaultReportQueue::ClearForTest();
        const MethodHead v_head = ReadHead(cr_case.mv_body);
        // Built from GetLength, so that what follows the NUL is compared too.
        EXPECT_EQ(cr_case.mv_method, std::string(v_head.mv_method.GetString(), v_head.mv_method.GetLength()));
        EXPECT_EQ(cr_case.mv_job_id, std::string(v_head.mv_job_id.GetString(), v_head.mv_job_id.GetLength()));
        EXPECT_THROW(ServerMethodRequest(reinterpret_cast<const uint8_t*>(cr_case.mv_body.data()),
                                         static_cast<uint32_t>(cr_case.mv_body.size())),
                     ExceptionJsonTextHoldsNul);
        // Checked after both reads, so it covers the head read and the refused whole parse
        // together.
        EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount()) << "bad input, not a fault of the software";
    }
    // Leaves the shared queue empty for tests that run later in the same process.
    FaultReportQueue::ClearForTest();
}
