// test_onvif_media.cpp
// Device information, network interfaces, encoder options and configurations, and the
// snapshot and stream addresses, against the fake camera.
#include "OnvifHandler.h"

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;
using Journal = std::vector<std::string>;

namespace {

class OnvifMedia : public onviftest::CameraSuite
{
};

} // namespace

TEST_F(OnvifMedia, DeviceInformationAndInterfaces)
{
    Camera().Scenario(R"({"manufacturer": "i-PRO", "model": "WV-X1", "firmware": "3.1", "serial": "SN-9",
      "interfaces": [{"token": "eth0", "name": "eth0", "hw": "00:80:45:00:00:01"},
                     {"token": "eth1", "name": "eth1", "hw": "00:80:45:00:00:02"}]})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    DeviceInfo v_info;
    ASSERT_EQ(ESuccess, p_handler->GetDevInfo(v_info));
    EXPECT_EQ(std::optional<std::string>("i-PRO"), v_info.mv_Manufacturer);
    EXPECT_EQ(std::optional<std::string>("WV-X1"), v_info.mv_Model);
    EXPECT_EQ(std::optional<std::string>("3.1"), v_info.mv_FirmwareVersion);
    EXPECT_EQ(std::optional<std::string>("SN-9"), v_info.mv_SerialNumber);
    // The list starts with an entry of the caller's. GetMacAddress must append and not replace, so
    // two interfaces give 1 + 2 = 3 entries, with eth0 second and eth1 last.
    std::list<NetworkInterfaceInfoDt> v_interfaces{NetworkInterfaceInfoDt{std::string("kept"), std::nullopt}};
    ASSERT_EQ(ESuccess, p_handler->GetMacAddress(v_interfaces));
    ASSERT_EQ(3U, v_interfaces.size()) << "appended in the camera's order";
    EXPECT_EQ(std::optional<std::string>("eth0"), std::next(v_interfaces.begin())->mv_Name);
    EXPECT_EQ(std::optional<std::string>("00:80:45:00:00:02"), v_interfaces.back().mv_HwAddress);
}

TEST_F(OnvifMedia, DeviceInformationWithoutManufacturerFailsWithAReason)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    // A reply with each of the other fields but no Manufacturer. It is sent with status 200, so
    // the failure comes from reading the content and not from the exchange.
    const std::string v_reply = onviftest::SoapReply(
        "<tds:GetDeviceInformationResponse><tds:Model>M</tds:Model><tds:FirmwareVersion>F</tds:FirmwareVersion>"
        "<tds:SerialNumber>S</tds:SerialNumber></tds:GetDeviceInformationResponse>");
    Camera().Control(R"({"action": "GetDeviceInformation", "status": 200, "times": 1, "body": )" +
                     onviftest::JsonString(v_reply) + "}");
    DeviceInfo v_info;
    EXPECT_EQ(EFailure, p_handler->GetDevInfo(v_info));
    EXPECT_EQ("The camera's device information has no Manufacturer", LastError(*p_handler));
    // The record is filled as far as the reply goes even when the call fails: Model is set and
    // Manufacturer is absent. A caller must not take a failed call to mean an untouched record.
    EXPECT_FALSE(v_info.mv_Manufacturer.has_value());
    EXPECT_EQ(std::optional<std::string>("M"), v_info.mv_Model);
}

