// test_e2e_housekeeping.cpp
// The recording manager's cycle is the client's housekeeping clock while it records: a
// fault (the camera's snapshot address refusing the login in the JPEG mode) reaches the
// service as "reportAbnormality" within the 30-cycle period of fault reports, and the
// liveness line of the service connection comes every 10 cycles.
#include <iostream>
#include <vector>

#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

constexpr const char* LIVENESS_LINE = "VantrelServerCommDriver is alive.";
// One fault report every 30 cycles of one second, and some room for a busy machine.
constexpr double FAULT_REPORT_BOUND_SEC = 30 + 3;
// The liveness check every 10 cycles.
constexpr double LIVENESS_PERIOD_SEC = 10;
constexpr double LIVENESS_SLACK_SEC = 2;

} // namespace

TEST_F(E2eTest, FaultReachesTheServiceWithinItsPeriodAndTheLivenessLineComesEveryTenCycles)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = JpegSetting("house-1");
    v_options.mv_snapshot_path = "/status/401";
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("house-1", "desiredSetting", "OK", 120000)) << ::testing::PrintToString(Bodies("reportResult"));

    // The liveness line: three in a row, each about ten cycles after the one before.
    std::vector<double> v_liveness;
    for (int v_i = 0; v_i < 3; ++v_i) {
        ASSERT_GE(WaitNewLine(LIVENESS_LINE, 30000), 0) << "liveness line " << v_i;
        v_liveness.push_back(SteadySeconds());
    }
    for (size_t v_i = 1; v_i < v_liveness.size(); ++v_i) {
        EXPECT_NEAR(LIVENESS_PERIOD_SEC, v_liveness[v_i] - v_liveness[v_i - 1], LIVENESS_SLACK_SEC);
    }

    // The first snapshot is due at the next whole minute; the camera refuses it.
    ASSERT_TRUE(WaitUntil([&] { return mv_client.Snapshots().RequestCount() > 0; }, 120000, 20)) << "no snapshot taken";
    const double v_refused_t = SteadySeconds();
    ASSERT_TRUE(WaitBody("\"method\":\"reportAbnormality\"", 90000)) << "no fault report";
    const double v_report_t = BodyTime("\"method\":\"reportAbnormality\"");
    std::cout << "fault report " << v_report_t - v_refused_t << " s after the refused snapshot\n";
    EXPECT_LE(v_report_t - v_refused_t, FAULT_REPORT_BOUND_SEC);
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
