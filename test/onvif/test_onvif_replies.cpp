// test_onvif_replies.cpp
// Each response type read from a reply written from the ONVIF schemas.
#include "SoapUtil.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;
using onviftest::SoapReply;

namespace {

// A full profile that tests alter by text search, so some of its values matter. "prof-1" occurs
// once, and the video source's UseCount is 3 so that the first "<tt:UseCount>1<" belongs to the
// encoder. The spelling "PantTilt" is the schema's own and must stay.
const char* const PROFILE_1 =
    "<trt:Profiles token='prof-1' fixed='true'><tt:Name>main</tt:Name>"
    "<tt:VideoSourceConfiguration token='vsc-1'><tt:Name>vs</tt:Name><tt:UseCount>3</tt:UseCount>"
    "<tt:SourceToken>src</tt:SourceToken><tt:Bounds x='0' y='0' width='1920' height='1080'/>"
    "</tt:VideoSourceConfiguration>"
    "<tt:VideoEncoderConfiguration token='venc-1'><tt:Name>v</tt:Name><tt:UseCount>1</tt:UseCount>"
    "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
    "</tt:Resolution><tt:Quality>4.5</tt:Quality><tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>"
    "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
    "<tt:H264><tt:GovLength>32</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
    "<tt:Port>0</tt:Port><tt:TTL>5</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
    "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>"
    "<tt:PTZConfiguration token='ptz-1'><tt:Name>p</tt:Name><tt:UseCount>1</tt:UseCount>"
    "<tt:NodeToken>node-1</tt:NodeToken>"
    "<tt:DefaultAbsolutePantTiltPositionSpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"
    "</tt:DefaultAbsolutePantTiltPositionSpace></tt:PTZConfiguration></trt:Profiles>";

// Passing an empty string gives a valid response element with no profiles in it, and passing
// several joined profiles gives a list.
std::string GetProfilesReply(const std::string& cr_profiles)
{
    return SoapReply("<trt:GetProfilesResponse>" + cr_profiles + "</trt:GetProfilesResponse>");
}

// Three shapes of position: pan/tilt with a space plus a zoom without one, zoom alone with a
// space, and no position at all. PresetsMergeTheirPositions relies on this order.
const char* const PRESETS =
    "<tptz:GetPresetsResponse>"
    "<tptz:Preset token='1'><tt:Name>door</tt:Name><tt:PTZPosition>"
    "<tt:PanTilt x='0.5' y='-0.25' space='http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace'/>"
    "<tt:Zoom x='0.1'/></tt:PTZPosition></tptz:Preset>"
    "<tptz:Preset token='2'><tt:Name>zoom only</tt:Name><tt:PTZPosition>"
    "<tt:Zoom x='1' space='http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace'/></tt:PTZPosition>"
    "</tptz:Preset>"
    "<tptz:Preset token='3'><tt:Name>nowhere</tt:Name></tptz:Preset>"
    "</tptz:GetPresetsResponse>";

// The two messages differ in topic, time, PropertyOperation and items, so a test can tell which
// one was kept. The second also has an item whose Value is empty.
const char* const NOTIFY_TWO =
    "<wsnt:Notify><wsnt:NotificationMessage>"
    "<wsnt:Topic Dialect='http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete'>tns1:Old</wsnt:Topic>"
    "<wsnt:Message><tt:Message UtcTime='2024-05-01T12:00:00Z'><tt:Source/><tt:Data/></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage><wsnt:NotificationMessage>"
    "<wsnt:Topic Dialect='http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete'>tns1:VideoSource/MotionAlarm"
    "</wsnt:Topic><wsnt:Message><tt:Message UtcTime='2024-05-01T12:00:01Z' PropertyOperation='Changed'>"
    "<tt:Source><tt:SimpleItem Name='Source' Value='vs-1'/><tt:SimpleItem Name='Channel' Value=''/></tt:Source>"
    "<tt:Data/></tt:Message></wsnt:Message></wsnt:NotificationMessage></wsnt:Notify>";

} // namespace

TEST(OnvifReplies, FixturesAreSchemaValid)
{
    // Without the validator the test is skipped rather than failed; the parsing tests below do not
    // depend on it.
    if (!onviftest::RequireValidator()) {
        GTEST_SKIP() << "ONVIF schema validator absent";
    }
    // Only the shared fixtures go through the validator; replies written inside single tests do
    // not. The std::string around the first PROFILE_1 is needed because two char pointers cannot
    // be added.
    const std::vector<std::string> v_replies = {
        GetProfilesReply(std::string(PROFILE_1) + PROFILE_1),
        SoapReply(PRESETS),
        SoapReply(NOTIFY_TWO),
    };
    const onviftest::ValidationResult v_result = onviftest::ValidateMessages(v_replies, false);
    EXPECT_EQ(0, v_result.mv_exit_code) << v_result.mv_output;
}

