// test_onvif_init.cpp
// Handler initialisation against the fake camera: the requests in order, the profiles the
// camera ends with, failures by status and by camera content, the camera registry, and
// service addresses that name another host.
#include "OnvifHandler.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;
using Journal = std::vector<std::string>;

namespace {

// The requests that create one client profile with every optional part.
Journal ProfileCreation(bool v_ptz)
{
    // The encoder is attached without a query of its own, because Init lists the video encoders
    // once before it makes the first profile. For the other parts a query comes directly before
    // its Add request, so each pair has to stay together in this order.
    Journal v_steps{"CreateProfile",
                    "AddVideoEncoderConfiguration",
                    "GetVideoSourceConfigurations",
                    "AddVideoSourceConfiguration",
                    "GetAudioEncoderConfigurations",
                    "AddAudioEncoderConfiguration",
                    "GetAudioSourceConfigurations",
                    "AddAudioSourceConfiguration"};
    // Without PTZ both requests go, the query as well as the assignment: the list is 10 entries
    // long with PTZ and 8 without.
    if (v_ptz) {
        v_steps.insert(v_steps.end(), {"GetConfigurations", "AddPTZConfiguration"});
    }
    return v_steps;
}

// The camera's default profiles each get the two compatible audio queries.
Journal CacheQueries(int v_profiles)
{
    // GetProfiles comes once, then one encoder and source pair per profile: CacheQueries(2) gives
    // 1 + 2 * 2 = 5 entries.
    Journal v_steps{"GetProfiles"};
    for (int v_index = 0; v_index < v_profiles; ++v_index) {
        v_steps.insert(v_steps.end(), {"GetCompatibleAudioEncoderConfigurations", "GetCompatibleAudioSourceConfigurations"});
    }
    return v_steps;
}

// Joins the parts in the order given and keeps duplicates. The result is compared with the whole
// journal by ==, so a repeated request has to appear as often as it is sent.
Journal Concat(std::initializer_list<Journal> v_parts)
{
    Journal v_all;
    for (const Journal& cr_part : v_parts) {
        v_all.insert(v_all.end(), cr_part.begin(), cr_part.end());
    }
    return v_all;
}

// The client's profiles among the camera's ("token|venc|vsrc|aenc|asrc|ptz").
Journal ClientProfiles(onviftest::FakeCamera& r_camera)
{
    Journal v_client;
    for (const std::string& cr_line : r_camera.Profiles()) {
        // rfind with start position 0 can match only at the beginning of the line, which is the
        // token. A half-made "ruziZEZ_JPEG|venc-jpeg||||" is kept and "profile_1_h264|..." is
        // dropped; the camera's order is preserved.
        if (cr_line.rfind("ruziZEZ_", 0) == 0) {
            v_client.push_back(cr_line);
        }
    }
    return v_client;
}

// Two fixed profiles of the camera, each followed by a client profile from an earlier run, so the
// cleanup has to go through the whole list. The old H264 profile uses venc-h264-2, not the
// venc-h264 of a new one; if it were left in place, the comparison of the profiles would show it.
const char* const LEFTOVERS =
    R"({"profiles": [
      {"token": "profile_1_h264", "name": "h264", "fixed": true, "video_source": "vsrc-1", "video_encoder": "venc-h264",
       "ptz": "ptz-1"},
      {"token": "ruziZEZ_H264", "name": "ruziZEZ", "video_source": "vsrc-1", "video_encoder": "venc-h264-2"},
      {"token": "profile_1_jpeg", "name": "jpeg", "fixed": true, "video_source": "vsrc-1", "video_encoder": "venc-jpeg"},
      {"token": "ruziZEZ_JPEG", "name": "ruziZEZ", "video_source": "vsrc-1", "video_encoder": "venc-jpeg"}]})";

class OnvifInit : public onviftest::CameraSuite
{
};

} // namespace

