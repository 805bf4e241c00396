// test_e2e_commands.cpp
// Direct methods while the client records and delivers: a hundred report requests in a
// row, each sent once the one before has been answered, each acknowledged "RECEIVED" and
// then answered with its result. The time from the method to "RECEIVED" is measured on
// the service's clock and shown (p50, p99); the benchmark holds the goal.
#include <iostream>

#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

constexpr int METHOD_COUNT = 100;
// A method that finds the previous one's admission not yet free is refused as busy; the
// same method is then sent again, at most this many times in the whole run.
constexpr int BUSY_RESENDS_ALLOWED = 10;

std::string ResultOf(const std::string& cr_job, const std::string& cr_method)
{
    return ResultPrefix(cr_job) + ",\"cause_method\":\"" + cr_method + "\",\"result\":\"";
}

} // namespace

TEST_F(E2eTest, HundredMethodsWhileRecordingAreEachReceivedAndAnswered)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("cmd-setting");
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("cmd-setting", "desiredSetting", "OK", 120000));
    ASSERT_TRUE(WaitUntil([&] { return Files().size() >= 3; }, 60000, 50)) << "recording and delivery run";

    const size_t v_files_before = Files().size();
    std::vector<double> v_received_ms;
    int v_busy = 0;
    for (int v_i = 0; v_i < METHOD_COUNT; ++v_i) {
        const std::string v_method = v_i % 2 == 0 ? "requestReportSetting" : "requestReportPtz";
        const std::string v_job = "cmd-" + std::to_string(v_i);
        SCOPED_TRACE(v_job + " " + v_method);
        const size_t v_from = Service().Events().size();
        SendMethod("{\"method\":\"" + v_method + "\",\"job_id\":\"" + v_job + "\"}");
        const std::string v_result = ResultOf(v_job, v_method);
        ASSERT_TRUE(WaitUntil([&] { return BodyTime(v_result + "OK", v_from) >= 0 || BodyTime(v_result + "NG", v_from) >= 0; },
                              30000, 2))
            << "no result";
        const double v_received_t = BodyTime(v_result + "RECEIVED", v_from);
        if (v_received_t < 0 && BodyTime("processingError", v_from) >= 0 && v_busy < BUSY_RESENDS_ALLOWED) {
            ++v_busy; // the admission of the one before was still taken
            --v_i;
            continue;
        }
        ASSERT_GE(v_received_t, 0) << "no RECEIVED before the result";
        const double v_sent_t = NumberMember(Service().Events()[static_cast<size_t>(EventIndex("\"ev\":\"sent\"", v_from))], "t");
        v_received_ms.push_back((v_received_t - v_sent_t) * 1000.0);
        const double v_ok_t = BodyTime(v_result + "OK", v_from);
        EXPECT_LT(v_received_t, v_ok_t >= 0 ? v_ok_t : BodyTime(v_result + "NG", v_from)) << "RECEIVED comes first";
        EXPECT_GE(v_ok_t, 0) << "the report succeeds";
    }
    const double v_p50 = testsupport::Percentile(v_received_ms, 0.50);
    const double v_p99 = testsupport::Percentile(v_received_ms, 0.99);
    std::cout << "method to RECEIVED while recording: p50 " << v_p50 << " ms, p99 " << v_p99 << " ms, max "
              << testsupport::Percentile(v_received_ms, 1.0) << " ms (" << v_received_ms.size() << " methods, " << v_busy
              << " busy refusals sent again)\n";
    RecordProperty("method_to_received_p99_us", static_cast<int>(v_p99 * 1000));
    // Delivery went on meanwhile: files keep arriving, however fast the methods were done.
    EXPECT_TRUE(WaitUntil([&] { return Files().size() > v_files_before + 2; }, 60000, 50))
        << Files().size() - v_files_before << " files since the methods began";
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