TEST(OnvifReplies, ProfilesInDocumentOrderWithNestedConfigurations)
{
    std::string v_three;
    // Makes three profiles that differ only in their token, so order is the one thing that tells
    // them apart. The 6 is the length of "prof-1"; the new token may have another length.
    for (const char* cp_token : {"p-a", "p-b", "p-c"}) {
        std::string v_profile = PROFILE_1;
        v_profile.replace(v_profile.find("prof-1"), 6, cp_token);
        v_three += v_profile;
    }
    GetProfilesResponseDt v_reply;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("GetProfilesResponse", GetProfilesReply(v_three), v_reply));
    ASSERT_EQ(3U, v_reply.mv_Profiles.size());
    EXPECT_EQ("p-a", v_reply.mv_Profiles[0].mv_Token);
    EXPECT_EQ("p-c", v_reply.mv_Profiles[2].mv_Token);
    // The middle profile is the one inspected in depth, which shows that nested configurations are
    // read for entries other than the first.
    const ProfileDt& cr_profile = v_reply.mv_Profiles[1];
    EXPECT_EQ("main", cr_profile.mv_Name);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(cr_profile.mv_VideoEncoderConfiguration.has_value());
    const VideoEncoderConfigurationDt& cr_vec = *cr_profile.mv_VideoEncoderConfiguration;
    EXPECT_EQ("venc-1", cr_vec.mv_Token);
    EXPECT_EQ(std::optional<std::string>("H264"), cr_vec.mv_Encoding);
    EXPECT_EQ(1080, cr_vec.mv_Resolution->mv_Height);
    EXPECT_FLOAT_EQ(4.5F, cr_vec.mv_Quality.value_or(0));
    EXPECT_EQ(std::optional<int32_t>(4096), cr_vec.mv_RateControl->mv_BitrateLimit);
    // The duration PT60S is stored as a plain number of seconds, 60.
    EXPECT_EQ(std::optional<int32_t>(60), cr_vec.mv_SessionTimeOut);
    EXPECT_EQ(std::optional<bool>(false), cr_vec.mv_MultiCast->mv_AutoStart);
    EXPECT_EQ("vsc-1", cr_profile.mv_VideoSourceConfiguration->mv_Token);
    // The fixture has no audio encoder, and its absence must stay visible instead of turning into
    // a default configuration.
    EXPECT_FALSE(cr_profile.mv_AudioEncoderConfiguration.has_value());
    EXPECT_EQ("node-1", cr_profile.mv_PTZConfiguration->mv_NodeToken);
}

TEST(OnvifReplies, ProfileEdgeCases)
{
    GetProfilesResponseDt v_none;
    // A response without profiles is a successful read with an empty list, not a failure.
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("GetProfilesResponse", GetProfilesReply(""), v_none));
    EXPECT_TRUE(v_none.mv_Profiles.empty());

    GetProfilesResponseDt v_two_encoders;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetProfilesResponse",
        GetProfilesReply("<trt:Profiles token='p'><tt:Name>n</tt:Name>"
                         "<tt:VideoEncoderConfiguration token='first'/><tt:VideoEncoderConfiguration token='second'/>"
                         "</trt:Profiles>"),
        v_two_encoders));
    // When an element meant to occur once is repeated, an optional member keeps the last one.
    // Plain members keep the first, as PtzConfigurationsAndSpaces shows.
    EXPECT_EQ("second", v_two_encoders.mv_Profiles.at(0).mv_VideoEncoderConfiguration->mv_Token);
    // The encoder's time-out ends up present with value 0 when the element is missing. A stream
    // address differs: there a missing Timeout leaves the optional empty.
    EXPECT_EQ(std::optional<int32_t>(0), v_two_encoders.mv_Profiles.at(0).mv_VideoEncoderConfiguration->mv_SessionTimeOut)
        << "a missing SessionTimeout reads as PT0S";

    CreateProfileResponseDt v_created;
    // The response element is there but its Profile is not. The read succeeds and the plain member
    // keeps its default, so an empty token is the only sign that no profile came back.
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("CreateProfileResponse",
                                               SoapReply("<trt:CreateProfileResponse/>"), v_created));
    EXPECT_EQ("", v_created.mv_Profile.mv_Token);
    EXPECT_FALSE(v_created.mv_Profile.mv_VideoSourceConfiguration.has_value());
}