TEST_F(OnvifInit, MakesTheTwoClientProfilesInOrder)
{
    Camera().Scenario(LEFTOVERS);
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    // The first GetProfiles finds four profiles, and the two with the client's tokens are deleted.
    // The list is then read again, hence CacheQueries(2) for the two fixed ones that remain. The
    // encoders are listed once for both creations, which makes 4 + 5 + 1 + 10 + 10 = 30 requests.
    const Journal v_expected = Concat({{"GetCapabilities", "GetProfiles", "DeleteProfile", "DeleteProfile"},
                                       CacheQueries(2),
                                       {"GetVideoEncoderConfigurations"},
                                       ProfileCreation(true),
                                       ProfileCreation(true)});
    EXPECT_EQ(v_expected, Camera().Journal());
    const Journal v_profiles = Camera().Profiles();
    EXPECT_EQ(4U, v_profiles.size()) << "the camera's own two beside the client's";
    // JPEG is made before H264. The second field of the H264 line is venc-h264, which proves a new
    // profile, since the leftover had venc-h264-2.
    EXPECT_EQ((Journal{"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|ptz-1", "ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|ptz-1"}),
              ClientProfiles(Camera()));
    EXPECT_TRUE(p_handler->IsPtzSupported());
    const std::string v_requests = Camera().Requests();
    // Both profiles carry the same name and differ only in the token, which adds the encoding to
    // that name. A search for the name alone could not tell the two requests apart.
    EXPECT_NE(std::string::npos, v_requests.find("<trt:Name>ruziZEZ</trt:Name><trt:Token>ruziZEZ_JPEG</trt:Token>"));
    EXPECT_NE(std::string::npos, v_requests.find("<trt:Name>ruziZEZ</trt:Name><trt:Token>ruziZEZ_H264</trt:Token>"));
}

TEST_F(OnvifInit, StatusOfTheFirstExchange)
{
    struct Case {
        int mv_status; // 0: the connection is refused
        OnvifResult mv_result;
    };
    // Three groups of results: 400, 401 and 403 count as refused credentials, 408, 500 and 503 as
    // a plain failure, and 404 or a connection that cannot be made as a failure with no retry.
    const Case v_cases[] = {{401, EFailureAuth}, {400, EFailureAuth}, {403, EFailureAuth}, {408, EFailure},
                            {500, EFailure},     {503, EFailure},     {404, EFailureNoRetry}, {0, EFailureNoRetry}};
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mv_status);
        // Empties the journal, so that the check for at most one request at the end of the round
        // doesn't count the rounds before it. The log capture is new in each round for the same
        // reason.
        Camera().Reset();
        testsupport::LogCapture v_log(6);
        std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
        OnvifResult v_result;
        if (cr_case.mv_status == 0) {
            // Status 0 cannot come from the fake camera. This case calls Init directly with port
            // 1, where no connection is accepted, instead of going through Peer(), which would
            // reach the camera.
            v_result = p_handler->Init("127.0.0.1", 1, "admin", "camera-pass", "ruziZEZ", "127.0.0.1", 1818);
        } else {
            Camera().Control("{\"action\": \"GetCapabilities\", \"status\": " + std::to_string(cr_case.mv_status) +
                             ", \"body\": \"refused\", \"times\": 1}");
            v_result = Peer().Init(*p_handler);
        }
        EXPECT_EQ(cr_case.mv_result, v_result);
        std::string v_error;
        p_handler->GetLastErrMsg(v_error);
        // With an HTTP status the body of the reply becomes the last error. With no reply there is
        // no body to take, so a fixed text stands in its place.
        EXPECT_EQ(cr_case.mv_status == 0 ? "HTTP module error" : "refused", v_error);
        EXPECT_EQ(1U, v_log.Count("[ERROR] ./src/ONVIF/src/Log:operator<<(L.78):  DiscoverServices failed")) << v_log.All();
        // At most one and not exactly one, because the refused connection never reaches the fake
        // camera and leaves its journal empty.
        EXPECT_LE(Camera().Journal().size(), 1U) << "nothing after the failed discovery";
    }
}

TEST_F(OnvifInit, WrongPasswordSendsNoMediaRequest)
{
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    EXPECT_EQ(EFailureAuth, Peer().Init(*p_handler, "wrong-pass"));
    // This camera checks the credentials already at discovery, so GetCapabilities is both the
    // first and the last request. The pre-auth test below covers cameras that answer it without
    // them.
    EXPECT_EQ(Journal{"GetCapabilities"}, Camera().Journal());
    // The camera checks the digest with the right password: forget the expected mismatch.
    Camera().Reset();
}

