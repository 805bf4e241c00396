// test_h264_camera.cpp
// The event thread's recorder: the encoder configuration checks, what a recording start
// takes of the pending movie setting, and the recorder factory of the start procedure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_H264MovieCamera.h"
#include "support/MainEventFixture.h"

using namespace DURedEzo_RazirOvEVud;
using ONVIFCommunicationLib::H264Dt;
using ONVIFCommunicationLib::RateControlDt;

namespace {

VideoEncConfig fullConfig()
{
    VideoEncConfig v_config;
    v_config.mv_Token = "enc-1";
    v_config.mv_Encoding = "H264";
    v_config.mv_Resolution = ONVIFCommunicationLib::VideoResolutionDt{1920, 1080};
    RateControlDt v_rate;
    v_rate.mv_FrameRateLimit = 30;
    v_rate.mv_BitrateLimit = 4000;
    v_config.mv_RateControl = v_rate;
    H264Dt v_h264;
    v_h264.mv_GovLength = 60;
    v_config.mv_H264 = v_h264;
    return v_config;
}

std::string missing(const char* cp_value)
{
    return std::string("[ONVIF Check Failed] The Optional Value(") + cp_value + ") does not have a value. (ctx)";
}

TEST(H264EncCheckTest, ChecksNameTheFirstMissingValue)
{
    struct Case {
        const char* cp_why;
        std::function<void(std::optional<VideoEncConfig>&)> v_change;
        std::string v_jpeg_error; // empty: passes
        std::string v_h264_error;
    };
    const Case v_cases[] = {
        {"no source", [](std::optional<VideoEncConfig>& r_c) { r_c.reset(); }, missing("r_src_check_target"),
         missing("r_src_check_target")},
        {"no encoding", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_Encoding.reset(); },
         missing("r_dst_config.mv_Encoding"), missing("r_dst_config.mv_Encoding")},
        {"no resolution", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_Resolution.reset(); },
         missing("r_dst_config.mv_Resolution"), missing("r_dst_config.mv_Resolution")},
        {"no rate control", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl.reset(); }, "",
         missing("r_dst_config.mv_RateControl")},
        {"no frame rate", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl->mv_FrameRateLimit.reset(); },
         "", missing("r_rate_control.mv_FrameRateLimit")},
        {"no bitrate", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl->mv_BitrateLimit.reset(); }, "",
         missing("r_rate_control.mv_BitrateLimit")},
        {"no H.264 part", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_H264.reset(); }, "",
         missing("r_dst_config.mv_H264")},
        {"complete", [](std::optional<VideoEncConfig>&) {}, "", ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        std::optional<VideoEncConfig> v_source = fullConfig();
        cr_case.v_change(v_source);
        const bool v_has_source = v_source.has_value();
        for (const bool v_h264 : {false, true}) {
            VideoEncConfig v_dst;
            v_dst.mv_Token = "untouched";
            RateControlDt* p_rate = nullptr;
            H264Dt* p_h264 = nullptr;
            int32_t v_frame_rate = -1;
            std::string v_error;
            try {
                if (v_h264) {
                    CheckH264EncConfig(v_dst, p_rate, p_h264, v_frame_rate, v_source, "ctx");
                } else {
                    CheckJpegEncConfig(v_dst, v_source, "ctx");
                }
            } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
                v_error = cr_e.what();
            }
            EXPECT_EQ(v_h264 ? cr_case.v_h264_error : cr_case.v_jpeg_error, v_error) << (v_h264 ? "H264" : "JPEG");
            EXPECT_EQ(v_has_source ? "enc-1" : "untouched", v_dst.mv_Token) << "the copy comes before the checks";
            if (v_h264 && v_error.empty()) {
                ASSERT_NE(nullptr, p_rate);
                ASSERT_NE(nullptr, p_h264);
                EXPECT_EQ(30, v_frame_rate);
                p_h264->mv_GovLength = 30; // the outputs are parts of the destination
                EXPECT_EQ(30, *v_dst.mv_H264->mv_GovLength);
                EXPECT_EQ(&*v_dst.mv_RateControl, p_rate);
            } else if (v_h264) {
                EXPECT_EQ(nullptr, p_rate) << "outputs are set only after every check passed";
                EXPECT_EQ(-1, v_frame_rate);
            }
        }
    }
}

TEST(H264EncCheckTest, RecordingStartTakesTheSideFileValuesAndTheAudioFlag)
{
    PendingMovieSetting v_pending;
    v_pending.mv_config = fullConfig();
    v_pending.mv_has_audio = true;
    H264RecordSetting v_record = ToRecordSetting(v_pending);
    EXPECT_TRUE(v_record.mv_has_audio);
    ASSERT_TRUE(v_record.mv_config.mv_Resolution.has_value());
    EXPECT_EQ(1920, v_record.mv_config.mv_Resolution->mv_Width);
    EXPECT_EQ(1080, v_record.mv_config.mv_Resolution->mv_Height);
    EXPECT_EQ(4000, v_record.mv_config.mv_RateControl->mv_BitrateLimit.value_or(0));
    EXPECT_EQ(60, v_record.mv_config.mv_H264->mv_GovLength.value_or(0));

    v_pending.mv_config.mv_RateControl->mv_BitrateLimit.reset();
    v_pending.mv_config.mv_H264.reset();
    v_record = ToRecordSetting(v_pending);
    EXPECT_FALSE(v_record.mv_config.mv_RateControl->mv_BitrateLimit.has_value()) << "absent stays absent";
    EXPECT_FALSE(v_record.mv_config.mv_H264.has_value());
}

TEST(H264MovieCameraTest, StartProcedureFactoryMakesTheRecorderStopped)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    const DriverFactories v_factories = DefaultDriverFactories();
    ASSERT_TRUE(v_factories.create_h264);
    std::shared_ptr<IH264Movie> p_movie = v_factories.create_h264(r_thread, nullptr);
    auto p_camera = std::dynamic_pointer_cast<H264MovieCamera>(p_movie);
    ASSERT_TRUE(p_camera) << "the recorder of the event thread";
    EXPECT_FALSE(p_camera->IsRecording());
    EXPECT_FALSE(p_camera->IsThreadRunning());
    EXPECT_FALSE(p_camera->RestartMe());
}

} // namespace