TEST(OnvifReplies, BadNumbersFailTheWholeReply)
{
    // mv_name serves twice: it is the element name given to the parser, and it selects the
    // response type in the loop below.
    struct Case {
        const char* mp_why;
        std::string mv_reply;
        std::string mv_name;
    };
    std::string v_bad_use_count = PROFILE_1;
    // Replaces 15 characters, the length of "<tt:UseCount>1<", including the start of the closing
    // tag, which the new text puts back. The hit is the encoder's count, since the video source's
    // is 3.
    v_bad_use_count.replace(v_bad_use_count.find("<tt:UseCount>1<"), 15, "<tt:UseCount>one<");
    // The first case puts an intact profile before the bad one, to show that no partial list
    // counts as success. An empty Width is an error, not 0. P1DT2H is refused for its day part.
    // PT999999H is 999999 * 3600 = 3599996400 seconds, more than the 2147483647 a signed 32-bit
    // integer can hold.
    const Case v_cases[] = {
        {"one malformed UseCount in one of two profiles", GetProfilesReply(std::string(PROFILE_1) + v_bad_use_count),
         "GetProfilesResponse"},
        {"an empty Width", SoapReply("<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token='v'>"
                                     "<tt:Resolution><tt:Width/><tt:Height>1</tt:Height></tt:Resolution>"
                                     "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>"),
         "GetVideoEncoderConfigurationResponse"},
        {"a preset position x of abc",
         SoapReply("<tptz:GetPresetsResponse><tptz:Preset token='1'><tt:PTZPosition><tt:PanTilt x='abc'/>"
                   "</tt:PTZPosition></tptz:Preset></tptz:GetPresetsResponse>"),
         "GetPresetsResponse"},
        {"a stream time-out with a date part",
         SoapReply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://x</tt:Uri>"
                   "<tt:Timeout>P1DT2H</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>"),
         "GetStreamUriResponse"},
        {"a stream time-out beyond 32 bits",
         SoapReply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Timeout>PT999999H</tt:Timeout></trt:MediaUri>"
                   "</trt:GetStreamUriResponse>"),
         "GetStreamUriResponse"},
        {"a node with a bad preset count",
         SoapReply("<tptz:GetNodeResponse><tptz:PTZNode><tt:MaximumNumberOfPresets>many</tt:MaximumNumberOfPresets>"
                   "</tptz:PTZNode></tptz:GetNodeResponse>"),
         "GetNodeResponse"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        // Created anew for each case, so a message logged by an earlier case cannot satisfy the
        // check for this one.
        testsupport::LogCapture v_log(6);
        // Starts as true, the value that fails the check, so the expected false can only come from
        // the parser.
        bool v_read = true;
        // The output type is fixed at compile time, so the name has to be mapped to a type by
        // hand. The final else takes everything unlisted as a video encoder configuration; a case
        // with a new response name needs its own branch.
        if (cr_case.mv_name == "GetProfilesResponse") {
            GetProfilesResponseDt v_reply;
            v_read = SoapUtil::ParseResponsePayload(cr_case.mv_name, cr_case.mv_reply, v_reply);
        } else if (cr_case.mv_name == "GetPresetsResponse") {
            GetPresetsResponseDt v_reply;
            v_read = SoapUtil::ParseResponsePayload(cr_case.mv_name, cr_case.mv_reply, v_reply);
        } else if (cr_case.mv_name == "GetStreamUriResponse") {
            GetStreamUriResponseDt v_reply;
            v_read = SoapUtil::ParseResponsePayload(cr_case.mv_name, cr_case.mv_reply, v_reply);
        } else if (cr_case.mv_name == "GetNodeResponse") {
            PtzGetNodeResponseDt v_reply;
            v_read = SoapUtil::ParseResponsePayload(cr_case.mv_name, cr_case.mv_reply, v_reply);
        } else {
            GetVideoEncoderConfigurationResponseDt v_reply;
            v_read = SoapUtil::ParseResponsePayload(cr_case.mv_name, cr_case.mv_reply, v_reply);
        }
        // Both signs of failure are required: the false result for the caller and a log line for
        // whoever looks for the cause.
        EXPECT_FALSE(v_read);
        EXPECT_TRUE(v_log.Contains("Could not deserialize")) << v_log.All();
    }
}

TEST(OnvifReplies, StreamAddressWithAndWithoutTimeout)
{
    // The two InvalidAfter flags have opposite values, so a mix-up between the members would show.
    // PT60S again becomes 60 seconds.
    GetStreamUriResponseDt v_with;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetStreamUriResponse",
        SoapReply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.1/media</tt:Uri>"
                  "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>true"
                  "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>"),
        v_with));
    EXPECT_EQ(std::optional<std::string>("rtsp://10.0.0.1/media"), v_with.mv_MediaUri.mv_Uri);
    EXPECT_EQ(std::optional<bool>(false), v_with.mv_MediaUri.mv_InvalidAfterConnect);
    EXPECT_EQ(std::optional<bool>(true), v_with.mv_MediaUri.mv_InvalidAfterReboot);
    EXPECT_EQ(std::optional<int32_t>(60), v_with.mv_MediaUri.mv_Timeout);

    // The snapshot reply uses the same MediaUri shape but leaves out Timeout, to tell "no time-out
    // given" from a time-out of zero.
    GetSnapshotUriResponseDt v_without;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetSnapshotUriResponse",
        SoapReply("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://x/snap.jpg</tt:Uri></trt:MediaUri>"
                  "</trt:GetSnapshotUriResponse>"),
        v_without));
    EXPECT_FALSE(v_without.mv_MediaUri.mv_Timeout.has_value()) << "absent, not 0";
}

