// test_jpeg_setting.cpp
// The JPEG modes: the quality rule (60 % of the camera's range, 4.0 on an i-PRO camera) and
// the report of a JPEG setting; timed snapshots that reach the service at the aligned
// first time; and the changes between the movie and the snapshot mode, which the file
// sender and the recording manager follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "DURedEzo_JSON.h"
#include "DURedEzo_Time.h"
#include "setting/SettingLab.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/RecordingMngFakes.h"

using namespace settinglab;
using testsupport::WaitUntil;

namespace {

// The camera's state value of the encoder of a token (from /_state), or -1.
double EncoderValue(onviftest::FakeCamera& r_camera, const std::string& cr_token, const char* cp_key)
{
    std::string v_state;
    if (onviftest::HttpExchange("GET", r_camera.BaseUrl() + "/_state", "", v_state) != 200) {
        return -1;
    }
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(FixedString(v_state.c_str()));
    const auto p_state = std::dynamic_pointer_cast<JSONValue_Object>(p_root);
    const auto p_list = std::dynamic_pointer_cast<JSONValue_Array>(p_state->GetValue("video_encoders"));
    for (uint32_t v_i = 0; v_i < p_list->GetCount(); ++v_i) {
        const auto p_encoder = std::dynamic_pointer_cast<JSONValue_Object>(p_list->GetValue(v_i));
        const auto p_token = std::dynamic_pointer_cast<JSONValue_String>(p_encoder->GetValue("token"));
        if (cr_token == p_token->GetValue()) {
            return std::dynamic_pointer_cast<JSONValue_Number>(p_encoder->GetValue(cp_key))->GetValue();
        }
    }
    return -1;
}

// The lab with a snapshot address that serves a picture (behind Digest authentication).
class SnapshotLab : public SettingLab
{
public:
    explicit SnapshotLab(uint32_t v_host) : SettingLab(v_host)
    {
        mv_picture = mv_camera_lab.mv_events.mv_dir.File("camera.jpg");
        std::ofstream(mv_picture, std::ios::binary) << rmtest::MakeJpegBytes(2048);
    }
    bool StartAll()
    {
        if (!mv_snapshots.Start({"--jpeg-file", mv_picture, "--user", "admin", "--password", settingtest::CAMERA_PASSWORD})) {
            return false;
        }
        Camera().Patch("{\"snapshot_uri\":\"http://" + mv_snapshots.Address("/jpeg") + "\"}");
        return Start();
    }
    // The first snapshot time the procedure logged, as milliseconds since the epoch; -1
    // when not logged.
    static int64_t FirstSnapshotMs(const testsupport::LogCapture& cr_log)
    {
        const std::vector<std::string> v_lines = cr_log.Matching(" First Time for Snapshot = ");
        unsigned v_y = 0, v_mo = 0, v_d = 0, v_h = 0, v_mi = 0, v_s = 0, v_ms = 0;
        if (v_lines.empty() ||
            std::sscanf(v_lines.back().c_str() + v_lines.back().find(" = ") + 3, "%u/%u/%u %u:%u:%u.%u", &v_y, &v_mo,
                        &v_d, &v_h, &v_mi, &v_s, &v_ms) != 7) {
            return -1;
        }
        return SystemTime(static_cast<uint16_t>(v_y), static_cast<uint8_t>(v_mo), static_cast<uint8_t>(v_d),
                          static_cast<uint8_t>(v_h), static_cast<uint8_t>(v_mi), static_cast<uint8_t>(v_s),
                          static_cast<uint16_t>(v_ms), 0)
            .ToEpochMilliSeconds();
    }

    std::string mv_picture;
    testsupport::HttpPeer mv_snapshots;
};

int64_t NowMs()
{
    return SystemTime().ToEpochMilliSeconds();
}

} // namespace

