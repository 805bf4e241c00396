// test_e2e_frozen_stream.cpp
// The camera's stream stops while the client records: the recorder raises its restart
// request once no segment came for the freeze time-out and its grace, the recording manager starts a
// new pipeline, and recording resumes when the stream is back.
#include <iostream>

#include "DURedEzo_Limits.h"
#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

constexpr int FREEZE_TIMEOUT_SEC = 5;
// The restart request within the time-out, its grace (a segment may last the time-out) and
// one more second of the last segment, the new pipeline about two recording cycles later.
constexpr double FREEZE_GRACE_SEC = DURedEzo_RazirOvEVud::Limits::H264_FREEZE_GRACE_MS / 1000.0;
constexpr double REQUEST_BOUND_SEC = FREEZE_TIMEOUT_SEC + FREEZE_GRACE_SEC + 1;
constexpr double NEW_PIPELINE_BOUND_SEC = FREEZE_TIMEOUT_SEC + FREEZE_GRACE_SEC + 3;
// What the client logs for the two steps.
constexpr const char* RESTART_REQUEST_LINE = "A new movie file did not be created for";
constexpr const char* PIPELINE_START_LINE = "[Enter] H264Movie::startGStreamer()";

} // namespace

TEST_F(E2eTest, FrozenStreamIsRestartedWithinTheTimeOutAndRecordingResumes)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("freeze-1");
    v_options.mv_env["VANTREL_GST_TIMEOUT_SEC"] = std::to_string(FREEZE_TIMEOUT_SEC);
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("freeze-1", "desiredSetting", "OK", 120000));
    ASSERT_TRUE(WaitUntil([&] { return Files().size() >= 3; }, 60000, 50)) << "recording runs";

    // The service's clock and this process's steady clock are both CLOCK_MONOTONIC.
    mv_client.StopStream();
    const int v_starts_before = static_cast<int>(mv_syslog.Lines().size());
    ASSERT_TRUE(WaitUntil([&] { return mv_syslog.Find(RESTART_REQUEST_LINE, v_starts_before) >= 0; }, 60000, 5))
        << "no restart request";
    const double v_request_t = SteadySeconds();
    const int v_request_at = mv_syslog.Find(RESTART_REQUEST_LINE, v_starts_before);
    ASSERT_TRUE(WaitUntil([&] { return mv_syslog.Find(PIPELINE_START_LINE, v_request_at) >= 0; }, 60000, 5))
        << "no new pipeline";
    const double v_pipeline_t = SteadySeconds();
    // The last segment of the old stream (a segment still in flight when the stream
    // stopped has arrived long before the request).
    const double v_last_t = Files().back().mv_t;
    std::cout << "restart request " << v_request_t - v_last_t << " s and new pipeline " << v_pipeline_t - v_last_t
              << " s after the last segment (time-out " << FREEZE_TIMEOUT_SEC << " s)\n";
    EXPECT_LE(v_request_t - v_last_t, REQUEST_BOUND_SEC);
    EXPECT_LE(v_pipeline_t - v_last_t, NEW_PIPELINE_BOUND_SEC);

    ASSERT_TRUE(mv_client.RestartStream());
    const size_t v_before = Files().size();
    EXPECT_TRUE(WaitUntil([&] { return Files().size() >= v_before + 3; }, 90000, 50)) << "recording resumes";
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
