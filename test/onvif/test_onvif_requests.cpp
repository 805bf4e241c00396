// test_onvif_requests.cpp
// The request payloads: every request the client sends is schema-valid, and the shapes
// that the camera reads (order, namespaces, optional children) are as the client means.
#include "SoapUtil.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"

using namespace ONVIFCommunicationLib;

namespace {

// Shared by every envelope that Build makes. The schema test passes the same password to the
// validator as a literal of its own, so the two must be changed together.
const OnvifCredentials CREDENTIALS{"admin", "camera-pass"};

// Turns an operation key and a request struct into the full envelope text. The key alone picks the
// action name and the namespace, and nothing ties REQ to it, so the caller must pair them rightly.
// That freedom is used on purpose: SetPreset and GetVideoEncoderConfigurationOptions are each
// built from two different request types.
template <class REQ>
std::string Build(SoapOperation v_key, const REQ& cr_request, const EnvelopeContext& cr_context = EnvelopeContext{})
{
    const int v_int_key = static_cast<int>(v_key);
    std::string v_text;
    // EXPECT, not ASSERT: the fatal form needs a function that returns void. A failed build marks
    // the running test as failed, and the text is still returned, so the caller goes on with
    // whatever it holds.
    EXPECT_TRUE(SoapUtil::GetRequestPayload(cr_context, LookupSoapOperation(v_int_key).mv_ActionName,
                                            RequestNamespaceId(v_int_key), cr_request, CREDENTIALS, v_text));
    return v_text;
}

// The body element's text only.
std::string Body(const std::string& cr_text)
{
    // 11 is the length of "<soap:Body>", so the slice begins just after the start tag. The tag
    // must stand in the envelope exactly so, with this prefix and no attributes.
    const size_t v_begin = cr_text.find("<soap:Body>") + 11;
    return cr_text.substr(v_begin, cr_text.find("</soap:Body>") - v_begin);
}

// A configuration with its nested parts filled in. The audio request in AllRequests borrows its
// multicast part, and FullVideoConfigurationKeepsTheWriterOrder spells out these values as XML, so
// a value changed here must be changed in that expected text too.
VideoEncoderConfigurationDt FullVideoConfiguration()
{
    VideoEncoderConfigurationDt v_config;
    v_config.mv_Token = "venc-1";
    v_config.mv_Name = "H264 main";
    v_config.mv_UseCount = 2;
    // Set to false, which is not the same as left unset: here the attribute
    // GuaranteedFrameRate="false" is expected, while the minimal configuration, which never sets
    // it, expects no such attribute.
    v_config.mv_GuaranteedFrameRate = false;
    v_config.mv_Encoding = "H264";
    v_config.mv_Resolution = VideoResolutionDt{1920, 1080};
    v_config.mv_Quality = 4.5F;
    // In the order of the expected XML: FrameRateLimit 30, EncodingInterval 1, BitrateLimit 4096.
    v_config.mv_RateControl = RateControlDt{30, 1, 4096};
    v_config.mv_H264 = H264Dt{32, std::string("Main")};
    MultiCastDt v_multicast;
    // The last member stays empty, and the expected Address then holds just Type and IPv4Address.
    v_multicast.mv_Address = IPAddressDt{std::string("IPv4"), std::string("239.0.0.1"), std::nullopt};
    v_multicast.mv_Port = 5000;
    v_multicast.mv_TTL = 5;
    v_multicast.mv_AutoStart = false;
    v_config.mv_MultiCast = v_multicast;
    // In seconds, but written as an XML duration: 60 becomes PT1M.
    v_config.mv_SessionTimeOut = 60;
    return v_config;
}

// One row of the schema test. The std::function hides the differing request types behind one
// signature and puts off the building until the test calls it, so a failed build is reported while
// that test runs.
struct RequestCase {
    const char* mp_name;
    std::function<std::string()> mv_build;
};

// Makes the table of requests to validate. Operations with more than one form get a row for each,
// told apart by the words in brackets. A new operation is covered once it has a row here; the
// position of a row fixes its number in the failure legend.
std::vector<RequestCase> AllRequests()
{
    ProfileTokenRequestDt v_profile{"ruziZEZ_H264"};
    ConfigurationOptionsRequestDt v_options{std::string("ruziZEZ_H264"), std::string("venc-1")};
    // Serves the four Add rows for the video and audio encoders and sources; PTZ has a request
    // type of its own.
    AddConfigurationRequestDt v_add{"ruziZEZ_H264", "cfg-1"};
    SetAudioEncoderConfigurationRequestDt v_set_audio;
    v_set_audio.mv_Configuration.mv_Token = "aenc-1";
    v_set_audio.mv_Configuration.mv_Name = "audio";
    v_set_audio.mv_Configuration.mv_UseCount = 1;
    v_set_audio.mv_Configuration.mv_Encoding = "AAC";
    v_set_audio.mv_Configuration.mv_MultiCast = FullVideoConfiguration().mv_MultiCast;
    v_set_audio.mv_Configuration.mv_SessionTimeOut = 3600;
    v_set_audio.mv_Configuration.mv_Bitrate = 64;
    v_set_audio.mv_Configuration.mv_SampleRate = 16;
    SetVideoEncoderConfigurationRequestDt v_set_video;
    v_set_video.mv_Configuration = FullVideoConfiguration();
    // Only the protocol and the token are set. The stream type keeps its default, which
    // BodiesAsTheCameraReadsThem expects to be written as RTP-Unicast.
    GetStreamUriRequestDt v_stream;
    v_stream.mv_StreamSetup.mv_Transport.mv_Protocol = "RTSP";
    v_stream.mv_ProfileToken = "ruziZEZ_H264";
    PtzAbsoluteMoveRequestDt v_move;
    v_move.mv_ProfileToken = "ruziZEZ_H264";
    // One vector feeds both the pan/tilt and the zoom position, so all its fields are filled in
    // before either is constructed from it.
    PtzVectorDt v_vector;
    v_vector.mv_PanTiltX = 0.5F;
    v_vector.mv_PanTiltY = -0.25F;
    v_vector.mv_PanTiltSpace = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
    v_vector.mv_ZoomX = 0.1F;
    v_move.mv_Position.mv_PanTilt = PanTiltPositionDt(v_vector);
    v_move.mv_Position.mv_Zoom = ZoomPositionDt(v_vector);
    EventSubscribeRequestDt v_subscribe;
    v_subscribe.mv_ConsumerReference = ConsumerReferenceDt{"http://127.0.0.1:1818/onvif/events", std::nullopt};
    // An XML duration of ten minutes; the renewal below asks for sixty.
    v_subscribe.mv_InitialTerminationTime = "PT10M";
    EventRenewRequestDt v_renew{std::string("PT60M")};
    SetPresetRequestDt v_set_preset{"ruziZEZ_H264", std::string("door"), std::string("preset-3")};
    SetPresetWithoutTokenRequestDt v_set_preset_new{"ruziZEZ_H264", std::string("gate")};
    // Takes the place of Build's default context in the second Renew and the second Unsubscribe
    // row, so both operations are validated under either context.
    const EnvelopeContext v_axis{"AXIS", "sub-42", "http://192.0.2.1/onvif/services"};

    using K = SoapOperation;
    // The lambdas run after this function has returned, so those that use a local capture it by
    // value; a capture by reference would dangle. K is a type alias and needs no capture.
    return {
        {"GetCapabilities", [] { return Build(K::GetCapabilities, GetCapabilitiesRequestDt{}); }},
        {"GetDeviceInformation", [] { return Build(K::GetDeviceInformation, EmptyType{}); }},
        {"GetNetworkInterfaces", [] { return Build(K::GetNetworkInterfaces, EmptyType{}); }},
        {"CreateProfile",
         [] { return Build(K::CreateProfile, CreateProfileRequestDt{"ruziZEZ", std::string("ruziZEZ_JPEG")}); }},
        {"GetProfiles", [] { return Build(K::GetProfiles, EmptyType{}); }},
        {"GetCompatibleAudioEncoderConfigurations",
         [=] { return Build(K::GetCompatibleAudioEncoderConfigurations, v_profile); }},
        {"GetCompatibleAudioSourceConfigurations",
         [=] { return Build(K::GetCompatibleAudioSourceConfigurations, v_profile); }},
        {"DeleteProfile", [=] { return Build(K::DeleteProfile, v_profile); }},
        {"RemoveAudioEncoderConfiguration", [=] { return Build(K::RemoveAudioEncoderConfiguration, v_profile); }},
        {"GotoHomePosition", [=] { return Build(K::GotoHomePosition, v_profile); }},
        {"GetVideoEncoderConfiguration",
         [] { return Build(K::GetVideoEncoderConfiguration, GetVideoEncoderConfigurationRequestDt{std::string("v1")}); }},
        {"GetVideoEncoderConfigurations", [] { return Build(K::GetVideoEncoderConfigurations, EmptyType{}); }},
        {"SetVideoEncoderConfiguration", [=] { return Build(K::SetVideoEncoderConfiguration, v_set_video); }},
        {"AddVideoEncoderConfiguration", [=] { return Build(K::AddVideoEncoderConfiguration, v_add); }},
        {"AddAudioEncoderConfiguration", [=] { return Build(K::AddAudioEncoderConfiguration, v_add); }},
        {"AddVideoSourceConfiguration", [=] { return Build(K::AddVideoSourceConfiguration, v_add); }},
        {"AddAudioSourceConfiguration", [=] { return Build(K::AddAudioSourceConfiguration, v_add); }},
        {"GetVideoEncoderConfigurationOptions (tokens)",
         [=] { return Build(K::GetVideoEncoderConfigurationOptions, v_options); }},
        {"GetVideoEncoderConfigurationOptions (empty)",
         [] { return Build(K::GetVideoEncoderConfigurationOptions, EmptyType{}); }},
        {"GetAudioEncoderConfiguration",
         [] { return Build(K::GetAudioEncoderConfiguration, GetAudioEncoderConfigurationRequestDt{std::string("a1")}); }},
        {"GetAudioEncoderConfigurations", [] { return Build(K::GetAudioEncoderConfigurations, EmptyType{}); }},
        {"SetAudioEncoderConfiguration", [=] { return Build(K::SetAudioEncoderConfiguration, v_set_audio); }},
        {"GetAudioEncoderConfigurationOptions",
         [=] { return Build(K::GetAudioEncoderConfigurationOptions, v_options); }},
        {"GetVideoSourceConfigurations", [] { return Build(K::GetVideoSourceConfigurations, EmptyType{}); }},
        {"GetVideoSourceConfigurationOptions", [] { return Build(K::GetVideoSourceConfigurationOptions, EmptyType{}); }},
        {"GetAudioSourceConfigurations", [] { return Build(K::GetAudioSourceConfigurations, EmptyType{}); }},
        {"GetSnapshotUri", [=] { return Build(K::GetSnapshotUri, v_profile); }},
        {"GetStreamUri", [=] { return Build(K::GetStreamUri, v_stream); }},
        {"AddPTZConfiguration",
         [] { return Build(K::AddPTZConfiguration, AddPtzConfigurationRequestDt{"ruziZEZ_H264", "ptz-1"}); }},
        {"GetConfigurations", [] { return Build(K::GetConfigurations, EmptyType{}); }},
        {"GetConfiguration",
         [] { return Build(K::GetConfiguration, PtzGetConfigurationRequestDt{"ptz-1"}); }},
        {"GetConfigurationOptions",
         [] { return Build(K::GetConfigurationOptions, PtzGetConfigurationOptionsRequestDt{"ptz-1"}); }},
        {"GetNode", [] { return Build(K::GetNode, PtzGetNodeRequestDt{"node-1"}); }},
        {"GetPresets", [=] { return Build(K::GetPresets, v_profile); }},
        {"AbsoluteMove", [=] { return Build(K::AbsoluteMove, v_move); }},
        {"GotoPreset", [] { return Build(K::GotoPreset, PtzGotoPresetRequestDt{"ruziZEZ_H264", "preset-3"}); }},
        {"GetStatus", [=] { return Build(K::GetStatus, v_profile); }},
        {"GetEventProperties", [] { return Build(K::GetEventProperties, EmptyType{}); }},
        {"Subscribe", [=] { return Build(K::Subscribe, v_subscribe); }},
        {"Renew", [=] { return Build(K::Renew, v_renew); }},
        {"Renew (AXIS)", [=] { return Build(K::Renew, v_renew, v_axis); }},
        {"Unsubscribe", [] { return Build(K::Unsubscribe, EmptyType{}); }},
        {"Unsubscribe (AXIS)", [=] { return Build(K::Unsubscribe, EmptyType{}, v_axis); }},
        {"SetHomePosition",
         [] { return Build(K::SetHomePosition, PtzSetHomePositionRequestDt{"ruziZEZ_H264"}); }},
        {"SetPreset", [=] { return Build(K::SetPreset, v_set_preset); }},
        {"SetPreset (no token)", [=] { return Build(K::SetPreset, v_set_preset_new); }},
        {"RemovePreset",
         [] { return Build(K::RemovePreset, PtzRemovePresetRequestDt{"ruziZEZ_H264", "preset-3"}); }},
    };
}

} // namespace

