// Camera events from the camera to the service: the recording manager's cycle subscribes
// at the fake ONVIF camera, the camera posts its Notify to the client's listener, the
// intake queues the alarm record, the cycle makes the event shot (a picture from the
// camera's snapshot address and the record as side file), and the file sender delivers it
// to the fake service over the control channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DURedEzo_CameraEventIntake.h"
#include "support/CameraTestSupport.h"
#include "support/FakeServiceClient.h"
#include "support/HttpPeer.h"

namespace cameratest {
namespace {

using testsupport::WaitUntil;

// A small JPEG picture (start and end markers around a pattern).
std::string Picture()
{
    std::string v_picture = "\xFF\xD8";
    for (int v_i = 0; v_i < 500; ++v_i) {
        v_picture.push_back(static_cast<char>(v_i % 200 + 1));
    }
    return v_picture + "\xFF\xD9";
}

std::string Hex(const std::string& cr_bytes)
{
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    for (unsigned char v_byte : cr_bytes) {
        v_hex.push_back(sv_digits[v_byte >> 4]);
        v_hex.push_back(sv_digits[v_byte & 15]);
    }
    return v_hex;
}

// The camera lab with what a device setting would have set up for event shots: the data
// directories, the switch and an all-active schedule, the service's address for the file
// sender, and the camera's snapshot address leading to a picture server on the camera's
// host (Digest authentication with the camera's login).
class EventShotLab
{
public:
    explicit EventShotLab(int v_block, const char* cp_category = "Axis") : mv_lab(testsupport::LoopbackAddress(v_block))
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", mv_lab.mv_events.mv_dir.File("data").c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", mv_lab.mv_events.mv_dir.File("ram").c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_CAMERA_IPADDRESS", "127.0.0.1");
        DriverFactories v_factories = DefaultDriverFactories();
        const std::string v_category = cp_category;
        v_factories.create_cam_driver = [v_category](MainEventThread&) -> std::shared_ptr<ITelkCamDriver> {
            TelkCamDriverConfig v_config;
            v_config.category_text = FixedString(v_category.c_str());
            return std::make_shared<TelkCamDriver>(v_config);
        };
        SetDriverFactories(v_factories);
        std::ofstream(mv_lab.mv_events.mv_dir.File("camera.jpg"), std::ios::binary) << Picture();
    }
    ~EventShotLab()
    {
        if (mv_lab.mv_events.mp_thread) {
            Run([](MainEventThread& r_mother) {
                r_mother.StopRecordingMng();
                r_mother.StopDataUploader();
            });
        }
    }

    // The lab, the camera start, the picture server and the setting; true when all are up.
    bool Start()
    {
        if (!mv_lab.Start() || !RunCamStart(mv_lab.Thread()) ||
            !mv_pictures.Start({"--jpeg-file", mv_lab.mv_events.mv_dir.File("camera.jpg"), "--user", "admin",
                                "--password", settingtest::CAMERA_PASSWORD})) {
            return false;
        }
        mv_lab.mv_camera.Patch("{\"snapshot_uri\": \"http://" + mv_pictures.Address("/jpeg") + "\"}");
        MainEventThread& r_thread = mv_lab.Thread();
        r_thread.GetSettingMng().UpdateRegistration([](RegistrationValues& r_values) {
            r_values.mv_camera_id = FixedString("cam-0001");
            r_values.mv_ws_endpoint = FixedString("service.example.net/ws");
        });
        CameraSetting* p_camera = r_thread.GetSettingMng().GetCameraSetting();
        p_camera->mv_switch_event_sensor = true;
        p_camera->SetCaptureSchedule(std::make_shared<const CaptureSchedule>(FixedString(std::string(336, '1').c_str())));
        return true;
    }

    // The file sender (JPEG mode) and the recording manager, after the camera profile of the
    // JPEG encoder was chosen (as a device setting does before it starts recording).
    void StartRecording()
    {
        Run([](MainEventThread& r_mother) {
            ASSERT_EQ(ONVIFCommunicationLib::ESuccess, r_mother.GetOnvifInst()->UpdateVideoProfiles(0, "venc-jpeg"));
            ASSERT_TRUE(r_mother.StartDataUploader(false));
            r_mother.StartRecordingMng();
        });
    }

    // Runs the function on the event thread (as an event does, under its processing mutex).
    void Run(const std::function<void(MainEventThread&)>& cr_function)
    {
        auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(cr_function);
        mv_lab.Thread().EnqueueRequest(p_event);
        EXPECT_TRUE(p_event->WaitProcDoneFor(60000));
    }

