// Exception family, assertion checks and the fault-report queue.
#include <gtest/gtest.h>

#include <string>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_Time.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

namespace {
// Checks the texts of the exception types, the assertion macros and the queue that holds fault
// reports. Reports enter the queue through SetErrorInfo, or as a side effect of a failed
// assertion, and are read with PeekOldest and dropped with RemoveOldest. The queue is static and
// shared by the whole process, so this fixture empties it before and after each test that uses it.
// Where the queue's decision shows only in the log, a LogCapture that must be in place before the
// action collects the lines.
class FaultQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { FaultReportQueue::ClearForTest(); }
    void TearDown() override { FaultReportQueue::ClearForTest(); }
};

// Uses at() rather than operator[], so asking for an absent item does not add it to the report.
std::string Item(const ErrorInfo& cr_info, const char* cp_name)
{
    return cr_info.mp_items->at(FixedString(cp_name)).GetString();
}
} // namespace

TEST(ExceptionFamily, MessagesAreBoundedAndFormatted)
{
    // The source text is longer than the limit, so the length shows the cut: 300 characters in,
    // 255 out. The limits differ by type: 511 for the status file exception and 127 for
    // SettingException.
    const std::string v_300(300, 'p');
    EXPECT_EQ(std::string(PathException(v_300.c_str()).what()).size(), 255U);
    const std::string v_600(600, 'g');
    EXPECT_EQ(std::string(DURedEzo_Common::GwStatusFileException(v_600.c_str()).what()).size(), 511U);
    EXPECT_STREQ(PathExceptionWriteFile("x").what(), "Path Exception (x)");
    EXPECT_STREQ(CURLException(60).what(), "fail in cURL operation. Returned Code = 60");
    EXPECT_EQ(CURLException(60).GetCode(), 60);
    EXPECT_STREQ(SystemTime::TimeOverflow(true).what(), "Time Overflow (over max)");
    EXPECT_STREQ(SystemTime::TimeOverflow(false).what(), "Time Overflow (under 0)");
    EXPECT_STREQ(JSONIndexException().what(), "the index is out of range or the name does not exists.");
    // A null text is accepted here and gives an empty message, whereas SettingException asserts on
    // it in the next test.
    EXPECT_STREQ(VAPIXException(nullptr).what(), "");
    EXPECT_STREQ(OnvifUtil::OnvifCheckFailed("t").what(), "[ONVIF Check Failed] t");
    const std::string v_200(200, 's');
    EXPECT_EQ(std::string(SettingException(v_200.c_str()).what()).size(), 127U);
}

TEST_F(FaultQueueTest, NullSettingMessageIsAnAssertion)
{
    try {
        // The constructor itself must throw, and with another type than the one being built. The
        // text then quotes the failed condition, which is what the handler looks for.
        SettingException v_unused(nullptr);
        FAIL();
    } catch (const AssertFailedException& cr_e) {
        EXPECT_NE(std::string(cr_e.what()).find("cp_message != nullptr"), std::string::npos);
    }
}

TEST_F(FaultQueueTest, AssertionMessageAndOneReportForTwoFailures)
{
    LogCapture v_capture(6);
    // Nothing is thrown here: building the exception is enough to queue its report, as the count
    // and the message checked below show.
    const AssertFailedException v_first("src/x.cpp", 12, "(this->mv_flag) == false");
    EXPECT_STREQ(v_first.what(),
                 "[Fatal Error!] Assertion Failed. (((this->mv_flag) == false) == false) at L.12 in \"src/x.cpp\"");
    EXPECT_THROW(DUREDEZO_ASSERT(1 == 2), AssertFailedException);
    // Both failures carry the code errorSoftException, so the second report is dropped and the
    // first one stays.
    EXPECT_EQ(FaultReportQueue::GetQueuedCount(), 1U);
    ErrorInfo v_info;
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    EXPECT_EQ(Item(v_info, "code"), "errorSoftException");
    EXPECT_EQ(Item(v_info, "message"), v_first.what());
    EXPECT_EQ(v_capture.Count("[ServerMethodCommDriver::SetErrorInfo()] An Error Info. has been enqueued. "
                              "('errorSoftException': \"[Fatal Error!]"),
              1U);
    // The disposed report is the one naming 1 == 2, so the newer report gives way, not the queued
    // one.
    EXPECT_EQ(v_capture.Count("[ServerMethodCommDriver::SetErrorInfo()] An Error Info. will be disposed(Same "
                              "category exists). ('errorSoftException': \"[Fatal Error!] Assertion Failed. ((1 == 2)"),
              1U);
    // The queue's own messages must stay at debug level, whether a report was taken or dropped.
    for (const auto& cr_line : v_capture.Lines()) {
        if (cr_line.mv_line.find("SetErrorInfo()]") != std::string::npos) {
            EXPECT_NE(cr_line.mv_line.find("[DEBUG]"), std::string::npos);
        }
    }
}

