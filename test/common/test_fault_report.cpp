// test_fault_report.cpp
// The one error path of the catch sites: the line it logs (level, place, text) and the
// report it queues, for each form a site may ask for.
#include "DURedEzo_FaultReport.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "DURedEzo_Log.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// The code and message of the one queued report (empties the queue).
std::pair<std::string, std::string> TakeOnlyReport()
{
    ErrorInfo v_info;
    // Anything but exactly one report gives a pair such as "(0 reports)" with an empty message. It
    // matches no expected pair, and the failure output then shows the count. The queue is not
    // emptied on this path.
    if (FaultReportQueue::GetQueuedCount() != 1 || !FaultReportQueue::PeekOldest(v_info)) {
        return {"(" + std::to_string(FaultReportQueue::GetQueuedCount()) + " reports)", ""};
    }
    // The items are read after the queue is emptied, so this relies on v_info keeping mp_items
    // valid by itself.
    FaultReportQueue::ClearForTest();
    return {(*v_info.mp_items)[FixedString("code")].GetString(), (*v_info.mp_items)[FixedString("message")].GetString()};
}

} // namespace

TEST(CaughtExceptionReportTest, EachFormLogsOneLineAndQueuesOneReport)
{
    const std::string v_long(300, 'w'); // longer than a line of 256 bytes and a message of 128
    const std::runtime_error v_error("disk gone");
    const std::runtime_error v_long_error(v_long.c_str());
    const std::bad_alloc v_no_memory;
    // One call of ReportCaughtException with its expected log line and report. The errors are
    // pointed to, not copied, so they must outlive the table.
    struct Case {
        const std::exception* p_error;
        // Parts left out keep their defaults: the cause as message, no tag, and the code
        // errorSoftException.
        FaultForm form;
        std::string line;    // the logged text after the place
        std::string code;
        std::string message;
        const char* why;
    };
    const std::string v_line = "An error occurred in Op::Run. (disk gone)";
    // The prefix "An error occurred in Op::Run. (" has 31 characters. With FaultText::Line the
    // text is cut to 255, so 224 of the 300 w's remain and the closing bracket is lost. With
    // CauseFirst128 only the queued message is cut; the logged line keeps all 332 characters. For
    // bad_alloc the tag and the caller's code are both ignored.
    const Case v_cases[] = {
        {&v_error, {}, v_line, "errorSoftException", "disk gone", "default: the cause is the message"},
        {&v_error, {FaultText::Line}, v_line, "errorSoftException", v_line, "the whole line is the message"},
        {&v_error, {FaultText::Line, "Owner::Start"}, "[Owner::Start] " + v_line, "errorSoftException",
         "[Owner::Start] " + v_line, "a tag in front"},
        {&v_error, {FaultText::Cause, nullptr, "errorCamera"}, v_line, "errorCamera", "disk gone", "the caller's code"},
        {&v_long_error, {FaultText::CauseFirst128}, "An error occurred in Op::Run. (" + v_long + ")",
         "errorSoftException", v_long.substr(0, 128), "the first 128 bytes of the cause"},
        {&v_long_error, {FaultText::Line}, ("An error occurred in Op::Run. (" + v_long).substr(0, 255),
         "errorSoftException", ("An error occurred in Op::Run. (" + v_long).substr(0, 255), "a line of 256 bytes"},
        {&v_no_memory, {FaultText::Line, "Owner::Start", "errorCamera"}, "Bad Alloc!!", "errorMemResource",
         "Bad Alloc", "memory exhaustion, whatever the form"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        FaultReportQueue::ClearForTest();
        // A new capture for each case, so the count below covers this call alone.
        testsupport::LogCapture v_log(LOG_LV_ERROR);
        // The error is passed as a std::exception reference, so bad_alloc has to be recognised by
        // its dynamic type.
        ReportCaughtException("src/x.cpp", "Run", 9, "Op::Run", *cr_case.p_error, cr_case.form);
        const auto v_lines = v_log.Lines();
        ASSERT_EQ(1U, v_lines.size());
        const std::string& cr_line = v_lines[0].mv_line;
        // The closing line break is part of the search, so a line that runs on past the expected
        // cut does not match.
        EXPECT_NE(std::string::npos, cr_line.find("[ERROR] src/x.cpp:Run(L.9):  " + cr_case.line + "\n")) << cr_line;
        EXPECT_EQ(std::make_pair(cr_case.code, cr_case.message), TakeOnlyReport());
    }
}

TEST(CaughtExceptionReportTest, MacrosPlaceTheLineInTheCallerOrUnderTheNamedFunction)
{
    FaultReportQueue::ClearForTest();
    testsupport::LogCapture v_log(LOG_LV_ERROR);
    const std::runtime_error v_error("e");
    DUREDEZO_REPORT_EXCEPTION("Op::Run", v_error);
    // Only the function name is replaced; the file is still the one that contains the macro.
    DUREDEZO_REPORT_EXCEPTION_AS("threadProc", "Op::Run", v_error);
    DUREDEZO_LOG_AS(LOG_LV_ERROR, "threadProc", "plain %d", 1);
    // Two reports and one plain line. Both reports share a code, but the queue's message about
    // dropping the second is at debug level and stays out of this capture.
    ASSERT_EQ(3U, v_log.Lines().size());
    EXPECT_NE(std::string::npos, v_log.Lines()[0].mv_line.find("] test/common/test_fault_report.cpp:TestBody(L."));
    EXPECT_NE(std::string::npos, v_log.Lines()[1].mv_line.find("] test/common/test_fault_report.cpp:threadProc(L."));
    EXPECT_NE(std::string::npos, v_log.Lines()[2].mv_line.find(":threadProc(L.")) << v_log.Lines()[2].mv_line;
    EXPECT_NE(std::string::npos, v_log.Lines()[2].mv_line.find("):  plain 1\n"));
    // This suite has no fixture, so what it queued would otherwise reach the next test in the
    // process.
    FaultReportQueue::ClearForTest();
}

TEST(CaughtExceptionReportTest, UnknownExceptionsHaveOneFormWithTheSitesOwnTextWhereItHasOne)
{
    struct Case {
        // Holds the site's own text and whether to queue a report. An empty form means the default
        // line, reported.
        UnknownFaultForm form;
        std::string line;
        size_t reports;
        const char* why;
    };
    const Case v_cases[] = {
        {{}, "An unknown error occurred in Op::Run.", 1, "the default line, reported"},
        {{"[Module] An unexpected error occurred. (Unknown Error)", true},
         "[Module] An unexpected error occurred. (Unknown Error)", 1, "the site's own text, reported"},
        {{"[Module] The procedure threw an unknown error.", false}, "[Module] The procedure threw an unknown error.", 0,
         "the site's own text, only logged"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        FaultReportQueue::ClearForTest();
        testsupport::LogCapture v_log(LOG_LV_ERROR);
        try {
            // An int does not derive from std::exception, so only the catch-all handler can take
            // it.
            throw 7;
        } catch (...) {
            ReportUnknownException("src/x.cpp", "Run", 9, "Op::Run", cr_case.form);
        }
        ASSERT_EQ(1U, v_log.Lines().size());
        EXPECT_NE(std::string::npos, v_log.Lines()[0].mv_line.find("[ERROR] src/x.cpp:Run(L.9):  " + cr_case.line + "\n"))
            << v_log.Lines()[0].mv_line;
        if (cr_case.reports == 1) {
            // The queued message is the same text as the logged line, under the default code.
            EXPECT_EQ(std::make_pair(std::string("errorSoftException"), cr_case.line), TakeOnlyReport());
        } else {
            EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount());
        }
    }
    FaultReportQueue::ClearForTest();
}
