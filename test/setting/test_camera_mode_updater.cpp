// test_camera_mode_updater.cpp
// The camera-mode updater against the fake camera: the GOV length the camera kept, the
// read-back after the correction that fails, the AAC choice and the service's audio
// switch, and an updater request that fails by an exception.
#include <gtest/gtest.h>

#include "DURedEzo_CameraModeUpdater.h"
#include "setting/SettingLab.h"
#include "support/LogCapture.h"

using namespace settinglab;
using testsupport::WaitUntil;

namespace {

// The default encoders with the H.264 one keeping its GOV length (32) on its next write.
const std::string GOV_KEPT_ONCE =
    "{\"video_encoders\":["
    "{\"token\":\"venc-h264\",\"name\":\"h264\",\"encoding\":\"H264\",\"width\":1920,\"height\":1080,\"quality\":70,"
    "\"fps\":30,\"interval\":1,\"bitrate\":4096,\"gov\":32,\"profile\":\"Main\",\"timeout\":60,\"gov_ignored_sets\":1},"
    "{\"token\":\"venc-jpeg\",\"name\":\"jpeg\",\"encoding\":\"JPEG\",\"width\":1280,\"height\":720,\"quality\":60,"
    "\"fps\":1,\"interval\":1,\"bitrate\":1024,\"timeout\":60},"
    "{\"token\":\"venc-h264-2\",\"name\":\"h264 second\",\"encoding\":\"H264\",\"width\":640,\"height\":360,"
    "\"quality\":50,\"fps\":15,\"interval\":1,\"bitrate\":512,\"gov\":16,\"profile\":\"Baseline\",\"timeout\":60}]}";

std::string AacOptions(const std::string& cr_bitrates)
{
    return "{\"audio_encoder_options\":[{\"encoding\":\"G711\",\"bitrates\":[64],\"samplerates\":[8]},"
           "{\"encoding\":\"AAC\",\"bitrates\":[" + cr_bitrates + "],\"samplerates\":[16]}]}";
}

PendingMovieSetting Applied(SettingLab& r_lab)
{
    std::shared_ptr<IH264Movie> p_movie = r_lab.Recorder();
    auto* p_camera_movie = dynamic_cast<H264MovieCamera*>(p_movie.get());
    EXPECT_NE(nullptr, p_camera_movie);
    return p_camera_movie != nullptr ? p_camera_movie->GetPendingMovieSetting() : PendingMovieSetting();
}

} // namespace

// The camera keeps its GOV length on the first write: the updater writes the frame-rate
// limit again. When the read-back after that correction fails, the corrected setting
// stands (it is what the camera was sent and accepted) and the setting succeeds.
TEST(CameraModeUpdaterTest, GovLengthTheCameraKeptIsWrittenAgain)
{
    SettingLab v_lab(50);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    struct Case {
        const char* why;
        bool last_read_fails;
    };
    const Case v_cases[] = {{"the read-back succeeds", false}, {"the last read-back fails", true}};
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_lab.Camera().Reset();
        v_lab.Camera().Patch(GOV_KEPT_ONCE);
        if (cr_case.last_read_fails) {
            // Reads: the procedure's, the updater's read-back, then the one after the correction.
            v_lab.Camera().Control("{\"action\":\"GetVideoEncoderConfiguration\",\"after\":2,\"times\":1,\"status\":500,"
                                   "\"body\":\"busy\"}");
        }
        const std::string v_job = "gov-" + std::to_string(v_round);
        // A different bitrate each round: the setting changes, so it is written.
        v_lab.SendMethod(H264Setting(v_job, 4000 + v_round++));
        ASSERT_TRUE(v_lab.WaitResult(v_job, "OK", 30000)) << ::testing::PrintToString(v_lab.Results(v_job));
        ASSERT_EQ(2U, v_lab.CameraRequests("SetVideoEncoderConfiguration"));
        EXPECT_NE(std::string::npos, v_lab.CameraRequestBody("SetVideoEncoderConfiguration", 1).find("GovLength>30<"));
        EXPECT_EQ(3U, v_lab.CameraRequests("GetVideoEncoderConfiguration"));
        EXPECT_TRUE(v_log.Contains("Framerate of camera (32) is not same as desired (30). "));
        ASSERT_TRUE(WaitUntil([&] { return v_lab.Bodies("\"method\":\"reportSetting\"").size() == static_cast<size_t>(v_round); }));
        EXPECT_EQ(1000, NumberMember(v_lab.Bodies("\"method\":\"reportSetting\"").back(), "i_frame"));
        const PendingMovieSetting v_applied = Applied(v_lab);
        ASSERT_TRUE(v_applied.mv_config.mv_H264.has_value());
        EXPECT_EQ(30, v_applied.mv_config.mv_H264->mv_GovLength.value_or(-1));
        v_log.Clear();
    }
    v_lab.Camera().ExpectNoInvalidRequests();
}

