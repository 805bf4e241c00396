// test_aplevent_methods.cpp
// The outcome of a direct-method event as the dispatcher reads it: a procedure that
// throws, or that ends without a result, is a failure with a code, never a success.
#include "DURedEzo_AplEventMethods.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "DURedEzo_EventProcedures.h"
#include "support/MainEventFixture.h"

using namespace maineventtest;

namespace {

// Procedures whose PTZ setting does what the test says.
class ScriptedProcedures : public EventProcedures
{
public:
    explicit ScriptedProcedures(std::function<void(AplEventDirectMethod&)> v_script) : mv_script(std::move(v_script)) {}
    // Exceptions from the script are not caught here, so they reach the code that runs the
    // procedure, which is what the throwing cases need.
    void OnPTZSetting(MainEventThread&, AplEvent_OnPTZSetting& r_event) override { mv_script(r_event); }

private:
    std::function<void(AplEventDirectMethod&)> mv_script;
};

} // namespace

// Runs each script through RunMethodEvent and compares the returned flag, code and message with
// the expected ones.
TEST(AplEventMethodsConcurrency, OutcomeOfTheProcedure)
{
    // The message is a std::string because one case builds its expected text at run time.
    struct Case {
        const char* why;
        std::function<void(AplEventDirectMethod&)> script;
        bool ok;
        const char* code;
        std::string message;
    };
    // Together the cases fix the order of precedence: a throw overrides an OK set before it, but a
    // failure already set keeps its own code and message. In the long-text case 128 letters plus
    // "TAIL" make 132 characters, and the last four must be gone.
    const Case v_cases[] = {
        {"success", [](AplEventDirectMethod& r_e) { r_e.SetResultOK(); }, true, "", ""},
        {"no result set", [](AplEventDirectMethod&) {}, false, "unknownError", "The request ended without a result."},
        {"throws a standard exception", [](AplEventDirectMethod&) { throw std::runtime_error("camera gone"); }, false,
         "unknownError", "camera gone"},
        {"throws after setting OK", [](AplEventDirectMethod& r_e) { r_e.SetResultOK(); throw std::runtime_error("late"); },
         false, "unknownError", "late"},
        {"wrong JSON type not caught", [](AplEventDirectMethod&) { throw ExceptionJsonValueBadType("pan"); }, false,
         "parameterError: Unexpected JSON", "pan"},
        {"own failure", [](AplEventDirectMethod& r_e) { r_e.SetResult(500, FixedString("notSupportPtz"), FixedString("no PTZ")); },
         false, "notSupportPtz", "no PTZ"},
        {"throws after setting its own failure",
         [](AplEventDirectMethod& r_e) {
             // This failure comes first, so "late" must not replace its message.
             r_e.SetResult(500, FixedString("cameraControlError"), FixedString("PTZ move refused"));
             throw std::runtime_error("late");
         },
         false, "cameraControlError", "PTZ move refused"},
        {"wrong JSON type after its own parameter error",
         [](AplEventDirectMethod& r_e) {
             // Without the earlier result, the exception alone would give "parameterError:
             // Unexpected JSON", as in the case above that only throws.
             r_e.SetResult(400, FixedString("parameterError: pan"), FixedString("pan missing"));
             throw ExceptionJsonValueBadType("tilt");
         },
         false, "parameterError: pan", "pan missing"},
        {"long exception text is cut to 128 characters",
         [](AplEventDirectMethod&) { throw std::runtime_error(std::string(128, 'a') + "TAIL"); }, false, "unknownError",
         std::string(128, 'a')},
        {"message without code", [](AplEventDirectMethod& r_e) { r_e.SetResult(500, FixedString(), FixedString("m")); },
         false, "unknownError", "m"},
    };
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    // p_body has to stay alive through the loop, since cr_payload refers into the object it owns.
    const std::shared_ptr<JSONValueBase> p_body = JSONValueBase::Parse(FixedString("{\"method\":\"desiredPtz\"}"));
    // The cast is unchecked; it holds because the parsed text is a JSON object.
    const auto& cr_payload = static_cast<const JSONValue_Object&>(*p_body);
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        // The same thread serves all cases, so a procedure that threw must leave it able to run
        // the next one.
        r_thread.SetEventProcedures(std::make_shared<ScriptedProcedures>(cr_case.script));
        FixedString v_code;
        FixedString v_message;
        EXPECT_EQ(cr_case.ok, r_thread.RunMethodEvent(AplEventKind_OnPTZSetting, cr_payload, v_code, v_message));
        EXPECT_STREQ(cr_case.code, v_code.GetString());
        EXPECT_EQ(cr_case.message, std::string(v_message.GetString()));
    }
}

// No procedures are set here, so the thread answers with those it starts with.
TEST(AplEventMethodsConcurrency, DefaultProceduresAnswerEveryMethodAsAFailure)
{
    EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Start();
    JSONValue_Object v_body;
    // The kinds are given as plain numbers, and the list is not continuous: 11 and 19 are left
    // out. The trace names the kind when a check fails.
    for (int32_t v_kind : {7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 20}) {
        SCOPED_TRACE(v_kind);
        FixedString v_code;
        FixedString v_message;
        EXPECT_FALSE(r_thread.RunMethodEvent(v_kind, v_body, v_code, v_message));
        EXPECT_STREQ("unknownError", v_code.GetString());
    }
    FixedString v_code;
    FixedString v_message;
    // An event kind that is no direct method must be refused too; only the return value is
    // checked, not the code.
    EXPECT_FALSE(r_thread.RunMethodEvent(AplEventKind_Start, v_body, v_code, v_message)) << "no direct method";
}

// Needs no event thread: the event is built and abandoned directly by the test.
TEST(AplEventMethodsTest, AbandonedEventIsAFailure)
{
    JSONValue_Object v_body;
    AplEvent_OnGetLog v_event(v_body);
    v_event.Abandon();
    // Abandoning must also release whoever waits for the event, not just record a failure; the
    // limit of 1000 ms keeps a missing signal from hanging the test.
    EXPECT_TRUE(v_event.WaitProcDoneFor(1000));
    FixedString v_code;
    FixedString v_message;
    EXPECT_FALSE(v_event.GetOutcome(v_code, v_message));
    EXPECT_STREQ("unknownError", v_code.GetString());
    EXPECT_STREQ("The request was not processed.", v_message.GetString());
}