TEST(OnvifReplies, PresetsMergeTheirPositions)
{
    GetPresetsResponseDt v_reply;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("GetPresetsResponse", SoapReply(PRESETS), v_reply));
    ASSERT_EQ(3U, v_reply.mv_Preset.size());
    // PanTilt and Zoom are separate elements in the XML and are joined into one vector here. Each
    // keeps its own space: the Zoom has no space attribute, so mv_ZoomSpace stays empty and does
    // not take over the one from PanTilt.
    const PtzVectorDt& cr_full = v_reply.mv_Preset[0].mv_MergedPosition.value();
    EXPECT_FLOAT_EQ(0.5F, cr_full.mv_PanTiltX.value());
    EXPECT_FLOAT_EQ(-0.25F, cr_full.mv_PanTiltY.value());
    EXPECT_FLOAT_EQ(0.1F, cr_full.mv_ZoomX.value());
    EXPECT_FALSE(cr_full.mv_ZoomSpace.has_value());
    // With only a Zoom in the position, the pan/tilt members must be absent. Reading them as 0
    // would turn a zoom-only preset into one that centres the head.
    const PtzVectorDt& cr_zoom = v_reply.mv_Preset[1].mv_MergedPosition.value();
    EXPECT_FALSE(cr_zoom.mv_PanTiltX.has_value());
    EXPECT_FALSE(cr_zoom.mv_PanTiltSpace.has_value());
    EXPECT_FLOAT_EQ(1.0F, cr_zoom.mv_ZoomX.value());
    EXPECT_TRUE(cr_zoom.mv_ZoomSpace.has_value());
    // A preset without a position is still listed, with its token, and only the merged position is
    // missing.
    EXPECT_EQ(std::optional<std::string>("3"), v_reply.mv_Preset[2].mv_Token);
    EXPECT_FALSE(v_reply.mv_Preset[2].mv_MergedPosition.has_value());

    GetPresetsResponseDt v_empty;
    // An empty preset list is a success, as with profiles.
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("GetPresetsResponse", SoapReply("<tptz:GetPresetsResponse/>"), v_empty));
    EXPECT_TRUE(v_empty.mv_Preset.empty());
}

TEST(OnvifReplies, NodeBooleansReadTrueAndOne)
{
    // An expected nullopt means the reply gave no value, which is kept apart from an explicit
    // false.
    struct Case {
        const char* mp_node;
        std::optional<bool> mv_fixed;
        std::optional<bool> mv_home;
    };
    // Only "true" and "1" read as true. Other text such as "yes" reads as false and does not fail
    // the reply, unlike a malformed number. An attribute that is missing and an element that is
    // empty both read as absent.
    const Case v_cases[] = {
        {"<tptz:PTZNode FixedHomePosition='true'><tt:HomeSupported>true</tt:HomeSupported></tptz:PTZNode>", true, true},
        {"<tptz:PTZNode FixedHomePosition='1'><tt:HomeSupported>1</tt:HomeSupported></tptz:PTZNode>", true, true},
        {"<tptz:PTZNode FixedHomePosition='false'><tt:HomeSupported>yes</tt:HomeSupported></tptz:PTZNode>", false,
         false},
        {"<tptz:PTZNode><tt:HomeSupported/></tptz:PTZNode>", std::nullopt, std::nullopt},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_node);
        PtzGetNodeResponseDt v_reply;
        // A failure here ends the whole test, so later rows are not tried; the trace above names
        // the row. The std::string is needed to join a literal with the char pointer of the case.
        ASSERT_TRUE(SoapUtil::ParseResponsePayload(
            "GetNodeResponse", SoapReply(std::string("<tptz:GetNodeResponse>") + cr_case.mp_node + "</tptz:GetNodeResponse>"),
            v_reply));
        EXPECT_EQ(cr_case.mv_fixed, v_reply.mv_PTZNode.mv_FixedHomePosition);
        EXPECT_EQ(cr_case.mv_home, v_reply.mv_PTZNode.mv_HomeSupported);
    }
}

