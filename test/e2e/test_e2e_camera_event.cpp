// test_e2e_camera_event.cpp
// A camera event through the camera's own subscription: with the event switch of the
// setting on, the recording manager subscribes at the camera (the listener's address as
// the consumer), the camera posts a motion Notify to the listener, and the service
// receives the event shot with its alarm record.
#include <string>

#include "e2e/E2eFixture.h"
#include "support/LoopbackBlock.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

// The motion detection of the camera's first profile, area 1.
constexpr const char* MOTION_NOTIFY =
    R"({"topic":"tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile1","source":[],"data":[["active","1"]]})";
constexpr const char* MOTION_TEXT = "VMD ALARM AREA 01";

// The setting of an event camera: no timed picture, the event switch on.
std::string EventSetting(const std::string& cr_job)
{
    std::string v_setting = JpegSetting(cr_job, "onlySensor");
    const std::string v_off = "\"switch_event_sensor\":false";
    v_setting.replace(v_setting.find(v_off), v_off.size(), "\"switch_event_sensor\":true");
    return v_setting;
}

} // namespace

TEST_F(E2eTest, MotionNotifyThroughTheCamerasSubscriptionBringsTheEventShot)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_setting = EventSetting("event-1");
    v_options.mv_snapshot_path = "/jpeg";
    ASSERT_TRUE(StartClient(v_options));
    ASSERT_TRUE(WaitResult("event-1", "desiredSetting", "OK", 120000)) << ::testing::PrintToString(Bodies("reportResult"));

    std::string v_requests;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return mv_client.CameraRequest("GET", "/_requests", "", v_requests) == 200 &&
                   v_requests.find("\"action\": \"Subscribe\"") != std::string::npos;
        },
        60000, 200))
        << "the recording manager subscribes at the camera";
    EXPECT_NE(std::string::npos, v_requests.find(testsupport::LoopbackAddress(5))) << "the listener is the consumer";

    std::string v_reply;
    ASSERT_EQ(200, mv_client.CameraRequest("POST", "/_notify", MOTION_NOTIFY, v_reply));
    EXPECT_NE(std::string::npos, v_reply.find("\"status\": 200")) << "the listener took the Notify: " << v_reply;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const ReceivedFile& cr_file : Files()) {
                if ((cr_file.mv_kind & 0x7FFF) == 0x0002) {
                    return true;
                }
            }
            return false;
        },
        60000, 50))
        << "the event shot reaches the service";
    const std::vector<std::string> v_frames = Service().EventsWith({"\"ev\":\"frame\"", "\"op\":2", "\"hex\":\"00010002"});
    ASSERT_FALSE(v_frames.empty());
    const std::vector<uint8_t> v_message = testsupport::FromHex(testsupport::EventField(v_frames.front(), "hex"));
    EXPECT_NE(std::string::npos, std::string(v_message.begin(), v_message.end()).find(MOTION_TEXT)) << "the alarm record";
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