// The JPEG quality written to the camera, and the report of a JPEG setting ("resolution"
// and the token, no rates), on an Axis and on an i-PRO camera.
TEST(JpegSettingTest, QualityRuleAndTheReportOfAJpegSetting)
{
    struct Case {
        const char* maker;
        double quality;
    };
    const Case v_cases[] = {{"AXIS", 60.0}, {"i-PRO", 4.0}};
    uint32_t v_host = 60;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.maker);
        SettingLab v_lab(v_host++);
        v_lab.Camera().Scenario(std::string("{\"manufacturer\":\"") + cr_case.maker + "\"}");
        ASSERT_TRUE(v_lab.Start());
        v_lab.SendMethod(JpegSetting("job-jpeg", "onlySensor", 59)); // "onlySensor" takes any interval
        ASSERT_TRUE(v_lab.WaitResult("job-jpeg", "OK", 30000)) << ::testing::PrintToString(v_lab.Results("job-jpeg"));
        ASSERT_EQ(1U, v_lab.CameraRequests("SetVideoEncoderConfiguration"));
        EXPECT_DOUBLE_EQ(cr_case.quality, EncoderValue(v_lab.Camera(), JPEG_TOKEN, "quality"));
        ASSERT_TRUE(v_lab.WaitBody("\"method\":\"reportSetting\""));
        EXPECT_EQ(std::vector<std::string>{"{\"method\":\"reportSetting\",\"resolution\":1280,\"onvif_video_token\":\"venc-jpeg\"}"},
                  v_lab.Bodies("\"method\":\"reportSetting\""));
        // The setting is in progress until its last step after the report (a method sent
        // before is refused "processingError"): its end comes first.
        ASSERT_TRUE(WaitUntil([&] { return v_lab.Thread().GetDirectMethodState().GetProcessingMethod().IsEmpty(); },
                              10000));
        v_lab.SendMethod("{\"method\":\"requestReportSetting\",\"job_id\":\"report\"}");
        ASSERT_TRUE(WaitUntil([&] { return v_lab.Bodies("\"method\":\"reportSetting\"").size() == 2; }, 10000))
            << ::testing::PrintToString(v_lab.Results("report"));
        EXPECT_EQ("{\"method\":\"reportSetting\",\"resolution\":1280}", v_lab.Bodies("\"method\":\"reportSetting\"")[1]);
        v_lab.Camera().ExpectNoInvalidRequests();
    }
}

// "snapJPEG" every 60 s: the first snapshot at the next full minute reaches the service;
// then "h264": the file sender changes to movie mode and segments arrive.
TEST(JpegSettingTest, SnapshotsAtTheAlignedTimeThenMovies)
{
    SnapshotLab v_lab(62);
    ASSERT_TRUE(v_lab.StartAll());
    testsupport::LogCapture v_log(6);
    v_lab.SendMethod(JpegSetting("job-snap", "snapJPEG", 60));
    ASSERT_TRUE(v_lab.WaitResult("job-snap", "OK", 30000));
    const int64_t v_first_ms = SnapshotLab::FirstSnapshotMs(v_log);
    ASSERT_GT(v_first_ms, 0);
    EXPECT_EQ(0, v_first_ms % 60000) << "a whole minute";
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Files("0001").empty(); }, 80000)) << "a snapshot reaches the service";
    // Taken by the first one-second cycle at or after that time, and named after it. A
    // loaded machine may run that cycle late: the bound is the next snapshot's time.
    const long long v_capture_ms = NumberMember(v_lab.Files("0001")[0], "capture");
    EXPECT_GE(v_capture_ms, v_first_ms);
    EXPECT_LT(v_capture_ms, v_first_ms + 60000) << "the snapshot of that time, not of the next";
    EXPECT_TRUE(v_lab.Files("0101").empty());

    v_lab.SendMethod(H264Setting("job-movie"));
    ASSERT_TRUE(v_lab.WaitResult("job-movie", "OK", 30000));
    EXPECT_TRUE(WaitUntil([&] { return v_lab.Files("0101").size() >= 2; }, 30000)) << "segments after the mode change";
}

// "h264", then "snapJPEG": snapshots arrive, and no segment recorded after the change.
TEST(JpegSettingTest, MoviesThenSnapshots)
{
    SnapshotLab v_lab(63);
    ASSERT_TRUE(v_lab.StartAll());
    v_lab.SendMethod(H264Setting("job-movie"));
    ASSERT_TRUE(v_lab.WaitResult("job-movie", "OK", 30000));
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Files("0101").empty(); }, 30000));

    v_lab.SendMethod(JpegSetting("job-snap", "snapJPEG", 60));
    ASSERT_TRUE(v_lab.WaitResult("job-snap", "RECEIVED", 10000));
    const int64_t v_changed_ms = NowMs();
    ASSERT_TRUE(v_lab.WaitResult("job-snap", "OK", 30000));
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Files("0001").empty(); }, 80000)) << "snapshots after the mode change";
    for (const std::string& cr_file : v_lab.Files("0101")) {
        EXPECT_LT(NumberMember(cr_file, "capture"), v_changed_ms) << cr_file;
    }
    for (const std::string& cr_file : v_lab.Files("8101")) {
        EXPECT_LT(NumberMember(cr_file, "capture"), v_changed_ms) << cr_file;
    }
}