TEST(OnvifReplies, PtzConfigurationsAndSpaces)
{
    // A template in which '%' stands once, in the token, and is replaced to make c1 and c2. It
    // carries the "PanTilt" spelling on purpose, and a YRange with no Min or Max inside.
    const std::string v_configuration =
        "<tptz:PTZConfiguration token='c%'><tt:NodeToken>n</tt:NodeToken>"
        "<tt:DefaultAbsolutePanTiltPositionSpace>misspelt form</tt:DefaultAbsolutePanTiltPositionSpace>"
        "<tt:DefaultAbsoluteZoomPositionSpace>zs</tt:DefaultAbsoluteZoomPositionSpace>"
        "<tt:PanTiltLimits><tt:Range><tt:URI>u</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
        "<tt:YRange/></tt:Range></tt:PanTiltLimits></tptz:PTZConfiguration>";
    std::string v_first = v_configuration;
    v_first.replace(v_first.find('%'), 1, "1");
    std::string v_second = v_configuration;
    v_second.replace(v_second.find('%'), 1, "2");

    PtzGetConfigurationsResponseDt v_list;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetConfigurationsResponse", SoapReply("<tptz:GetConfigurationsResponse>" + v_first + v_second +
                                               "</tptz:GetConfigurationsResponse>"),
        v_list));
    // Under the plural response the member is a vector, so both configurations are kept in the
    // order they were sent.
    ASSERT_EQ(2U, v_list.mv_PTZConfiguration.size());
    EXPECT_EQ("c2", v_list.mv_PTZConfiguration[1].mv_Token);
    const PtzConfigurationDt& cr_config = v_list.mv_PTZConfiguration[0];
    // An element whose name matches no member is passed over without failing the reply, so here
    // the value is simply absent.
    EXPECT_FALSE(cr_config.mv_DefaultAbsolutePantTiltPositionSpace.has_value()) << "only the schema's spelling binds";
    EXPECT_EQ(std::optional<std::string>("zs"), cr_config.mv_DefaultAbsoluteZoomPositionSpace);
    EXPECT_FLOAT_EQ(-1.0F, cr_config.mv_PanTiltLimits->mv_Range.mv_XRange.mv_Min);
    // Leaving out Min and Max altogether is accepted, whereas an element that is present but
    // empty, like the Width in BadNumbersFailTheWholeReply, makes the read fail.
    EXPECT_FLOAT_EQ(0.0F, cr_config.mv_PanTiltLimits->mv_Range.mv_YRange.mv_Max) << "a range without Min/Max is 0..0";

    // The same two configurations under the singular response, where only one can be held. The
    // member is plain and not optional, so c1 is kept and c2 ignored.
    PtzGetConfigurationResponseDt v_one;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetConfigurationResponse",
        SoapReply("<tptz:GetConfigurationResponse>" + v_first + v_second + "</tptz:GetConfigurationResponse>"), v_one));
    EXPECT_EQ("c1", v_one.mv_PTZConfiguration.mv_Token) << "a plain member takes the first";

    // A relative space stands between the two absolute ones, to check that it does not end up in
    // either of the absolute lists. The zoom space has only an XRange, as zoom has one axis.
    PtzGetConfigurationOptionsResponseDt v_options;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetConfigurationOptionsResponse",
        SoapReply("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>"
                  "<tt:AbsolutePanTiltPositionSpace><tt:URI>pt</tt:URI><tt:XRange><tt:Min>-180</tt:Min>"
                  "<tt:Max>180</tt:Max></tt:XRange><tt:YRange><tt:Min>-90</tt:Min><tt:Max>0</tt:Max></tt:YRange>"
                  "</tt:AbsolutePanTiltPositionSpace><tt:RelativePanTiltTranslationSpace><tt:URI>r</tt:URI>"
                  "</tt:RelativePanTiltTranslationSpace><tt:AbsoluteZoomPositionSpace><tt:URI>z</tt:URI>"
                  "<tt:XRange><tt:Min>1</tt:Min><tt:Max>32</tt:Max></tt:XRange></tt:AbsoluteZoomPositionSpace>"
                  "</tt:Spaces></tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>"),
        v_options));
    const SpacesDt& cr_spaces = v_options.mv_PTZConfigurationOptions.mv_Spaces;
    // Fatal, because the element at index 0 is read next without a bounds check.
    ASSERT_EQ(1U, cr_spaces.mv_AbsolutePanTiltPositionSpace.size());
    EXPECT_FLOAT_EQ(-90.0F, cr_spaces.mv_AbsolutePanTiltPositionSpace[0].mv_YRange.mv_Min);
    EXPECT_FLOAT_EQ(32.0F, cr_spaces.mv_AbsoluteZoomPositionSpace.at(0).mv_XRange.mv_Max);
}