TEST_F(OnvifMedia, SnapshotAddressTable)
{
    // The text stops after "manufacturer": and is not valid JSON yet. Each case adds the quoted
    // maker and the closing brace. The three profiles differ in their encoder, so the profile
    // token in a request shows which encoder was chosen.
    const std::string v_scenario_start = R"({"snapshot_uri": "{base}/cgi-bin/camera?resolution=1280x720", "video_encoders": [
        {"token": "venc-h264", "name": "h", "encoding": "H264", "width": 1920, "height": 1080, "quality": 70, "fps": 30,
         "interval": 1, "bitrate": 4096},
        {"token": "venc-jpeg", "name": "j", "encoding": "JPEG", "width": 1280, "height": 720, "quality": 60, "fps": 1,
         "interval": 1, "bitrate": 1024},
        {"token": "JPEG_1_3", "name": "j13", "encoding": "JPEG", "width": 640, "height": 360, "quality": 60, "fps": 1,
         "interval": 1, "bitrate": 512}],
      "profiles": [
        {"token": "p-h", "name": "h", "video_source": "vsrc-1", "video_encoder": "venc-h264"},
        {"token": "p-j", "name": "j", "video_source": "vsrc-1", "video_encoder": "venc-jpeg"},
        {"token": "p-j13", "name": "j13", "video_source": "vsrc-1", "video_encoder": "JPEG_1_3"}],
      "manufacturer": )";
    struct Case {
        const char* mp_maker;
        int mv_profile;
        const char* mp_token;
        const char* mp_suffix; // appended to the camera's address
    };
    // The first two makers get a stream parameter, and only for selector 0, the JPEG side. Its
    // value comes from the encoder token: JPEG_1_3 gives 13, and venc-jpeg leaves it empty. For
    // selector 1 and for the third maker the camera's address is returned unchanged.
    const Case v_cases[] = {
        {"Panasonic", 0, "JPEG_1_3", "&stream=13"},
        {"i-PRO", 0, "JPEG_1_3", "&stream=13"},
        {"i-PRO", 0, "venc-jpeg", "&stream="},
        {"Panasonic", 1, "venc-h264", ""},
        {"i-PRO", 1, "venc-h264", ""},
        {"AXIS", 0, "JPEG_1_3", ""},
        {"AXIS", 1, "venc-h264", ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(std::string(cr_case.mp_maker) + " " + cr_case.mp_token);
        Camera().Scenario(v_scenario_start + "\"" + cr_case.mp_maker + "\"}");
        std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
        DeviceInfo v_info;
        // The expected address depends on the maker, which this call reads from the camera, so it
        // comes before GetSnapshotUri.
        ASSERT_EQ(ESuccess, p_handler->GetDevInfo(v_info));
        // Selects by encoder token the camera profile that the snapshot request will name:
        // JPEG_1_3 leads to p-j13, venc-jpeg to p-j and venc-h264 to p-h.
        ASSERT_EQ(ESuccess, p_handler->UpdateVideoProfiles(cr_case.mv_profile, cr_case.mp_token));
        MediaUriDt v_uri;
        ASSERT_EQ(ESuccess, p_handler->GetSnapshotUri(v_uri));
        EXPECT_EQ(Camera().BaseUrl() + "/cgi-bin/camera?resolution=1280x720" + cr_case.mp_suffix, v_uri.mv_Uri.value_or(""));
        // The profile that holds the chosen encoder in the scenario above. A new case with another
        // token has to be added here too, or it is checked against the wrong profile.
        const std::string v_profile = cr_case.mv_profile == 0 ? (std::string(cr_case.mp_token) == "JPEG_1_3" ? "p-j13" : "p-j") : "p-h";
        EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("<trt:ProfileToken>" + v_profile + "</trt:ProfileToken>"))
            << "the camera profile chosen by the update";
    }
    // An address that names the stream already is left alone.
    Camera().Scenario(v_scenario_start + R"("i-PRO", "snapshot_uri": "{base}/cgi-bin/camera?stream=2"})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    DeviceInfo v_info;
    ASSERT_EQ(ESuccess, p_handler->GetDevInfo(v_info));
    ASSERT_EQ(ESuccess, p_handler->UpdateVideoProfiles(0, "JPEG_1_3"));
    MediaUriDt v_uri;
    ASSERT_EQ(ESuccess, p_handler->GetSnapshotUri(v_uri));
    EXPECT_EQ(Camera().BaseUrl() + "/cgi-bin/camera?stream=2", v_uri.mv_Uri.value_or(""));
}

