// test_onvif_handler.cpp
// The handler's own rules (refusals before Init, accessors, the stateless notification
// parse), the media profile operations after Init, and the secrets at the highest level.
#include "OnvifHandler.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;
using Journal = std::vector<std::string>;

namespace {

// A motion notification with one Source item and no Data. The tns1 prefix is not declared, but it
// occurs in text content alone, so the document is still well formed XML.
const char* const NOTIFY =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
    "<wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
    "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2024-05-01T12:00:30Z\" "
    "PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VideoSource_1\"/></tt:Source>"
    "</tt:Message></wsnt:Message></wsnt:NotificationMessage></wsnt:Notify></s:Body></s:Envelope>";

class OnvifHandlerOps : public onviftest::CameraSuite
{
protected:
    // Returns the camera's whole profile lines, not bare tokens, so a test can compare a profile
    // with its attached configurations in one string. Journal serves here as a plain list of
    // strings; these are not requests.
    static Journal ClientProfileTokens()
    {
        Journal v_tokens;
        for (const std::string& cr_line : Camera().Profiles()) {
            // Searching backwards from position 0 can match at the very start or nowhere, which
            // makes this a prefix test.
            if (cr_line.rfind("ruziZEZ_", 0) == 0) {
                v_tokens.push_back(cr_line);
            }
        }
        return v_tokens;
    }
};

} // namespace

TEST_F(OnvifHandlerOps, EverythingIsRefusedBeforeInit)
{
    // Created without Init on purpose; the other tests of this suite work with initialised
    // handlers.
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    OnvifObjectInfo v_info;
    p_handler->GetObjectInfo(v_info);
    EXPECT_EQ("", v_info.mv_IpAddress);
    EXPECT_EQ(0, v_info.mv_Port);
    std::list<VideoEncConfigSummary> v_video;
    std::list<AudioEncConfigSummary> v_audio;
    // The lambdas hold references to the handler and the two lists, so these have to outlive the
    // loop below. The name next to each one goes into the trace, since the failure text is the
    // same for all four.
    const std::pair<const char*, std::function<OnvifResult()>> v_operations[] = {
        {"UpdateVideoProfiles", [&] { return p_handler->UpdateVideoProfiles(1, "venc-h264"); }},
        {"GetVideoEncConfigList", [&] { return p_handler->GetVideoEncConfigList(v_video, 1); }},
        {"GetAudioEncConfigList", [&] { return p_handler->GetAudioEncConfigList(v_audio, 2); }},
        {"AssignPtzConf", [&] { return p_handler->AssignPtzConf(1); }},
    };
    for (const auto& cr_operation : v_operations) {
        SCOPED_TRACE(cr_operation.first);
        EXPECT_EQ(EFailure, cr_operation.second());
        EXPECT_EQ("OnvifHandler hasn't initialized yet", LastError(*p_handler));
    }
    EXPECT_FALSE(p_handler->IsPtzSupported());
    EventMessage v_message;
    // The same document gives 1 after Init in the next test, so the 0 here comes from the
    // handler's state and not from the document. The message is left as constructed.
    EXPECT_EQ(0, p_handler->ParseNotifyData(NOTIFY, v_message)) << "not initialised: not parsed";
    EXPECT_EQ("", v_message.mv_Topic);
    // The refusals above are made locally: no request reached the camera.
    EXPECT_TRUE(Camera().Journal().empty());
}

TEST_F(OnvifHandlerOps, AccessorsAndTheMessageList)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    EXPECT_EQ(ESuccess, p_handler->AssignPtzConf(1));
    SoapMessageLog v_messages;
    p_handler->GetLastSoapMsg(v_messages);
    // One assignment makes two exchanges, stored oldest first as pairs of request and answer. The
    // ASSERT keeps front() and back() from being called on an empty list.
    ASSERT_EQ(2U, v_messages.size());
    EXPECT_NE(std::string::npos, v_messages.front().first.find("<tptz:GetConfigurations"));
    EXPECT_NE(std::string::npos, v_messages.back().first.find("<trt:AddPTZConfiguration"));
    EXPECT_NE(std::string::npos, v_messages.back().second.find("AddPTZConfigurationResponse"));

    // A failure's text stays after later successes; the parse leaves the list alone.
    Camera().Control(R"({"action": "GetConfigurations", "status": 503, "body": "busy", "times": 1})");
    // The injected 503 applies once, so this call fails at its first request and the next one goes
    // through. The answer's body, "busy", becomes the last error.
    EXPECT_EQ(EFailure, p_handler->AssignPtzConf(1));
    EXPECT_EQ(ESuccess, p_handler->AssignPtzConf(1));
    EXPECT_EQ("busy", LastError(*p_handler));
    EventMessage v_message;
    EXPECT_EQ(1, p_handler->ParseNotifyData(NOTIFY, v_message));
    EXPECT_EQ("tns1:VideoSource/MotionAlarm", v_message.mv_Topic);
    p_handler->GetLastSoapMsg(v_messages);
    // AssignPtzConf has run three times by now, yet two messages are listed: an operation starts
    // the list afresh, while the parse does not touch it.
    EXPECT_EQ(2U, v_messages.size()) << "the parse does not clear the list";
    EXPECT_EQ(0, p_handler->ParseNotifyData("not xml", v_message));
    EXPECT_EQ("busy", LastError(*p_handler)) << "the parse sets no last error";
}