TEST_F(FaultQueueTest, LoggedCheckWritesOneTraceLineAndGoesOn)
{
    LogCapture v_capture(6);
    int v_after = 0;
    DUREDEZO_ASSERT_LOG(v_after == 1);
    // Reached only because the logging form does not throw, unlike DUREDEZO_ASSERT.
    v_after = 2;
    EXPECT_EQ(v_after, 2);
    // Google Test compiles each test into a method called TestBody, which is why that name stands
    // as the function in the logged place.
    const auto v_lines = v_capture.Matching("[TRACE] test/common/test_exception.cpp:TestBody(L.");
    ASSERT_EQ(v_lines.size(), 1U);
    EXPECT_NE(v_lines[0].find("[Fatal Error!] Assertion Failed. ((v_after == 1) == false)"), std::string::npos);
    EXPECT_EQ(FaultReportQueue::GetQueuedCount(), 1U);
}

TEST_F(FaultQueueTest, OnePerCodeOldestFirstAndExtraItems)
{
    FaultReportQueue::SetErrorInfo(errorCamera, "first");
    FaultReportQueue::SetErrorInfo(errorCamera, "second");
    ErrorItemMap v_items;
    v_items[FixedString("not_send_img_date")] = "20240101";
    v_items[FixedString("fail_ws_endpoint")] = "wss://x";
    // An extra item named like a built-in one wins: "replaced" takes the place of "orig" and the
    // name still appears once.
    v_items[FixedString("message")] = "replaced";
    FaultReportQueue::SetErrorInfo(errorFileServerDisconnect, "orig", &v_items);
    // Three calls leave two reports, because the second errorCamera was dropped.
    ASSERT_EQ(FaultReportQueue::GetQueuedCount(), 2U);

    ErrorInfo v_info;
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    EXPECT_EQ(Item(v_info, "message"), "first");
    // Read after the report was queued, so the report's time can't be later; the lower bound
    // allows one minute, 60000 ms.
    const int64_t v_now = SystemTime().ToEpochMilliSeconds();
    EXPECT_LE(static_cast<int64_t>(v_info.mv_occurred_time_ms), v_now);
    EXPECT_GT(static_cast<int64_t>(v_info.mv_occurred_time_ms), v_now - 60000);
    FaultReportQueue::RemoveOldest();

    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_info));
    std::vector<std::string> v_names;
    for (const auto& cr_item : *v_info.mp_items) {
        v_names.push_back(cr_item.first.GetString());
    }
    // The items come out sorted by name, not in the order they were added.
    EXPECT_EQ(v_names, (std::vector<std::string>{"code", "fail_ws_endpoint", "message", "not_send_img_date"}));
    EXPECT_EQ(Item(v_info, "message"), "replaced");
    FaultReportQueue::RemoveOldest();

    // Once sent, the same code is queued again.
    FaultReportQueue::SetErrorInfo(errorCamera, "third");
    EXPECT_EQ(FaultReportQueue::GetQueuedCount(), 1U);
    // The message is looked at only if the peek filled v_info, since && stops at a failed peek.
    EXPECT_FALSE(FaultReportQueue::PeekOldest(v_info) && Item(v_info, "message") != "third");
}

TEST_F(FaultQueueTest, ReentryFromInsideTheQueueDoesNotRecurse)
{
    // A fault raised while the queue mutex is held on this thread (the sender's situation)
    // is queued without deadlock.
    MutexLocker v_lock(FaultReportQueue::GetQueueMutex());
    FaultReportQueue::SetErrorInfo(errorMemResource, "while sending");
    // The count is also read while this thread holds the mutex, so it must not block either. The
    // lock ends with the test body, before TearDown clears the queue.
    EXPECT_EQ(FaultReportQueue::GetQueuedCount(), 1U);
}