    // The file messages of event shots (kind 0002) the service received, whole.
    std::vector<std::vector<uint8_t>> EventShotMessages() const
    {
        std::vector<std::vector<uint8_t>> v_messages;
        for (const std::string& cr_line : mv_lab.mv_service.mv_peer.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
            std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
            if (v_bytes.size() >= 38 && v_bytes[0] == 0x00 && v_bytes[1] == 0x01 && v_bytes[2] == 0x00 && v_bytes[3] == 0x02) {
                v_messages.push_back(std::move(v_bytes));
            }
        }
        return v_messages;
    }

    CameraLab mv_lab;
    testsupport::HttpPeer mv_pictures;
};

TEST(CameraEventsTest, TheCamerasOwnSubscriptionBringsTheEventShotToTheService)
{
    EventShotLab v_lab(31);
    ASSERT_TRUE(v_lab.Start());
    // The start event's Axis event handling, then recording, whose cycle subscribes at once
    // (the switch is on).
    v_lab.Run([](MainEventThread& r_mother) { CreateAxisEventHandling(r_mother); });
    v_lab.StartRecording();
    const std::string v_consumer = "http://127.0.0.1:" + std::to_string(v_lab.mv_lab.mv_alarm_port) + "/onvif/events";
    ASSERT_TRUE(WaitUntil([&] { return v_lab.mv_lab.mv_camera.Requests().find(v_consumer) != std::string::npos; }, 20000))
        << "the cycle's Subscribe names the listener";

    EXPECT_EQ(200, v_lab.mv_lab.mv_camera.Notify(
                       R"({"topic":"tns1:VideoSource/tnsaxis:Tampering","source":[["channel","1"]],"data":[["tampering","1"]]})"));
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.EventShotMessages().empty(); }, 30000)) << "the event shot reaches the service";
    const std::vector<uint8_t> v_message = v_lab.EventShotMessages().front();
    const std::string v_text = "SCENE CHANGE ALARM";
    // Kind part, long form: length L + 24, record bytes 0-19, bytes 24 and 25, L, the text.
    std::string v_record_head(20, '\0');
    v_record_head[12] = '\x83';
    v_record_head[13] = '\x01';
    v_record_head[15] = '\x80';
    const std::string v_kind_part = std::string("\x00\x2a", 2) + v_record_head + "\x01\x36" + std::string("\x00\x12", 2) + v_text;
    ASSERT_GE(v_message.size(), 36 + v_kind_part.size());
    EXPECT_EQ(Hex(v_kind_part), Hex(std::string(v_message.begin() + 36, v_message.begin() + 36 + v_kind_part.size())));
    EXPECT_EQ(Picture(), std::string(v_message.begin() + 36 + v_kind_part.size(), v_message.end())) << "the camera's picture";
    v_lab.mv_lab.mv_camera.ExpectNoInvalidRequests(); // WS-Addressing of the Subscribe included
}

TEST(CameraEventsTest, AShortTextOfAnotherCameraReachesTheServiceZeroPadded)
{
    EventShotLab v_lab(32, "i-PRO");
    ASSERT_TRUE(v_lab.Start());
    v_lab.mv_lab.Thread().GetSettingMng().GetCameraSetting()->mv_switch_event_sensor = false; // no subscription
    v_lab.StartRecording();
    // A 5-byte notification text behind its length: a 7-byte side file, shorter than the
    // 20 record bytes of the file message's short form.
    v_lab.mv_lab.Thread().AppendCameraEvent(std::make_shared<const CameraEventBytes>(CameraEventBytes{0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(WaitUntil([&] { return !v_lab.EventShotMessages().empty(); }, 30000)) << "the event shot reaches the service";
    const std::vector<uint8_t> v_message = v_lab.EventShotMessages().front();
    const std::string v_kind_part =
        std::string("\x00\x16\x00\x05hello", 9) + std::string(13, '\0') + std::string("\x00\x00", 2);
    ASSERT_GE(v_message.size(), 36 + v_kind_part.size());
    EXPECT_EQ(Hex(v_kind_part), Hex(std::string(v_message.begin() + 36, v_message.begin() + 60)));
    EXPECT_EQ(Picture(), std::string(v_message.begin() + 60, v_message.end()));
}

} // namespace
} // namespace cameratest
