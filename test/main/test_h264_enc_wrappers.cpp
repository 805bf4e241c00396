// test_h264_enc_wrappers.cpp
// The recording side of the event thread: the recorder's logged wrappers of the
// encoder-configuration operations (they ask the event thread's current ONVIF handler,
// pass its result through, dump what they read in the fixed line form, and keep
// credentials out of the log), and the recording manager that the start procedure makes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_H264MovieCamera.h"
#include "DURedEzo_RecordingMng.h"
#include "support/MainEventFixture.h"
#include "support/OnvifStub.h"

using namespace DURedEzo_RazirOvEVud;
using namespace ONVIFCommunicationLib;

namespace {

// Answers the encoder operations with set values and records what it was asked.
class EncoderHandler : public maintest::OnvifHandlerStub
{
public:
    OnvifResult GetVideoEncConfig(std::optional<VideoEncoderConfigurationDt>& r_config, int32_t v_profile,
                                  std::optional<std::string> v_token) override
    {
        mv_profiles.push_back(v_profile);
        mv_tokens.push_back(v_token.value_or("(none)"));
        r_config = mv_video_config;
        return mv_result;
    }
    OnvifResult GetStreamUri(MediaUriDt& r_uri, const std::string& cr_protocol) override
    {
        mv_protocols.push_back(cr_protocol);
        r_uri.mv_Uri = "rtsp://admin:secretpw@127.0.0.1:554/stream";
        r_uri.mv_Timeout = 60;
        return ESuccess;
    }

    OnvifResult mv_result = ESuccess;
    std::optional<VideoEncoderConfigurationDt> mv_video_config;
    std::vector<int32_t> mv_profiles;
    std::vector<std::string> mv_tokens;
    std::vector<std::string> mv_protocols;
};

std::shared_ptr<H264MovieCamera> makeRecorder(MainEventThread& r_thread)
{
    return std::make_shared<H264MovieCamera>(r_thread, nullptr);
}

TEST(H264EncWrappersTest, WithoutAHandlerEveryWrapperAnswersMinusOneAndLeavesItsOutputAlone)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    testsupport::LogCapture v_log(6);
    std::shared_ptr<H264MovieCamera> p_movie = makeRecorder(r_thread);
    VideoEncoderConfigurationOptionsDt v_options;
    v_options.mv_GuaranteedFrameRateSupported = true;
    EXPECT_EQ(p_movie->DURedEzo_GetVideoEncOptions(v_options, std::string("tok"), 1), -1);
    EXPECT_EQ(v_options.mv_GuaranteedFrameRateSupported, std::optional<bool>(true));
    EXPECT_TRUE(v_log.Contains("[Enter] H264Movie::DURedEzo_GetVideoEncOptions(v_config_token = \"tok\", v_profile = 1)"));
    EXPECT_TRUE(v_log.Contains("this->mp_onvifhandler=NULL"));
    EXPECT_FALSE(v_log.Contains("[Exit ] H264Movie::DURedEzo_GetVideoEncOptions"));
    std::optional<VideoEncConfig> v_config;
    EXPECT_EQ(p_movie->DURedEzo_GetVideoEncConfig(v_config, std::nullopt, 0), -1);
    EXPECT_FALSE(v_config.has_value());
    EXPECT_EQ(p_movie->DURedEzo_SetVideoEncConfig(VideoEncConfig(), 1), -1);
    MediaUriDt v_uri;
    EXPECT_EQ(p_movie->DURedEzo_GetStreamUri(v_uri, nullptr), -1);
}

TEST(H264EncWrappersTest, ReadsThroughTheCurrentHandlerAndDumpsTheConfigurationInTheFixedForm)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    std::shared_ptr<H264MovieCamera> p_movie = makeRecorder(r_thread); // before the handler exists
    auto p_owned = std::make_unique<EncoderHandler>();
    EncoderHandler& r_handler = *p_owned;
    r_thread.SetOnvifInst(std::move(p_owned));
    VideoEncoderConfigurationDt v_config;
    v_config.mv_Token = "enc-1";
    v_config.mv_Encoding = "H264";
    v_config.mv_Resolution = VideoResolutionDt{1920, 1080};
    H264Dt v_h264;
    v_h264.mv_GovLength = 30;
    v_config.mv_H264 = v_h264;
    r_handler.mv_video_config = v_config;

    testsupport::LogCapture v_log(6);
    std::optional<VideoEncConfig> v_read;
    EXPECT_EQ(p_movie->DURedEzo_GetVideoEncConfig(v_read, std::nullopt, 1), ESuccess);
    ASSERT_TRUE(v_read.has_value());
    EXPECT_EQ(r_handler.mv_profiles, (std::vector<int32_t>{1}));
    EXPECT_EQ(r_handler.mv_tokens, (std::vector<std::string>{"(none)"}));
    const std::string v_prefix = "[H264Movie::DURedEzo_GetVideoEncConfig()] [Out Value]";
    for (const std::string& cr_line : std::vector<std::string>{
             "[Enter] H264Movie::DURedEzo_GetVideoEncConfig(v_config_token = (None), v_profile = 1)",
          v_prefix + " mv_Token: \"enc-1\"", v_prefix + " mv_Name: (None)", v_prefix + " mv_Encoding: \"H264\"",
          v_prefix + " mv_Resolution: [1920 * 1080]", v_prefix + " mv_RateControl: (None)", v_prefix + " mv_H264 ---",
          v_prefix + " mv_H264 - mv_GovLength: 30", v_prefix + " mv_H264 - mv_H264Profile: (None)",
          v_prefix + " --- mv_H264", v_prefix + " mv_MultiCast: (None)",
          std::string("[Exit ] H264Movie::DURedEzo_GetVideoEncConfig() return = 0")}) {
        EXPECT_TRUE(v_log.Contains(cr_line)) << cr_line << "\n" << v_log.All();
    }
    // A refusal passes through without a dump.
    r_handler.mv_result = EFailure;
    v_log.Clear();
    EXPECT_EQ(p_movie->DURedEzo_GetVideoEncConfig(v_read, std::string("enc-1"), 0), EFailure);
    EXPECT_FALSE(v_log.Contains("[Out Value]"));
}