TEST_F(OnvifHandlerOps, UpdateRebuildsOneProfile)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    // Has to exist before the update, whose log lines are checked below.
    testsupport::LogCapture v_log(6);
    EXPECT_EQ(ESuccess, p_handler->UpdateVideoProfiles(1, "venc-h264-2"));
    // Both client profiles are deleted, H264 and JPEG, but one is created again, for key 1. No PTZ
    // request follows, because the camera profile that uses venc-h264-2 has none to copy.
    const Journal v_expected{"GetProfiles",
                             "DeleteProfile",
                             "DeleteProfile",
                             "CreateProfile",
                             "AddVideoEncoderConfiguration",
                             "AddVideoSourceConfiguration",
                             "AddAudioEncoderConfiguration",
                             "AddAudioSourceConfiguration"};
    EXPECT_EQ(v_expected, Camera().Journal());
    // One line is left: the H264 profile now carries the new encoder, and the JPEG one is gone
    // from the camera.
    EXPECT_EQ(Journal{"ruziZEZ_H264|venc-h264-2|vsrc-1|aenc-aac|asrc-1|"}, ClientProfileTokens());
    EXPECT_FALSE(p_handler->IsPtzSupported()) << "the camera profile of venc-h264-2 has no PTZ";
    EXPECT_TRUE(v_log.Contains("Profile Token : profile_2_h264"));

    // The JPEG entry keeps its deleted profile: the next rebuild deletes it again and only
    // warns when the camera refuses.
    Camera().Reset();
    // Succeeds although one of its deletions is refused; a profile that is already gone must not
    // stop the rebuild.
    EXPECT_EQ(ESuccess, p_handler->UpdateVideoProfiles(1, "venc-h264"));
    EXPECT_TRUE(v_log.Contains("Failed to delete Profile (ruziZEZ_JPEG)"));
    // The same eight requests as before, then the two of the PTZ assignment, since the camera
    // profile of venc-h264 has PTZ. The refused deletion is in the journal as well.
    EXPECT_EQ((Journal{"GetProfiles", "DeleteProfile", "DeleteProfile", "CreateProfile", "AddVideoEncoderConfiguration",
                       "AddVideoSourceConfiguration", "AddAudioEncoderConfiguration", "AddAudioSourceConfiguration",
                       "GetConfigurations", "AddPTZConfiguration"}),
              Camera().Journal());
    // Was false after the first update: the answer follows the profile last rebuilt and is not
    // fixed at Init.
    EXPECT_TRUE(p_handler->IsPtzSupported());
}

TEST_F(OnvifHandlerOps, UpdateWithAnUnknownTokenSendsNothing)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    struct Case {
        // Key 0 stands for the JPEG profile and 1 for the H264 one, as the expected error text
        // below shows.
        int mv_key;
        const char* mp_token;
    };
    // An unknown token, and a known one whose encoding does not fit the profile.
    for (const Case& cr_case : {Case{1, "venc-none"}, Case{0, "venc-h264"}}) {
        SCOPED_TRACE(cr_case.mp_token);
        EXPECT_EQ(EFailure, p_handler->UpdateVideoProfiles(cr_case.mv_key, cr_case.mp_token));
        // For the pair 0 and "venc-h264" the text reads "No camera profile uses the JPEG video
        // encoder configuration venc-h264". The encoding comes from the key, so a known token
        // under the wrong key is reported like an unknown one.
        EXPECT_EQ(std::string("No camera profile uses the ") + (cr_case.mv_key == 0 ? "JPEG" : "H264") +
                      " video encoder configuration " + cr_case.mp_token,
                  LastError(*p_handler));
        // Not even GetProfiles was sent, so the token is checked before the deletions start; a
        // wrong token cannot cost the client its existing profiles.
        EXPECT_TRUE(Camera().Journal().empty());
    }
    EXPECT_EQ(2U, ClientProfileTokens().size()) << "the client's profiles are untouched";
}

TEST_F(OnvifHandlerOps, UpdateWhosePtzAssignmentFails)
{
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    Camera().Control(R"({"action": "AddPTZConfiguration", "fault": "ter:InvalidArgVal", "times": 1})");
    // A separate result tells the caller that it was the PTZ step that failed, not the rebuild of
    // the profile before it.
    EXPECT_EQ(EFailurePtzAssign, p_handler->UpdateVideoProfiles(1, "venc-h264"));
    EXPECT_FALSE(p_handler->IsPtzSupported());
}