TEST(OnvifReplies, DeviceServiceReplies)
{
    // Model is sent twice and, being optional, ends as the last value, M2. SerialNumber is not
    // sent and must stay absent.
    GetDeviceInformationResponseDt v_info;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetDeviceInformationResponse",
        SoapReply("<tds:GetDeviceInformationResponse><tds:Manufacturer>AXIS</tds:Manufacturer><tds:Model>M1</tds:Model>"
                  "<tds:Model>M2</tds:Model><tds:FirmwareVersion>10.12</tds:FirmwareVersion>"
                  "</tds:GetDeviceInformationResponse>"),
        v_info));
    EXPECT_EQ(std::optional<std::string>("AXIS"), v_info.mv_Manufacturer);
    EXPECT_EQ(std::optional<std::string>("M2"), v_info.mv_Model);
    EXPECT_FALSE(v_info.mv_SerialNumber.has_value());

    // Info is a plain member, so the first one wins and the name "ignored" never shows up. The
    // second interface sends no HwAddress, and must not inherit the one from eth0.
    GetNetworkInterfacesResponseDt v_interfaces;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetNetworkInterfacesResponse",
        SoapReply("<tds:GetNetworkInterfacesResponse>"
                  "<tds:NetworkInterfaces token='eth0'><tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name>"
                  "<tt:HwAddress>00:40:8c:12:34:56</tt:HwAddress></tt:Info><tt:Info><tt:Name>ignored</tt:Name></tt:Info>"
                  "</tds:NetworkInterfaces><tds:NetworkInterfaces token='eth1'><tt:Info><tt:Name>eth1</tt:Name></tt:Info>"
                  "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>"),
        v_interfaces));
    ASSERT_EQ(2U, v_interfaces.mv_NetworkInterfaces.size());
    EXPECT_EQ(std::optional<std::string>("eth0"), v_interfaces.mv_NetworkInterfaces[0].mv_Info.mv_Name);
    EXPECT_EQ(std::optional<std::string>("00:40:8c:12:34:56"), v_interfaces.mv_NetworkInterfaces[0].mv_Info.mv_HwAddress);
    EXPECT_FALSE(v_interfaces.mv_NetworkInterfaces[1].mv_Info.mv_HwAddress.has_value());

    // The repeated XAddr of the device goes to a plain string, so the first address is kept. No
    // PTZ section is sent, and its address then reads as an empty string: that is how a missing
    // service looks to a caller.
    GetCapabilitiesResponseDt v_capabilities;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetCapabilitiesResponse",
        SoapReply("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://c/onvif/device_service"
                  "</tt:XAddr><tt:XAddr>second</tt:XAddr></tt:Device><tt:Events><tt:XAddr>http://c/onvif/events"
                  "</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport></tt:Events>"
                  "<tt:Media><tt:XAddr>http://c/onvif/media</tt:XAddr></tt:Media></tds:Capabilities>"
                  "</tds:GetCapabilitiesResponse>"),
        v_capabilities));
    EXPECT_EQ("http://c/onvif/device_service", v_capabilities.mv_Capabilities.mv_Device.mv_XAddr);
    EXPECT_EQ("http://c/onvif/media", v_capabilities.mv_Capabilities.mv_Media.mv_XAddr);
    EXPECT_EQ("", v_capabilities.mv_Capabilities.mv_PTZ.mv_XAddr);
}

TEST(OnvifReplies, EncoderOptions)
{
    // JPEG is sent without resolutions and H264 with two, so the lists of the two codecs can be
    // seen to be filled independently.
    GetVideoEncoderConfigurationOptionsResponseDt v_video;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetVideoEncoderConfigurationOptionsResponse",
        SoapReply("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options GuaranteedFrameRateSupported='true'>"
                  "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:QualityRange>"
                  "<tt:JPEG><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange></tt:JPEG>"
                  "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
                  "</tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height>"
                  "</tt:ResolutionsAvailable><tt:H264ProfilesSupported>Baseline</tt:H264ProfilesSupported>"
                  "<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264></trt:Options>"
                  "</trt:GetVideoEncoderConfigurationOptionsResponse>"),
        v_video));
    const VideoEncoderConfigurationOptionsDt& cr_options = v_video.mv_Options;
    EXPECT_EQ(std::optional<bool>(true), cr_options.mv_GuaranteedFrameRateSupported);
    EXPECT_EQ(100, cr_options.mv_QualityRange->mv_Max);
    EXPECT_FALSE(cr_options.mv_Jpeg->mv_ResolutionsAvailable.has_value());
    ASSERT_EQ(2U, cr_options.mv_H264->mv_ResolutionsAvailable->size());
    EXPECT_EQ(640, cr_options.mv_H264->mv_ResolutionsAvailable->at(1).mv_Width);
    // A repeated element fills the vector in document order. The outer parentheses stop the macro
    // from taking the comma in the braces as an argument separator.
    EXPECT_EQ((std::vector<std::string>{"Baseline", "Main"}), cr_options.mv_H264->mv_H264ProfilesSupported.value());

    // An H264 element with nothing inside still makes mv_H264 present, while the JPEG part that
    // was not sent stays absent.
    GetVideoSourceConfigurationOptionsResponseDt v_source;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetVideoSourceConfigurationOptionsResponse",
        SoapReply("<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options><tt:H264/></trt:Options>"
                  "</trt:GetVideoSourceConfigurationOptionsResponse>"),
        v_source));
    EXPECT_FALSE(v_source.mv_Options.mv_QualityRange.has_value());
    EXPECT_FALSE(v_source.mv_Options.mv_Jpeg.has_value());
    ASSERT_TRUE(v_source.mv_Options.mv_H264.has_value());
    EXPECT_TRUE(v_source.mv_Options.mv_H264->mv_H264ProfilesSupported.has_value()) << "present after every read";
    // Since the list of profiles is present even when none were sent, a caller has to test for
    // emptiness; has_value() alone does not tell whether the camera named a profile.
    EXPECT_TRUE(v_source.mv_Options.mv_H264->mv_H264ProfilesSupported->empty());

    // The outer Options element wraps repeated inner ones, and each inner one becomes an entry of
    // mv_Option. BitrateList gathers its Items into a vector, here 64 and 128.
    GetAudioEncoderConfigurationOptionsResponseDt v_audio;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetAudioEncoderConfigurationOptionsResponse",
        SoapReply("<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>"
                  "<tt:Options><tt:Encoding>AAC</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items>"
                  "<tt:Items>128</tt:Items></tt:BitrateList><tt:SampleRateList/></tt:Options>"
                  "<tt:Options><tt:Encoding>G711</tt:Encoding></tt:Options>"
                  "</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse>"),
        v_audio));
    ASSERT_EQ(2U, v_audio.mv_Options.mv_Option.size());
    const AudioEncoderConfigurationOptionsDt& cr_aac = v_audio.mv_Options.mv_Option[0];
    EXPECT_EQ((std::vector<int32_t>{64, 128}), cr_aac.mv_BitrateList->mv_Items);
    EXPECT_FALSE(cr_aac.mv_SampleRateList.has_value()) << "a list without Items stays absent";
    // The second entry sends no bitrate list, and must not carry over the one of the AAC entry.
    EXPECT_FALSE(v_audio.mv_Options.mv_Option[1].mv_BitrateList.has_value());
}

