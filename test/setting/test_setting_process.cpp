// test_setting_process.cpp
// The client as a process (a registered camera) against the fake camera with its RTSP
// stream, the fake service and the host: the service answers the setting request with an
// "h264" setting, segments reach the service, and a PTZ configuration the camera would not
// attach during the setting is attached again by the supervision loop (every 10 s).
#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "setting/SettingLab.h"
#include "support/ClientLab.h"
#include "support/PeerProcess.h"
#include "support/Wait.h"

using namespace settinglab;
using testsupport::WaitUntil;

TEST(SettingProcess, ServiceSettingRecordsAndTheSupervisionAttachesThePtz)
{
    testsupport::ClientLab v_lab;
    ASSERT_TRUE(v_lab.Setup(true, {"--reply-device"})) << v_lab.Error();
    v_lab.SeedRegistration();
    testsupport::PeerProcess v_stream;
    ASSERT_TRUE(v_stream.Start({RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--seconds", "120", "--audio"}));
    onviftest::FakeCamera v_camera({"--user", "root", "--password", "camera-secret-pw"});
    ASSERT_TRUE(v_camera.IsRunning());
    v_camera.Patch("{\"stream_uri\":\"rtsp://{host}:" + std::to_string(v_stream.Port()) + "/cam\"}");
    v_lab.mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(v_camera.Port());
    testsupport::ChildProcess v_client;
    ASSERT_TRUE(v_lab.StartClient(v_client));

    const auto f_bodies = [&](const std::string& cr_text) { return testsupport::ReportBodiesWith(v_lab.mv_service, cr_text); };
    ASSERT_TRUE(WaitUntil([&] { return !f_bodies("\"method\":\"requestSetting\"").empty(); }, 60000));
    // The camera refuses the next attachment of a PTZ configuration once.
    v_camera.Control("{\"action\":\"AddPTZConfiguration\",\"status\":500,\"body\":\"busy\",\"times\":1}");
    const size_t v_reports = f_bodies("\"method\":\"reportDevice\"").size();
    ASSERT_EQ("OK", v_lab.mv_service.Command("send " + testsupport::MethodMessageHex(H264Setting("proc-1").Json())));
    ASSERT_TRUE(WaitUntil([&] { return !f_bodies(ResultPrefix("proc-1") + ",\"cause_method\":\"desiredSetting\",\"result\":\"OK\"").empty(); },
                          60000))
        << ::testing::PrintToString(f_bodies("reportResult"));
    EXPECT_TRUE(WaitUntil([&] { return v_lab.mv_service.EventsWith({"\"ev\":\"file\"", "\"kind\":\"0101\""}).size() >= 2; },
                          30000))
        << "segments reach the service";

    // The supervision loop attaches the PTZ configuration again and reports the camera.
    const auto f_count = [&](const char* cp_action) {
        size_t v_count = 0;
        for (const std::string& cr_action : v_camera.Journal()) {
            v_count += cr_action == cp_action ? 1 : 0;
        }
        return v_count;
    };
    const size_t v_failed = f_count("AddPTZConfiguration");
    ASSERT_GE(v_failed, 1U);
    EXPECT_TRUE(WaitUntil([&] { return f_count("AddPTZConfiguration") > v_failed; }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return f_bodies("\"method\":\"reportDevice\"").size() > v_reports; }, 30000));
    EXPECT_TRUE(v_client.IsAlive());
    v_camera.ExpectNoInvalidRequests();
}