TEST(H264EncWrappersTest, StreamUriAsksForRtspByDefaultAndNeverLogsTheCameraCredentials)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    auto p_owned = std::make_unique<EncoderHandler>();
    EncoderHandler& r_handler = *p_owned;
    r_thread.SetOnvifInst(std::move(p_owned));
    std::shared_ptr<H264MovieCamera> p_movie = makeRecorder(r_thread);
    testsupport::LogCapture v_log(8888);
    MediaUriDt v_uri;
    EXPECT_EQ(p_movie->DURedEzo_GetStreamUri(v_uri, nullptr), ESuccess);
    EXPECT_EQ(p_movie->DURedEzo_GetStreamUri(v_uri, "HTTP"), ESuccess);
    EXPECT_EQ(r_handler.mv_protocols, (std::vector<std::string>{"RTSP", "HTTP"}));
    EXPECT_EQ(v_uri.mv_Uri, std::optional<std::string>("rtsp://admin:secretpw@127.0.0.1:554/stream")) << "unchanged";
    EXPECT_TRUE(v_log.Contains("[H264Movie::DURedEzo_GetStreamUri()] [Out Value] mv_Uri: \"rtsp://***@127.0.0.1:554/stream\""))
        << v_log.All();
    EXPECT_TRUE(v_log.Contains("[H264Movie::DURedEzo_GetStreamUri()] [Out Value] mv_Timeout: 60000 [msec]"));
    EXPECT_FALSE(v_log.Contains("secretpw"));
}

} // namespace

// ---- the recording manager of the event thread ----

namespace {

TEST(RecordingMngOfEventThreadTest, StartRecordingMngMakesTheRealManagerOverTheEventThreadsDataPaths)
{
    maineventtest::EventThreadFixture v_fix;
    settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", v_fix.mv_dir.File("data").c_str());
    settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", v_fix.mv_dir.File("ram").c_str());
    MainEventThread& r_thread = v_fix.Build();
    r_thread.SetOnvifInst(std::make_unique<maintest::OnvifHandlerStub>()); // no snapshot address
    const DriverFactories v_factories = DefaultDriverFactories();
    ASSERT_TRUE(v_factories.create_recording);
    SetDriverFactories(v_factories);
    testsupport::LogCapture v_log(6);
    r_thread.StartRecordingMng();
    std::shared_ptr<RecordingMng> p_manager = std::dynamic_pointer_cast<RecordingMng>(r_thread.GetRecordingMng());
    ASSERT_TRUE(p_manager) << "the real recording manager";
    EXPECT_TRUE(p_manager->IsRecording());
    EXPECT_TRUE(v_log.Contains("Could not get the Camera URL(error 1)"));
    for (const char* cp_sub : {"/vantrel/Movie", "/vantrel/SnapShots", "/vantrel/EventShots"}) {
        EXPECT_TRUE(std::filesystem::is_directory(v_fix.mv_dir.File("data") + cp_sub)) << cp_sub;
        EXPECT_TRUE(std::filesystem::is_directory(v_fix.mv_dir.File("ram") + cp_sub)) << cp_sub;
    }
    // Without a file sender the cycle skips the capture; the camera events wait.
    r_thread.AppendCameraEvent(std::make_shared<const CameraEventBytes>(CameraEventBytes{0x00, 0x00}));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_log.Contains("FileServerCommDriver is not running !"); }));
    // The event thread stops it while it holds its processing mutex.
    const auto v_begin = std::chrono::steady_clock::now();
    {
        MutexLocker v_lock(r_thread.GetProcessingMutex());
        r_thread.StopRecordingMng();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - v_begin, std::chrono::seconds(2));
    EXPECT_FALSE(p_manager->IsRecording());
    EXPECT_EQ(r_thread.TakeCameraEvents().size(), 1u);
    SetDriverFactories(DefaultDriverFactories());
}

} // namespace