TEST(OnvifReplies, CompatibleAudioConfigurationsReadAsSourceShape)
{
    // Encoder configurations are read into the audio source type: the name argument selects the
    // XML element, and the output type decides which members are filled. The source type also has
    // an Encoding member, which is what makes the codec readable here.
    GetAudioSourceConfigurationsResponseDt v_reply;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "GetCompatibleAudioEncoderConfigurationsResponse",
        SoapReply("<trt:GetCompatibleAudioEncoderConfigurationsResponse><trt:Configurations token='aenc-1'>"
                  "<tt:Name>a</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>AAC</tt:Encoding>"
                  "<tt:Bitrate>64</tt:Bitrate></trt:Configurations></trt:GetCompatibleAudioEncoderConfigurationsResponse>"),
        v_reply));
    ASSERT_EQ(1U, v_reply.mv_Configurations.size());
    EXPECT_EQ("aenc-1", v_reply.mv_Configurations[0].mv_Token);
    EXPECT_EQ(std::optional<std::string>("AAC"), v_reply.mv_Configurations[0].mv_Encoding);
}

TEST(OnvifReplies, EventReplies)
{
    // The subscription id sits in a vendor namespace whose prefix is declared on the element
    // itself, so the reader has to cope with a prefix the envelope does not need to know. Both
    // times stay text; no conversion to a clock value takes place.
    EventSubscribeResponseDt v_subscribe;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "SubscribeResponse",
        SoapReply("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>http://c/onvif/sub/7</wsa:Address>"
                  "<wsa:ReferenceParameters><dom0:SubscriptionId xmlns:dom0='http://www.axis.com/2009/event'>7"
                  "</dom0:SubscriptionId></wsa:ReferenceParameters></wsnt:SubscriptionReference>"
                  "<wsnt:CurrentTime>2024-05-01T12:00:00Z</wsnt:CurrentTime>"
                  "<wsnt:TerminationTime>2024-05-01T12:10:00Z</wsnt:TerminationTime></wsnt:SubscribeResponse>"),
        v_subscribe));
    EXPECT_EQ("http://c/onvif/sub/7", v_subscribe.mv_SubscriptionReference->mv_Address);
    EXPECT_EQ("7", v_subscribe.mv_SubscriptionReference->mv_ReferenceParameters->mv_SubscriptionId);
    EXPECT_EQ(std::optional<std::string>("2024-05-01T12:10:00Z"), v_subscribe.mv_TerminationTime);

    // A camera may identify the subscription by its address alone. The reference is then present
    // and its parameters are absent, so a caller has to check before using the id.
    EventSubscribeResponseDt v_plain;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload(
        "SubscribeResponse",
        SoapReply("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>a</wsa:Address>"
                  "</wsnt:SubscriptionReference></wsnt:SubscribeResponse>"),
        v_plain));
    EXPECT_FALSE(v_plain.mv_SubscriptionReference->mv_ReferenceParameters.has_value());

    // The output type is unrelated to the reply on purpose. Nothing in the reply fits its members,
    // yet the read succeeds, because finding the named response element is enough; only the result
    // is checked.
    GetSnapshotUriResponseDt v_properties;
    EXPECT_TRUE(SoapUtil::ParseResponsePayload(
        "GetEventPropertiesResponse",
        SoapReply("<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>http://x</tev:TopicNamespaceLocation>"
                  "</tev:GetEventPropertiesResponse>"),
        v_properties));
}