TEST_F(OnvifInit, OneHandlerPerCamera)
{
    std::unique_ptr<OnvifHandler> p_first = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_first));
    // Drops the requests of the first handler's Init. The check for an empty journal further down
    // then speaks only of the second handler.
    Camera().Reset();
    testsupport::LogCapture v_log(6);
    std::unique_ptr<OnvifHandler> p_second = Peer().NewHandler();
    // The first handler is alive and holds the registration for this address and port, so the
    // second is turned away before it sends a request.
    EXPECT_EQ(EFailure, Peer().Init(*p_second));
    std::string v_error;
    p_second->GetLastErrMsg(v_error);
    EXPECT_EQ("The camera 127.0.0.1:" + std::to_string(Camera().Port()) + " has already registered", v_error);
    EXPECT_TRUE(v_log.Contains("[WARNG] ./src/ONVIF/src/Log:operator<<(L.73):  The camera ip/port has already registered"));
    EXPECT_TRUE(Camera().Journal().empty());
    EXPECT_EQ(EFailure, Peer().Init(*p_second)) << "its own failed Init keeps the claim";

    // The same address on another port is another camera.
    std::unique_ptr<OnvifHandler> p_other_port = Peer().NewHandler();
    // The result tells the two refusals apart: the registry would give EFailure, while
    // EFailureNoRetry comes from the connection attempt. The registry therefore let this address
    // and port through, although the first handler is still registered on the same host.
    EXPECT_EQ(EFailureNoRetry, p_other_port->Init("127.0.0.1", 1, "admin", "camera-pass", "ruziZEZ", "127.0.0.1", 1818));
    // Destroying the handlers frees the registration, which is why the third one can initialise on
    // the same address and port.
    p_first.reset();
    p_second.reset();
    std::unique_ptr<OnvifHandler> p_third = Peer().NewHandler();
    EXPECT_EQ(ESuccess, Peer().Init(*p_third));
    // The same handler again after a success: the error now speaks of the handler's own state and
    // not of a registered camera, so the two cases stay distinguishable for the caller.
    EXPECT_EQ(EFailure, Peer().Init(*p_third));
    p_third->GetLastErrMsg(v_error);
    EXPECT_EQ("OnvifHandler has already initialized", v_error);
}

TEST_F(OnvifInit, ProfileNameOfAtMostSevenCharacters)
{
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    // Eight characters, one over the limit. The seven of ruziZEZ are accepted by the other tests,
    // so the two together mark the boundary.
    EXPECT_EQ(EFailure, Peer().Init(*p_handler, "camera-pass", "ruziZEZ8"));
    std::string v_error;
    p_handler->GetLastErrMsg(v_error);
    EXPECT_EQ("The profile name ruziZEZ8 is too long. It should be less than 7 characters", v_error);
    EXPECT_TRUE(Camera().Journal().empty());
    OnvifObjectInfo v_info;
    // A refused Init still leaves the address and port in the handler, so GetObjectInfo can say
    // which camera the failure belongs to.
    p_handler->GetObjectInfo(v_info);
    EXPECT_EQ("127.0.0.1", v_info.mv_IpAddress) << "stored before the check";
    EXPECT_EQ(Camera().Port(), v_info.mv_Port);
}