TEST_F(OnvifHandlerOps, EncoderConfigurationLists)
{
    // Two camera profiles share venc-h264.
    Camera().Scenario(R"({"profiles": [
      {"token": "a", "name": "a", "video_source": "vsrc-1", "video_encoder": "venc-h264"},
      {"token": "b", "name": "b", "video_source": "vsrc-1", "video_encoder": "venc-jpeg"},
      {"token": "c", "name": "c", "video_source": "vsrc-1", "video_encoder": "venc-h264"}]})");
    // Comes after the scenario because the video lists are answered from the profiles read at
    // Init; a scenario set later would not show in them.
    std::unique_ptr<OnvifHandler> p_handler = InitialisedHandler();
    std::list<VideoEncConfigSummary> v_video;
    EXPECT_EQ(ESuccess, p_handler->GetVideoEncConfigList(v_video, 1));
    // Profiles a and c both name venc-h264, so one entry for two profiles shows that duplicates
    // are dropped.
    ASSERT_EQ(1U, v_video.size()) << "listed once";
    EXPECT_EQ(std::optional<std::string>("venc-h264"), v_video.front().mv_Token);
    // Emptied by hand, so the next count does not depend on whether the call clears the list it is
    // given.
    v_video.clear();
    EXPECT_EQ(ESuccess, p_handler->GetVideoEncConfigList(v_video, 2));
    ASSERT_EQ(1U, v_video.size()) << "2 lists the JPEG ones";
    EXPECT_EQ(std::optional<std::string>("JPEG"), v_video.front().mv_Encoding);
    EXPECT_TRUE(Camera().Journal().empty()) << "from the profiles read at Init";

    std::list<AudioEncConfigSummary> v_audio;
    EXPECT_EQ(ESuccess, p_handler->GetAudioEncConfigList(v_audio, 2));
    ASSERT_EQ(1U, v_audio.size());
    EXPECT_EQ(std::optional<std::string>("aenc-aac"), v_audio.front().mv_Token);
    EXPECT_EQ(ESuccess, p_handler->GetAudioEncConfigList(v_audio, 3));
    // The AAC entry of the previous call is still there, so this call added two: 1 + 2 = 3. A
    // caller who reuses a list has to clear it first.
    EXPECT_EQ(3U, v_audio.size()) << "3 takes all and the list is not emptied first";
    // A filter outside the known range is thrown, not returned as an OnvifResult, so checking the
    // result alone does not cover it.
    EXPECT_THROW(p_handler->GetAudioEncConfigList(v_audio, 4), std::out_of_range);
}

TEST_F(OnvifHandlerOps, NoSecretAtTheHighestLevel)
{
    // Set up before the handler is created, because the lines with the camera ID and the masked
    // password have to be in the capture.
    testsupport::LogCapture v_log(8888);
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    EXPECT_EQ(ESuccess, p_handler->UpdateVideoProfiles(1, "venc-h264"));
    SoapMessageLog v_messages;
    // Fetches the requests as they were sent, which hold the real Password and Nonce values to
    // search the log for.
    p_handler->GetLastSoapMsg(v_messages);
    std::unique_ptr<OnvifHandler> p_refused = Peer().NewHandler();
    // An Init that fails runs through other log lines than one that succeeds, so the password must
    // be missing from those too.
    EXPECT_EQ(EFailureNoRetry, p_refused->Init("127.0.0.1", 1, "admin", "camera-pass", "ruziZEZ", "127.0.0.1", 1818));
    // Taken after the refused Init, so the searches below cover both handlers.
    const std::string v_all = v_log.All();
    EXPECT_TRUE(v_log.Contains(" Camera Password: ***"));
    EXPECT_TRUE(v_log.Contains(" Camera ID: admin"));
    // Without this the searches for secrets would also pass if no request had been logged at all.
    EXPECT_TRUE(v_log.Contains("Request : ")) << "the requests are logged";
    EXPECT_EQ(std::string::npos, v_all.find("camera-pass"));
    ASSERT_FALSE(v_messages.empty());
    for (const auto& cr_pair : v_messages) {
        for (const char* cp_tag : {"<wsse:Password", "<wsse:Nonce"}) {
            // The tag is searched without its ">" because attributes may follow; the value runs
            // from after that ">" to the next "<". An element with an attribute and the text abc
            // gives abc. If the tag is missing, npos + 1 wraps to 0, and a request that starts
            // with "<" gives an empty value.
            const size_t v_open = cr_pair.first.find('>', cr_pair.first.find(cp_tag)) + 1;
            const std::string v_value = cr_pair.first.substr(v_open, cr_pair.first.find('<', v_open) - v_open);
            // Stops on a missing or badly cut value. An empty string is found in every text, so
            // the next check would fail and point at a leak that is not there.
            ASSERT_GE(v_value.size(), 20U) << cp_tag;
            EXPECT_EQ(std::string::npos, v_all.find(v_value)) << cp_tag << " " << v_value;
        }
    }
}