// The AAC configuration and the service's audio switch: 96 of 64/96/160; the switch off
// records without audio although the camera took AAC; an empty bitrate list (a camera
// that offers AAC without a rate) writes no audio configuration and records without audio.
TEST(CameraModeUpdaterTest, AudioChoiceAndTheServiceSwitch)
{
    SettingLab v_lab(51);
    ASSERT_TRUE(v_lab.Start());
    testsupport::LogCapture v_log(6);
    struct Case {
        const char* why;
        std::string bitrates;
        bool audio_switch;
        int written_bitrate; // -1: no audio configuration written
        bool has_audio;
    };
    const Case v_cases[] = {
        {"64, 96, 160 with audio on", "64,96,160", true, 96, true},
        {"audio off on the portal", "32,128,256", false, 128, false},
        {"an empty bitrate list", "", true, -1, false},
    };
    int v_round = 0;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_lab.Camera().Reset();
        v_lab.Camera().Patch(AacOptions(cr_case.bitrates));
        const std::string v_job = "audio-" + std::to_string(v_round);
        v_lab.SendMethod(H264Setting(v_job, 3000 + v_round++).Set("audio", cr_case.audio_switch ? "true" : "false"));
        ASSERT_TRUE(v_lab.WaitResult(v_job, "OK", 30000));
        if (cr_case.written_bitrate < 0) {
            EXPECT_EQ(0U, v_lab.CameraRequests("SetAudioEncoderConfiguration"));
            const std::vector<std::string> v_lines = v_log.Matching("The camera offers AAC without a bitrate");
            ASSERT_EQ(1U, v_lines.size());
            EXPECT_NE(std::string::npos, v_lines[0].find("[WARNG]")) << "a level-3 line: " << v_lines[0];
        } else {
            ASSERT_EQ(1U, v_lab.CameraRequests("SetAudioEncoderConfiguration"));
            EXPECT_NE(std::string::npos, v_lab.CameraRequestBody("SetAudioEncoderConfiguration", 0)
                                             .find("Bitrate>" + std::to_string(cr_case.written_bitrate) + "<"));
        }
        const PendingMovieSetting v_applied = Applied(v_lab);
        EXPECT_EQ(cr_case.has_audio, v_applied.mv_has_audio);
        EXPECT_EQ(cr_case.audio_switch, v_applied.mv_audio);
        v_log.Clear();
    }
    v_lab.Camera().ExpectNoInvalidRequests();
}

// A request that fails by an exception (here: the recorder was dropped while the updater
// waited) is answered "NG" with the exception's text, the updater goes on, and the
// dispatcher admits the next method.
TEST(CameraModeUpdaterTest, ExceptionInARequestIsAnsweredAndTheDispatcherFreed)
{
    SettingLab v_lab(52);
    testsupport::LogCapture v_log(6);
    ASSERT_TRUE(v_lab.Start());
    v_lab.ShortenUpdateDelay(1000000);
    v_lab.SendMethod(H264Setting("job-gone"));
    // Once the procedure has queued the request, the recorder goes while the updater waits.
    ASSERT_TRUE(WaitUntil([&] { return v_log.Contains("[Enqueue] CameraModeUpdater(CameraModeUpdateInfo_Movie)"); }, 30000));
    auto p_drop = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread& r_mother) {
        r_mother.DeleteH264Movie();
    });
    v_lab.Thread().EnqueueRequest(p_drop);
    ASSERT_TRUE(p_drop->WaitProcDoneFor(30000));
    ASSERT_TRUE(v_lab.WaitResult("job-gone", "NG", 30000)) << ::testing::PrintToString(v_lab.Results("job-gone"))
                                                            << ::testing::PrintToString(v_log.Matching("CameraModeUpdater"));
    const std::string v_answer = v_lab.Results("job-gone").back();
    EXPECT_NE(std::string::npos, v_answer.find("\"code\":\"unknownError\"")) << v_answer;
    EXPECT_NE(std::string::npos, v_answer.find("p_camera_movie != nullptr")) << v_answer;
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.Thread().GetDirectMethodState().IsSettingPending(); }, 5000));

    // The updater still works: the next setting is carried out.
    v_lab.SendMethod(H264Setting("job-next"));
    EXPECT_TRUE(v_lab.WaitResult("job-next", "OK", 30000)) << ::testing::PrintToString(v_lab.Results("job-next"));
}