// Builds all the requests first and hands them to the validator in one call, so a single exit code
// stands for the whole batch.
TEST(OnvifRequestPayload, EveryRequestPassesTheSchemaValidator)
{
    // GTEST_SKIP returns from the test, so without the validator no request is built here and the
    // test counts as skipped, not failed.
    if (!onviftest::RequireValidator()) {
        GTEST_SKIP() << "ONVIF schema validator absent";
    }
    std::vector<std::string> v_texts;
    std::string v_names;
    for (const RequestCase& cr_case : AllRequests()) {
        v_texts.push_back(cr_case.mv_build());
        // A legend for the failure message. The text was pushed just before, so its index is the
        // size less one: the first row gives "m0 = GetCapabilities".
        v_names += "m" + std::to_string(v_texts.size() - 1) + " = " + cr_case.mp_name + "\n";
    }
    const onviftest::ValidationResult v_result = onviftest::ValidateMessages(v_texts, true, "camera-pass");
    EXPECT_EQ(0, v_result.mv_exit_code) << v_result.mv_output << "\n" << v_names;
}

// Compares whole bodies character by character, so prefixes, the place of each namespace
// declaration and blanks all count. It needs no validator and runs where the schema test is
// skipped.
TEST(OnvifRequestPayload, BodiesAsTheCameraReadsThem)
{
    struct Case {
        const char* mp_why;
        std::string mv_body;
        std::string mv_expected;
    };
    const std::string v_tt = "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    // Only the token and the encoding are set. The expected body has no Name or UseCount, but it
    // does have a SessionTimeout: the untouched value is written as PT0S.
    VideoEncoderConfigurationDt v_minimal;
    v_minimal.mv_Token = "v1";
    v_minimal.mv_Encoding = "JPEG";
    PtzAbsoluteMoveRequestDt v_zoom_only;
    v_zoom_only.mv_ProfileToken = "p";
    PtzVectorDt v_zoom;
    // More digits than the writer keeps: the expected text has six significant ones, 1.23457e+06,
    // which pins both the rounding and the exponent form.
    v_zoom.mv_ZoomX = 1234567.0F;
    v_zoom_only.mv_Position.mv_Zoom = ZoomPositionDt(v_zoom);
    GetStreamUriRequestDt v_stream;
    v_stream.mv_StreamSetup.mv_Transport.mv_Protocol = "RTSP";
    v_stream.mv_ProfileToken = "p";
    EventSubscribeRequestDt v_subscribe;
    v_subscribe.mv_ConsumerReference = ConsumerReferenceDt{"http://10.0.0.2:1818/onvif/events", std::nullopt};
    v_subscribe.mv_InitialTerminationTime = "PT10M";

    // Every body is built while this array is initialized, before the loop sets its trace, so a
    // failure inside Build doesn't carry the row's name. The row for options without tokens builds
    // its expected side too: it proves that the two forms are equal, not what they look like.
    const Case v_cases[] = {
        {"no parameters: start and end tag", Body(Build(SoapOperation::GetProfiles, EmptyType{})),
         "<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"></trt:GetProfiles>"},
        {"options without tokens equal the empty form",
         Body(Build(SoapOperation::GetVideoEncoderConfigurationOptions, ConfigurationOptionsRequestDt{})),
         Body(Build(SoapOperation::GetVideoEncoderConfigurationOptions, EmptyType{}))},
        {"empty token keeps its element",
         Body(Build(SoapOperation::GetStatus, ProfileTokenRequestDt{""})),
         "<tptz:GetStatus xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:ProfileToken></tptz:ProfileToken>"
         "</tptz:GetStatus>"},
        {"event properties in tev", Body(Build(SoapOperation::GetEventProperties, EmptyType{})),
         "<tev:GetEventProperties xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"></tev:GetEventProperties>"},
        {"minimal video configuration: token, Encoding, PT0S",
         Body(Build(SoapOperation::SetVideoEncoderConfiguration, SetVideoEncoderConfigurationRequestDt{v_minimal, true})),
         "<trt:SetVideoEncoderConfiguration xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
         "<trt:Configuration token=\"v1\" " + v_tt + "><tt:Encoding>JPEG</tt:Encoding>"
         "<tt:SessionTimeout>PT0S</tt:SessionTimeout></trt:Configuration>"
         "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
        {"zoom-only move writes only Zoom", Body(Build(SoapOperation::AbsoluteMove, v_zoom_only)),
         "<tptz:AbsoluteMove xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:ProfileToken>p</tptz:ProfileToken>"
         "<tptz:Position " + v_tt + "><tt:Zoom x=\"1.23457e+06\"/></tptz:Position></tptz:AbsoluteMove>"},
        {"stream setup before the profile token", Body(Build(SoapOperation::GetStreamUri, v_stream)),
         "<trt:GetStreamUri xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:StreamSetup " + v_tt +
             "><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
             "</trt:StreamSetup><trt:ProfileToken>p</trt:ProfileToken></trt:GetStreamUri>"},
        {"subscribe: consumer reference in wsa", Body(Build(SoapOperation::Subscribe, v_subscribe)),
         "<wsnt:Subscribe xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:ConsumerReference "
         "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><wsa:Address>http://10.0.0.2:1818/onvif/events"
         "</wsa:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>PT10M</wsnt:InitialTerminationTime>"
         "</wsnt:Subscribe>"},
        {"preset name element with its trailing blank",
         Body(Build(SoapOperation::SetPreset, SetPresetWithoutTokenRequestDt{"p", std::string("a&b")})),
         "<tptz:SetPreset xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><tptz:ProfileToken>p</tptz:ProfileToken>"
         "<tptz:PresetName >a&amp;b</tptz:PresetName ></tptz:SetPreset>"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        EXPECT_EQ(cr_case.mv_expected, cr_case.mv_body);
    }
}

// Pins the order of the attributes and child elements of a filled configuration, which the minimal
// row above can't show.
TEST(OnvifRequestPayload, FullVideoConfigurationKeepsTheWriterOrder)
{
    SetVideoEncoderConfigurationRequestDt v_request{FullVideoConfiguration(), true};
    const std::string v_body = Body(Build(SoapOperation::SetVideoEncoderConfiguration, v_request));
    // Starts at the Configuration element, so the enclosing request element and ForcePersistence
    // are outside the comparison.
    const std::string v_expected =
        "<trt:Configuration token=\"venc-1\" GuaranteedFrameRate=\"false\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<tt:Name>H264 main</tt:Name><tt:UseCount>2</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
        "<tt:Quality>4.5</tt:Quality><tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>"
        "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
        "<tt:H264><tt:GovLength>32</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
        "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address>"
        "<tt:Port>5000</tt:Port><tt:TTL>5</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
        "<tt:SessionTimeout>PT1M</tt:SessionTimeout></trt:Configuration>";
    // A search for one unbroken run: a child that is missing, added or moved within the
    // configuration breaks the match, and the body is then printed.
    EXPECT_NE(std::string::npos, v_body.find(v_expected)) << v_body;
}