TEST_F(OnvifMedia, AddressesOnAnotherHostGetTheCameraHost)
{
    // Each address has a host that is not the camera's and a port that is not the fake camera's,
    // so it can be seen which part is replaced.
    Camera().Scenario(R"({"stream_uri": "rtsp://192.0.2.9:554/media.amp", "snapshot_uri": "http://192.0.2.9:8088/jpg"})");
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    ASSERT_EQ(ESuccess, p_handler->UpdateVideoProfiles(1, "venc-h264"));
    // Opened after the Init, so the count at the end covers only the two address requests.
    testsupport::LogCapture v_log(6);
    MediaUriDt v_uri;
    ASSERT_EQ(ESuccess, p_handler->GetStreamUri(v_uri, "RTSP"));
    // Only the host changes. The scheme, port 554 and the path stay as the camera gave them, and
    // port 8088 of the snapshot address below stays in the same way.
    EXPECT_EQ(std::optional<std::string>("rtsp://127.0.0.1:554/media.amp"), v_uri.mv_Uri);
    EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("<tt:Protocol>RTSP</tt:Protocol>"));
    EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("<trt:ProfileToken>ruziZEZ_H264</trt:ProfileToken>"));
    ASSERT_EQ(ESuccess, p_handler->GetSnapshotUri(v_uri));
    EXPECT_EQ(std::optional<std::string>("http://127.0.0.1:8088/jpg"), v_uri.mv_Uri);
    EXPECT_EQ(2U, v_log.Count("on another host (192.0.2.9)"));
}

TEST_F(OnvifMedia, EncoderConfigurationsOfTheProfiles)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    std::optional<VideoEncoderConfigurationDt> v_config;
    // Selector 1 is the H264 profile and 0 the JPEG one; 2 stands for no profile. Without a token
    // the configuration attached to the selected profile is read.
    ASSERT_EQ(ESuccess, p_handler->GetVideoEncConfig(v_config, 1, std::nullopt));
    ASSERT_TRUE(v_config.has_value());
    EXPECT_EQ("venc-h264", v_config->mv_Token) << "the profile's attached configuration";

    // The attached configuration: one request.
    v_config->mv_Quality = 42.0F;
    Camera().Reset();
    EXPECT_EQ(ESuccess, p_handler->SetVideoEncConfig(*v_config, 1));
    EXPECT_EQ(Journal{"SetVideoEncoderConfiguration"}, Camera().Journal());
    // Another configuration: set, then attached, and the profile then names it.
    std::optional<VideoEncoderConfigurationDt> v_other;
    // Selector 2 with a token reads a configuration that is not attached to the client's H264
    // profile.
    ASSERT_EQ(ESuccess, p_handler->GetVideoEncConfig(v_other, 2, std::string("venc-h264-2")));
    Camera().Reset();
    EXPECT_EQ(ESuccess, p_handler->SetVideoEncConfig(*v_other, 1));
    // The second request appears because the token differs from the one attached to the profile.
    // Setting a configuration that is attached already needs only the first.
    EXPECT_EQ((Journal{"SetVideoEncoderConfiguration", "AddVideoEncoderConfiguration"}), Camera().Journal());
    std::optional<VideoEncoderConfigurationDt> v_now;
    // The same call as at the start of the test now finds venc-h264-2, so the handler has to
    // update its own record of the profile when it attaches another configuration.
    ASSERT_EQ(ESuccess, p_handler->GetVideoEncConfig(v_now, 1, std::nullopt));
    EXPECT_EQ("venc-h264-2", v_now->mv_Token);
    // The profile no longer names venc-h264, so it has to be asked for by its token.
    ASSERT_EQ(ESuccess, p_handler->GetVideoEncConfig(v_now, 2, std::string("venc-h264")));
    EXPECT_EQ(std::optional<float>(42.0F), v_now->mv_Quality) << "the camera took the change";

    // Selector 2: nothing is sent.
    Camera().Reset();
    EXPECT_EQ(ESuccess, p_handler->SetVideoEncConfig(*v_config, 2));
    // Starts with a value, so that its absence afterwards proves the call cleared it and did not
    // merely leave it alone.
    std::optional<AudioEncoderConfigurationDt> v_audio = AudioEncoderConfigurationDt{};
    EXPECT_EQ(ESuccess, p_handler->GetAudioEncConfig(v_audio, 2, std::nullopt));
    EXPECT_FALSE(v_audio.has_value()) << "no token: absent";
    EXPECT_EQ(ESuccess, p_handler->RemoveAudioEncConfig(2));
    EXPECT_TRUE(Camera().Journal().empty());

    // The journal is still empty from the check above, so the comparison below sees exactly these
    // two calls. No Add request follows the Set, since the token is the one attached to the
    // profile.
    ASSERT_EQ(ESuccess, p_handler->GetAudioEncConfig(v_audio, 0, std::nullopt));
    EXPECT_EQ("aenc-aac", v_audio->mv_Token);
    v_audio->mv_Bitrate = 64;
    EXPECT_EQ(ESuccess, p_handler->SetAudioEncConfig(*v_audio, 0));
    EXPECT_EQ((Journal{"GetAudioEncoderConfiguration", "SetAudioEncoderConfiguration"}), Camera().Journal());
}