TEST(OnvifReplies, NotifyKeepsTheLastMessageAndSaysSo)
{
    // Must exist before the parse below, as the message about the dropped notification is logged
    // during it.
    testsupport::LogCapture v_log(6);
    EventNotifyDt v_notify;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("Notify", SoapReply(NOTIFY_TWO), v_notify));
    // The member holds a single message, so of the two sent only the last survives. The
    // MotionAlarm topic, the later time and the "Changed" operation all belong to the second
    // message.
    const EventNotificationMessageDt& cr_message = v_notify.mv_NotificationMessage.value();
    EXPECT_EQ(std::optional<std::string>("tns1:VideoSource/MotionAlarm"), cr_message.mv_Topic);
    const EventMessageContentDt& cr_event = cr_message.mv_Message->mv_Message.value();
    EXPECT_EQ(std::optional<std::string>("2024-05-01T12:00:01Z"), cr_event.mv_UtcTime);
    EXPECT_EQ(std::optional<std::string>("Changed"), cr_event.mv_PropertyOperation);
    const auto& cr_items = cr_event.mv_Source->mv_SimpleItem.value();
    ASSERT_EQ(2U, cr_items.size());
    EXPECT_EQ("Source", cr_items[0].mv_Name);
    // An item with an empty Value is kept as an entry with an empty string. Dropping it would make
    // the count 1 and hide that the Channel item was sent.
    EXPECT_EQ("", cr_items[1].mv_Value);
    // An empty Data element is present but has no items, while Key was never sent and is absent;
    // the two cases stay distinguishable.
    EXPECT_TRUE(cr_event.mv_Data.has_value());
    EXPECT_FALSE(cr_event.mv_Data->mv_SimpleItem.has_value());
    EXPECT_FALSE(cr_event.mv_Key.has_value());
    // The message gives both figures, 2 found and 2 - 1 = 1 dropped, and must appear exactly once
    // for the reply.
    EXPECT_EQ(1U, v_log.Count("Notify holds 2 NotificationMessage elements: the last one is read, 1 dropped"));

    // A Notify with nothing in it is read successfully and leaves the message absent. A body whose
    // element has another name fails, so the result alone separates "no message" from "not a
    // Notify".
    EventNotifyDt v_empty;
    ASSERT_TRUE(SoapUtil::ParseResponsePayload("Notify", SoapReply("<wsnt:Notify/>"), v_empty));
    EXPECT_FALSE(v_empty.mv_NotificationMessage.has_value());
    EventNotifyDt v_none;
    EXPECT_FALSE(SoapUtil::ParseResponsePayload("Notify", SoapReply("<wsnt:Other/>"), v_none));
}

// Notifications are read on the listener's thread while other threads build requests:
// neither touches shared state.
TEST(OnvifReaderConcurrency, NotificationsAndRequestsInParallel)
{
    // Atomic, as all four threads may add to it. The workers only count, and the one assertion is
    // made after they have ended.
    std::atomic<int> v_failures{0};
    std::vector<std::thread> v_threads;
    for (int v_thread = 0; v_thread < 4; ++v_thread) {
        // v_thread is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference, which holds because the threads are joined before
        // v_failures goes out of scope.
        v_threads.emplace_back([&, v_thread] {
            for (int v_turn = 0; v_turn < 100; ++v_turn) {
                // Threads 0 and 2 read notifications, 1 and 3 build requests: with 100 turns each,
                // 200 reads overlap with 200 builds. Output objects are created inside the turn,
                // so the threads share none of them.
                if (v_thread % 2 == 0) {
                    EventNotifyDt v_notify;
                    // A read that reports success without a message counts as a failure too; the
                    // second test is reached only when the first call returned true.
                    if (!SoapUtil::ParseResponsePayload("Notify", SoapReply(NOTIFY_TWO), v_notify) ||
                        !v_notify.mv_NotificationMessage.has_value()) {
                        ++v_failures;
                    }
                } else {
                    std::string v_text;
                    if (!SoapUtil::GetRequestPayload(EnvelopeContext{"AXIS", "s", "http://192.0.2.1/onvif/services"}, "Renew", NsWsnt,
                                                     EventRenewRequestDt{std::string("PT1M")},
                                                     OnvifCredentials{"admin", "pw"}, v_text)) {
                        ++v_failures;
                    }
                }
            }
        });
    }
    // All threads must be joined before the counter is read, or late failures would be missed.
    // Destroying a std::thread that is still joinable would also end the program through
    // std::terminate.
    for (std::thread& r_thread : v_threads) {
        r_thread.join();
    }
    EXPECT_EQ(0, v_failures.load());
}
