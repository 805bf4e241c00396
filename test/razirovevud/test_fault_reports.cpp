// test_fault_reports.cpp
#include "DURedEzo_ServerMethodDriver.h"

#include <gtest/gtest.h>

#include <string>

using namespace DURedEzo_RazirOvEVud;

TEST(FaultReportTest, ResultBodyMembersAndOrder)
{
    struct Case {
        const char *cp_job, *cp_result, *cp_code, *cp_message;
        const char* cp_expected;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"j1", "RECEIVED", "", "", R"({"method":"reportResult","job_id":"j1","cause_method":"desiredPtz","result":"RECEIVED"})",
         "no code or message"},
        {"", "OK", "", "", R"({"method":"reportResult","cause_method":"desiredPtz","result":"OK"})",
         "empty job id: no job_id member"},
        {"j2", "NG", "", "went wrong",
         R"({"method":"reportResult","job_id":"j2","cause_method":"desiredPtz","result":"NG","code":"unknownError","message":"went wrong"})",
         "message without code: unknownError"},
        {"j3", "NG", "processingError", "",
         R"({"method":"reportResult","job_id":"j3","cause_method":"desiredPtz","result":"NG","code":"processingError","message":""})",
         "code without message: both sent"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // Whatever is left out, the rest keeps the order method, job_id, cause_method, result,
        // code, message. Comparing the whole string catches a moved member as well as a wrong
        // value.
        const FixedString v_body = ServerMethodCommDriver::BuildResultBody(
            FixedString("desiredPtz"), FixedString(cr_case.cp_job), FixedString(cr_case.cp_result),
            FixedString(cr_case.cp_code), FixedString(cr_case.cp_message));
        EXPECT_STREQ(cr_case.cp_expected, v_body.GetString());
    }
}

TEST(FaultReportTest, AbnormalityBodyOrdersItemsByName)
{
    // The queue is static, so it is emptied first; otherwise PeekOldest could return a report of
    // another test instead of the one queued below.
    FaultReportQueue::ClearForTest();
    ErrorItemMap v_items;
    // Filled against the order of the names, so the order expected below cannot come from the
    // order of insertion.
    v_items[FixedString("not_send_img_date")] = FixedString("1700000000123");
    v_items[FixedString("fail_ws_endpoint")] = FixedString("N/A");
    ServerMethodCommDriver::SetErrorInfo(errorFileServerDisconnect, FixedString("Failed to send."), &v_items);
    ErrorInfo v_info;
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    // The text is copied into a std::string in the same statement, while the temporary that
    // GetString points into still exists.
    const std::string v_body = ServerMethodCommDriver::BuildAbnormalityBody(v_info).GetString();
    // The time is fixed when the report is queued, so it is read back from the report. The message
    // takes its place by name among the items, between fail_ws_endpoint and not_send_img_date, and
    // the slash of N/A comes out escaped.
    const std::string v_expected = "{\"method\":\"reportAbnormality\",\"occurred_time\":" +
                                   std::to_string(v_info.mv_occurred_time_ms) +
                                   ",\"code\":\"errorFileServerDisconnect\",\"fail_ws_endpoint\":\"N\\/A\","
                                   "\"message\":\"Failed to send.\",\"not_send_img_date\":\"1700000000123\"}";
    EXPECT_EQ(v_expected, v_body);
    FaultReportQueue::ClearForTest();
}