TEST_F(OnvifInit, CameraContentTable)
{
    // The only encoder is H.264, so there is nothing to build a JPEG profile from. Init is
    // expected to skip that profile and still succeed with the other.
    const std::string v_h264_only =
        R"({"video_encoders": [{"token": "venc-h264", "name": "h264", "encoding": "H264", "width": 1920, "height": 1080,
             "quality": 70, "fps": 30, "interval": 1, "bitrate": 4096, "gov": 32, "profile": "Main"}],
            "profiles": [{"token": "p1", "name": "p1", "fixed": true, "video_source": "vsrc-1", "video_encoder": "venc-h264"}]})";
    // The generic space stands in the second entry and only for zoom. A choice of the first entry,
    // or one that looks at pan and tilt alone, would end with ptz-maker and fail the case.
    const std::string v_ptz_several =
        R"({"ptz_configurations": [
             {"token": "ptz-maker", "name": "maker", "node": "node-1", "pt_space": "http://example.com/maker/PanTilt"},
             {"token": "ptz-generic-zoom", "name": "zoom", "node": "node-1",
              "zoom_space": "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"}]})";
    // The blank at the end of the address keeps the second entry from matching the generic space.
    // No entry is generic then, and ptz-maker, the first in the list, is used.
    const std::string v_ptz_blank =
        R"({"ptz_configurations": [
             {"token": "ptz-maker", "name": "maker", "node": "node-1", "pt_space": "http://example.com/maker/PanTilt"},
             {"token": "ptz-blank", "name": "blank", "node": "node-1",
              "pt_space": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace "}]})";
    // A reply with status 200 and an empty list: the request itself succeeds, and the failure has
    // to come from the missing content. JsonString turns the XML into a JSON string, so its
    // quotation marks don't end the rule early.
    const std::string v_no_sources =
        R"({"action": "GetVideoSourceConfigurations", "status": 200, "body": )" +
        onviftest::JsonString(onviftest::SoapReply("<trt:GetVideoSourceConfigurationsResponse/>")) + "}";
    struct Case {
        const char* mp_what;
        std::string mv_scenario;
        std::string mv_control; // a rule for /_control, or empty
        OnvifResult mv_result;
        const char* mp_error; // the last error when the result is not ESuccess
        Journal mv_client_profiles;
        bool mv_ptz;
    };
    // The empty fields of a profile line show how far Init came. Without a video source the JPEG
    // profile has its encoder and four empty fields, and the H264 profile is not begun. A refused
    // PTZ assignment empties only the last field, and Init still succeeds.
    const Case v_cases[] = {
        {"no profiles", R"({"profiles": []})", "", EFailure, "There is not any profile in the camera", {}, false},
        {"H.264 only", v_h264_only, "", ESuccess, "", {"ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|ptz-1"}, true},
        {"no video source", "{}", v_no_sources, EFailure, "There is not any video source configuration for profile JPEG",
         {"ruziZEZ_JPEG|venc-jpeg||||"}, false},
        {"failed PTZ assignment", "{}", R"({"action": "AddPTZConfiguration", "fault": "ter:InvalidArgVal", "times": 1})",
         ESuccess, "",
         {"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|", "ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|"}, false},
        {"generic zoom space chosen", v_ptz_several, "", ESuccess, "",
         {"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|ptz-generic-zoom",
          "ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|ptz-generic-zoom"},
         true},
        {"a trailing blank is not generic", v_ptz_blank, "", ESuccess, "",
         {"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|ptz-maker", "ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|ptz-maker"},
         true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_what);
        Camera().Scenario(cr_case.mv_scenario);
        if (!cr_case.mv_control.empty()) {
            Camera().Control(cr_case.mv_control);
        }
        // The handler lives for one round. If it outlived the round, its registration would make
        // the next Init fail as already registered, whatever the case describes.
        std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
        EXPECT_EQ(cr_case.mv_result, Peer().Init(*p_handler));
        if (cr_case.mv_result != ESuccess) {
            std::string v_error;
            p_handler->GetLastErrMsg(v_error);
            EXPECT_EQ(cr_case.mp_error, v_error);
        }
        EXPECT_EQ(cr_case.mv_client_profiles, ClientProfiles(Camera()));
        EXPECT_EQ(cr_case.mv_ptz, p_handler->IsPtzSupported());
    }
}

TEST_F(OnvifInit, FailedPtzAssignmentGivesTheSecondProfileNoPtz)
{
    // The rule applies once, so a second AddPTZConfiguration would succeed. That the second
    // profile has no PTZ is therefore the handler's decision after the first refusal, not another
    // refusal by the camera.
    Camera().Control(R"({"action": "AddPTZConfiguration", "fault": "ter:InvalidArgVal", "times": 1})");
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    // No DeleteProfile, since the default camera has three profiles and none of the client's. The
    // first creation contains the refused request, the second leaves out the PTZ query too: 2 + 7
    // + 1 + 10 + 8 = 28 requests.
    const Journal v_expected =
        Concat({{"GetCapabilities", "GetProfiles"}, CacheQueries(3), {"GetVideoEncoderConfigurations"},
                ProfileCreation(true), ProfileCreation(false)});
    EXPECT_EQ(v_expected, Camera().Journal());
}