TEST_F(OnvifMedia, OptionRequestForms)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    struct Case {
        int mv_profile;
        std::optional<std::string> mv_token;
        const char* mp_body; // the request element's content
    };
    // The content depends on both arguments. Without a token the element is empty, even though
    // profile 1 is selected; the first text therefore runs from the start tag straight into the
    // end tag. Selector 2 sends the token alone, and selector 0 with a token sends the token and
    // then the profile.
    const Case v_cases[] = {
        {1, std::nullopt, "media/wsdl\"></trt:GetVideoEncoderConfigurationOptions>"},
        {2, std::string("venc-jpeg"), "<trt:ConfigurationToken>venc-jpeg</trt:ConfigurationToken></trt:Get"},
        {0, std::string("venc-jpeg"),
         "<trt:ConfigurationToken>venc-jpeg</trt:ConfigurationToken><trt:ProfileToken>ruziZEZ_JPEG</trt:ProfileToken>"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mv_profile);
        VideoEncoderConfigurationOptionsDt v_options;
        ASSERT_EQ(ESuccess, p_handler->GetVideoEncOptions(v_options, cr_case.mv_profile, cr_case.mv_token));
        EXPECT_NE(std::string::npos, SentRequests(*p_handler).find(cr_case.mp_body)) << SentRequests(*p_handler);
        EXPECT_EQ(100, v_options.mv_QualityRange.value_or(IntRangeDt{}).mv_Max);
        EXPECT_EQ(std::optional<bool>(true), v_options.mv_GuaranteedFrameRateSupported);
    }
    // Audio: the profile's attached token is asked for; the AAC option is taken.
    std::optional<AudioEncoderConfigurationOptionsDt> v_audio;
    // Unlike the video options, the audio options without a token are asked for with the token
    // attached to the profile.
    ASSERT_EQ(ESuccess, p_handler->GetAudioEncOptions(v_audio, 1, std::nullopt));
    EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("<trt:ConfigurationToken>aenc-aac</trt:ConfigurationToken>"));
    ASSERT_TRUE(v_audio.has_value());
    EXPECT_EQ(std::optional<std::string>("AAC"), v_audio->mv_Encoding);
    EXPECT_EQ((std::vector<int32_t>{32, 64}), v_audio->mv_BitrateList.value_or(BitrateListDt{}).mv_Items);
    // A camera without an AAC option leaves the caller's value.
    Camera().Patch(R"({"audio_encoder_options": [{"encoding": "G711", "bitrates": [64], "samplerates": [8]}]})");
    // The call returns ESuccess although nothing was filled in, so a caller has to test the value
    // itself and not only the result.
    std::optional<AudioEncoderConfigurationOptionsDt> v_untouched;
    EXPECT_EQ(ESuccess, p_handler->GetAudioEncOptions(v_untouched, 2, std::nullopt));
    EXPECT_FALSE(v_untouched.has_value());
    VideoSourceConfigurationOptionsDt v_source;
    EXPECT_EQ(ESuccess, p_handler->GetVideoSrcConfOptions(v_source));
}
