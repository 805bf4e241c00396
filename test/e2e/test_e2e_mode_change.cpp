// test_e2e_mode_change.cpp
// The service changes the recording mode while the client runs: "h264", then "snapJPEG",
// then "h264" again. Each mode's files reach the service, and once a setting has been
// answered "OK" no file of the mode before it arrives.
#include "e2e/E2eFixture.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

// A snapshot every 60 s starts at the next whole minute: up to a minute, plus the setting.
constexpr int FIRST_SNAPSHOT_WAIT_MS = 120000;

std::string OkOf(const std::string& cr_job)
{
    return ResultPrefix(cr_job) + ",\"cause_method\":\"desiredSetting\",\"result\":\"OK\"";
}

} // namespace

TEST_F(E2eTest, ModeChangesDeliverEachModesFilesAndNoneOfTheModeBefore)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = H264Setting("mode-1");
    v_options.mv_snapshot_path = "/jpeg";
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("mode-1", "desiredSetting", "OK", 120000));
    const auto f_count_after = [&](size_t v_from, bool v_segments) {
        size_t v_count = 0;
        for (const ReceivedFile& cr_file : Files()) {
            v_count += cr_file.mv_index > v_from && (v_segments ? cr_file.IsSegment() : cr_file.IsSnapshot()) ? 1 : 0;
        }
        return v_count;
    };
    ASSERT_TRUE(WaitUntil([&] { return f_count_after(0, true) >= 2; }, 60000, 50)) << "segments in the first mode";

    SendMethod(JpegSetting("mode-2"));
    ASSERT_TRUE(WaitResult("mode-2", "desiredSetting", "OK", 60000)) << ::testing::PrintToString(Bodies("reportResult"));
    const size_t v_jpeg_ok = static_cast<size_t>(BodyIndex(OkOf("mode-2")));
    ASSERT_TRUE(WaitUntil([&] { return f_count_after(v_jpeg_ok, false) >= 1; }, FIRST_SNAPSHOT_WAIT_MS, 50))
        << "a snapshot in the JPEG mode";

    SendMethod(H264Setting("mode-3"));
    ASSERT_TRUE(WaitResult("mode-3", "desiredSetting", "OK", 60000)) << ::testing::PrintToString(Bodies("reportResult"));
    const size_t v_h264_received = static_cast<size_t>(BodyIndex(ResultPrefix("mode-3")));
    const size_t v_h264_ok = static_cast<size_t>(BodyIndex(OkOf("mode-3")));
    ASSERT_TRUE(WaitUntil([&] { return f_count_after(v_h264_ok, true) >= 2; }, 60000, 50)) << "segments again";

    for (const ReceivedFile& cr_file : Files()) {
        SCOPED_TRACE("capture " + std::to_string(cr_file.mv_capture) + " kind " + std::to_string(cr_file.mv_kind));
        if (cr_file.mv_index > v_jpeg_ok && cr_file.mv_index < v_h264_received) {
            EXPECT_TRUE(cr_file.IsSnapshot()) << "only snapshots while the JPEG setting is in force";
        }
        if (cr_file.mv_index > v_h264_ok) {
            EXPECT_TRUE(cr_file.IsSegment()) << "only segments once the H.264 setting is answered";
        }
    }
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