TEST_F(OnvifInit, NewHandlerAfterAFailureInTheMiddle)
{
    // The refusal comes after the encoder is attached, so the JPEG profile stays on the camera
    // with one part of five and the H264 profile is not begun.
    Camera().Control(R"({"action": "AddVideoSourceConfiguration", "fault": "ter:InvalidArgVal", "times": 1})");
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    EXPECT_EQ(EFailure, Peer().Init(*p_handler));
    EXPECT_EQ(Journal{"ruziZEZ_JPEG|venc-jpeg||||"}, ClientProfiles(Camera())) << "left half made";
    // The failed handler has to be gone before the next Init, because two live handlers for one
    // address and port exclude each other.
    p_handler.reset();
    p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    // The half-made profile doesn't get in the way: the new Init ends with both profiles complete,
    // as on a camera without leftovers.
    EXPECT_EQ((Journal{"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|ptz-1", "ruziZEZ_H264|venc-h264|vsrc-1|aenc-aac|asrc-1|ptz-1"}),
              ClientProfiles(Camera()));
}

TEST_F(OnvifInit, ServiceAddressesOnAnotherHostStayWithTheCamera)
{
    // The host is from a range reserved for documentation, where no camera answers. Init can
    // succeed only if the requests go to the address the handler was given. The replacement is
    // logged once per address in a process, so this host must not be shared with another test in
    // this binary.
    Camera().Scenario(R"({"xaddr_base": "http://192.0.2.10:8080"})");
    testsupport::LogCapture v_log(6);
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    EXPECT_EQ(2U, ClientProfiles(Camera()).size());
    EXPECT_EQ(0U, v_log.Count("URL : http://192.0.2.10"));
    // One line for each of the four services. The searched text ends before the service's own
    // path, so a single search matches them all.
    EXPECT_EQ(4U, v_log.Count("on another host (192.0.2.10); it is requested at the camera's address instead: http://127.0.0.1:" +
                              std::to_string(Camera().Port()) + "/onvif/"));
}

// Each Init asks for the service addresses again (the camera start retries every 10 s):
// the line of a replaced host comes once per address in the process.
TEST_F(OnvifInit, ReplacedServiceAddressIsLoggedOncePerProcess)
{
    // A host of its own: had an earlier test in the process used it, its log lines would be spent
    // already and the count would be 0.
    Camera().Scenario(R"({"xaddr_base": "http://192.0.2.77:8081"})");
    testsupport::LogCapture v_log(6);
    // Three rounds, each with a new handler that frees the camera at its end. If every Init logged
    // the replacement, the count would be 3 * 4 = 12 instead of 4.
    for (int v_round = 0; v_round < 3; ++v_round) {
        std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
        ASSERT_EQ(ESuccess, Peer().Init(*p_handler));
    }
    EXPECT_EQ(4U, v_log.Count("on another host (192.0.2.77)")) << "device, media, PTZ and events service, once";
    EXPECT_EQ(1U, v_log.Count("named the media service on another host (192.0.2.77)"));
}

// A profile step that the camera refuses: NotAuthorized makes Init EFailureAuth (the
// credentials), another subcode makes it EFailure (the camera or the request).
TEST_F(OnvifInit, RefusalOfAProfileStepByItsFault)
{
    // Steps that Init cannot do without. AddPTZConfiguration is not among them, because its
    // refusal lets Init succeed without PTZ.
    const char* const v_actions[] = {"GetProfiles",
                                     "GetVideoEncoderConfigurations",
                                     "CreateProfile",
                                     "AddVideoEncoderConfiguration",
                                     "GetVideoSourceConfigurations",
                                     "AddVideoSourceConfiguration"};
    const std::pair<const char*, OnvifResult> v_faults[] = {{"ter:NotAuthorized", EFailureAuth},
                                                            {"ter:InvalidArgVal", EFailure}};
    for (const char* cp_action : v_actions) {
        for (const auto& cr_fault : v_faults) {
            SCOPED_TRACE(std::string(cp_action) + " " + cr_fault.first);
            // Sets the default camera content again, so a profile left half made by one round
            // plays no part in the next of the twelve.
            Camera().Scenario("{}");
            // The fault is given once. Init asks for GetProfiles twice, so for that action the
            // refusal meets the first listing, before old profiles are deleted.
            Camera().Control(std::string("{\"action\": \"") + cp_action + "\", \"fault\": \"" + cr_fault.first +
                             "\", \"times\": 1}");
            std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
            EXPECT_EQ(cr_fault.second, Peer().Init(*p_handler));
            if (cr_fault.second == EFailureAuth) {
                std::string v_error;
                p_handler->GetLastErrMsg(v_error);
                EXPECT_NE(std::string::npos, v_error.find(cr_fault.first)) << "the camera's fault is the reason: " << v_error;
            }
        }
    }
}

// Real cameras answer GetCapabilities without authentication: a wrong password shows
// first at GetProfiles, and Init still tells refused credentials.
TEST(OnvifInitPreAuth, WrongPasswordIsRefusedCredentialsAfterDiscovery)
{
    onviftest::CameraPeer v_peer({"--pre-auth"});
    ASSERT_TRUE(v_peer.IsReady());
    std::unique_ptr<OnvifHandler> p_handler = v_peer.NewHandler();
    EXPECT_EQ(EFailureAuth, v_peer.Init(*p_handler, "wrong-pass"));
    // Discovery passes with the wrong password, and the first media request ends the Init. The
    // journal has one entry more than in the test where discovery is refused.
    EXPECT_EQ((Journal{"GetCapabilities", "GetProfiles"}), v_peer.Camera().Journal());
    std::string v_error;
    p_handler->GetLastErrMsg(v_error);
    EXPECT_NE(std::string::npos, v_error.find("ter:NotAuthorized")) << v_error;

    // The right password passes.
    p_handler = v_peer.NewHandler();
    v_peer.Camera().Reset(); // forgets the digests that the validator, with the right password, found wrong
    EXPECT_EQ(ESuccess, v_peer.Init(*p_handler));
    // Covers only the requests since the Reset, which were sent with the right password.
    v_peer.Camera().ExpectNoInvalidRequests();
}

// A camera whose media profile slots are full refuses CreateProfile with MaxNVTProfiles:
// the client still asks for its two profiles, and the fault stays the reason.
TEST_F(OnvifInit, FullProfileSlotsEndInTheCamerasFault)
{
    // The default camera holds three profiles, so a limit of 4 leaves one slot. The JPEG profile
    // takes it, and CreateProfile for H264 is refused.
    Camera().Scenario(R"({"max_profiles": 4})");
    std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
    EXPECT_EQ(EFailure, Peer().Init(*p_handler));
    std::string v_error;
    p_handler->GetLastErrMsg(v_error);
    EXPECT_NE(std::string::npos, v_error.find("ter:MaxNVTProfiles")) << v_error;
    const Journal v_journal = Camera().Journal();
    // Two attempts although only one profile results: the refused request was sent, and it was
    // neither skipped nor repeated.
    EXPECT_EQ(2, std::count(v_journal.begin(), v_journal.end(), "CreateProfile"));
    EXPECT_EQ(Journal{"ruziZEZ_JPEG|venc-jpeg|vsrc-1|aenc-aac|asrc-1|ptz-1"}, ClientProfiles(Camera()));

    // Room for both: the next Init makes them.
    Camera().Patch(R"({"max_profiles": 5})");
    // The next Init deletes the JPEG profile of the failed one first. Three profiles remain, and
    // the two new ones fill the five slots exactly.
    p_handler = Peer().NewHandler();
    EXPECT_EQ(ESuccess, Peer().Init(*p_handler));
    EXPECT_EQ(2U, ClientProfiles(Camera()).size());
}
