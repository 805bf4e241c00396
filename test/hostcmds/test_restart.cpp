// test_restart.cpp
// "desiredRestart" through the real channel and dispatcher: the request the host gets,
// the host's restart file as its sign of failure, and what the dispatcher answers and
// stores.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostcmds/HostCmdFixture.h"
#include "support/FileText.h"
#include "support/LogCapture.h"

namespace {

using namespace hostcmdtest;
using testsupport::WaitUntil;
namespace fs = std::filesystem;

// The host's answer shortened: three looks 100 ms apart.
HostCommandTimings ShortRestartWait()
{
    HostCommandTimings v_timings;
    v_timings.restart_polls = 3;
    v_timings.restart_poll_ms = 100;
    return v_timings;
}

bool IsIdle(HostCmdFixture& r_fix)
{
    return r_fix.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty();
}

TEST(RestartTest, TargetChoosesTheRequestAndTheHostsRestartFileIsAFailure)
{
    struct Case {
        const char* target_item; // the payload's "target" member, or none
        const char* request;
        const char* why;
    } v_cases[] = {
        {"\"target\":\"device\",", "REQUEST=RESTART_CAM", "the camera"},
        {"\"target\":\"app\",", "REQUEST=RESTART_APP", "the application"},
        {"\"target\":\"Device\",", "REQUEST=RESTART_APP", "the target is compared exactly"},
        {"", "REQUEST=RESTART_APP", "no target"},
    };
    HostCmdFixture v_fix(1);
    HostBehaviour v_host;
    v_host.restart_after = "0.3"; // the host cannot restart: it creates the file
    ASSERT_TRUE(v_fix.Start(v_host));
    int v_job = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        const std::string v_id = "r" + std::to_string(++v_job);
        const size_t v_before = v_fix.HostFilesWith("REQUEST=RESTART").size();
        v_fix.Send(std::string("{\"method\":\"desiredRestart\",\"job_id\":\"") + v_id + "\"," + cr_case.target_item +
                   "\"x\":1}");
        ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result(v_id, "desiredRestart", "NG") +
                                     ",\"code\":\"cameraControlError\",\"message\":\"Failed to restart.\"}"))
            << v_fix.AllReports();
        const std::vector<std::string> v_files = v_fix.HostFilesWith("REQUEST=RESTART");
        ASSERT_EQ(v_before + 1, v_files.size());
        EXPECT_EQ(std::string(cr_case.request) + "\n", v_files.back());
        EXPECT_FALSE(fs::exists(v_fix.mv_restart_file)) << "the client deletes the host's file";
        EXPECT_TRUE(v_fix.StoredRestartResult().mv_jobid.IsEmpty()) << "a failed restart is not reported again";
        ASSERT_TRUE(WaitUntil([&] { return IsIdle(v_fix); })) << "the next method is admitted";
    }
}

// A host that restarts the client never answers; within the wait, nothing is answered,
// and the "OK" stored before the request stands for the next start.
TEST(RestartTest, HostThatStaysSilentLeavesTheStoredOkAndNoAnswer)
{
    HostCmdFixture v_fix(2);
    ASSERT_TRUE(v_fix.Start());
    SetHostCommandTimings(ShortRestartWait());
    testsupport::LogCapture v_log(8888);
    // Left from an earlier attempt: deleted before the host is asked, so it is no failure.
    ASSERT_TRUE(testsupport::WriteWholeFile(v_fix.mv_restart_file, ""));
    v_fix.Send(R"({"method":"desiredRestart","job_id":"r1","target":"device"})");
    ASSERT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("r1", "desiredRestart", "RECEIVED")));
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Exit] AplEvent_AplRestart::procImpl()"); }, 10000));
    EXPECT_FALSE(fs::exists(v_fix.mv_restart_file));
    ASSERT_TRUE(v_fix.WaitHostFilesWith("REQUEST=RESTART", 1));
    EXPECT_EQ("REQUEST=RESTART_CAM\n", v_fix.HostFilesWith("REQUEST=RESTART").back());

    v_fix.Send(R"({"method":"requestReportSetting","job_id":"s1"})");
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("s1", "requestReportSetting", "NG") +
                                 ",\"code\":\"processingError\",\"message\":\"desiredRestart method is in progress\"}"));
    EXPECT_EQ(1U, v_fix.CountReports("\"job_id\":\"r1\"")) << "only RECEIVED: " << v_fix.AllReports();
    const RestartResult v_stored = v_fix.StoredRestartResult();
    EXPECT_STREQ("desiredRestart", v_stored.mv_method.GetString());
    EXPECT_STREQ("r1", v_stored.mv_jobid.GetString());
    EXPECT_STREQ("OK", v_stored.mv_result.GetString());
    EXPECT_EQ(0, v_fix.mp_procedures->mv_setting_reports.load());
}

// The channel drops a message whose "target" is no text before the dispatcher sees it; the
// dispatcher and the procedure still answer such a body on their own (here handed to the
// dispatcher directly): refused before the host is asked, and the stored answer cleared.
TEST(RestartTest, TargetOfAnotherTypeIsRefusedBeforeTheHostIsAsked)
{
    HostCmdFixture v_fix(3);
    HostBehaviour v_host;
    v_host.restart_after = "0";
    ASSERT_TRUE(v_fix.Start(v_host));
    v_fix.Thread().requestHandler(FixedString("desiredRestart"), FixedString("r1"), FixedString(), FixedString(),
                                  FixedString(R"({"method":"desiredRestart","job_id":"r1","target":5})"), nullptr);
    EXPECT_TRUE(v_fix.WaitReport(HostCmdFixture::Result("r1", "desiredRestart", "NG") +
                                 ",\"code\":\"parameterError: Unexpected JSON\",\"message\":\"target\"}"))
        << v_fix.AllReports();
    EXPECT_TRUE(v_fix.StoredRestartResult().mv_jobid.IsEmpty()) << "the stored answer is cleared";
    EXPECT_TRUE(IsIdle(v_fix));
    EXPECT_TRUE(v_fix.HostFilesWith("RESTART").empty());
}

} // namespace
