// test_camera_event_support.h
// Helpers of the camera-event tests: an ONVIF handler that parses notifications with the
// library's Notify parser, the canned notifications of test/peers/notify, a capture
// schedule around the current half hour, curl as the camera's notification poster, and
// an event thread with the real camera driver and its listener on a free port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_CameraEventIntake.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_Telk_CamDriver.h"
#include "OnvifClient.h"
#include "support/CamDriverSupport.h"
#include "support/MainEventFixture.h"
#include "support/OnvifStub.h"
#include "support/FileText.h"
#include "support/PeerProcess.h"
#include "support/ProjectPaths.h"

namespace cameraeventtest {

using namespace DURedEzo_RazirOvEVud;

// Parses notifications as the library does (it needs no camera for that); refuses the rest.
class ParsingOnvif : public maintest::OnvifHandlerStub
{
public:
    int32_t ParseNotifyData(const std::string& cr_text, ONVIFCommunicationLib::EventMessage& r_message) override
    {
        return ONVIFCommunicationLib::OnvifClient::ParseNotifyData(cr_text, r_message);
    }
};

// A canned notification (test/peers/notify/<name>.xml).
inline std::string Canned(const std::string& cr_name)
{
    return testsupport::ReadWholeFile(testsupport::SourcePath("test/peers/notify/" + cr_name + ".xml"));
}

// The text with every cr_from replaced by cr_to.
inline std::string Replaced(std::string v_text, const std::string& cr_from, const std::string& cr_to)
{
    for (size_t v_at = v_text.find(cr_from); v_at != std::string::npos; v_at = v_text.find(cr_from, v_at + cr_to.size())) {
        v_text.replace(v_at, cr_from.size(), cr_to);
    }
    return v_text;
}

// A schedule text: every half hour active, or every one but the current half hour and its
// two neighbours (so that "now" stays closed while a test runs across a slot boundary).
inline std::string ScheduleText(bool v_close_now)
{
    std::string v_text(CaptureSchedule::SLOT_COUNT, '1');
    if (v_close_now) {
        const SystemTime v_now;
        const uint32_t v_slot = v_now.GetDayOfWeek() * CaptureSchedule::SLOTS_PER_DAY + v_now.GetHour() * 2U +
                                (v_now.GetMinute() >= 30 ? 1U : 0U);
        for (uint32_t v_near : {v_slot + CaptureSchedule::SLOT_COUNT - 1, v_slot, v_slot + 1}) {
            v_text[v_near % CaptureSchedule::SLOT_COUNT] = '0';
        }
    }
    return v_text;
}

// Posts the text to the listener with curl; the HTTP status (0 when curl failed). curl
// returns once the reply is read, and the listener replies after the event callback.
inline int PostWithCurl(uint16_t v_port, const std::string& cr_body, const std::string& cr_scratch_file)
{
    if (!testsupport::WriteWholeFile(cr_scratch_file, cr_body)) {
        return 0;
    }
    testsupport::PeerProcess v_curl;
    if (!v_curl.Start({"/usr/bin/curl", "-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}\\n", "-H",
                       "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@" + cr_scratch_file,
                       "http://127.0.0.1:" + std::to_string(v_port) + "/onvif/events"},
                      30000)) {
        return 0;
    }
    return std::atoi(v_curl.FirstLine().c_str());
}

// An event thread with the camera-event intake wired as the camera start wires it: the real
// camera driver (its category given) whose listener calls MainEventThread::onEventNotification,
// an ONVIF handler that parses, the Axis event handling of the start procedure, and a camera
// setting with the switch and the schedule. The event thread itself is started only when
// asked (the intake runs on the listener's thread).
class IntakeLab
{
public:
    explicit IntakeLab(const char* cp_category = "Axis", int64_t v_listener_stop_wait_ms = Limits::LISTENER_STOP_WAIT_MS)
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(mv_port).c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_CAMERA_IPADDRESS", "127.0.0.1");
        settingtest::ScopedSettingsEnv::Set("VANTREL_EVENT_SCENARIO_FILE_PATH", ScenarioPath().c_str());
        MainEventThread& r_thread = mv_events.Build();
        r_thread.SetOnvifInst(std::make_unique<ParsingOnvif>());
        CreateAxisEventHandling(r_thread);
        mv_driver_config.category_text = FixedString(cp_category);
        mv_driver_config.listener.stop_wait_ms = v_listener_stop_wait_ms;
        Seed(true, ScheduleText(false));
    }
    ~IntakeLab()
    {
        if (mv_events.mp_thread) {
            Thread().SetTelkCamDriver(nullptr); // the listener stops before the event thread goes
        }
    }

    MainEventThread& Thread() { return *mv_events.mp_thread; }
    std::string ScenarioPath() const { return mv_events.mv_dir.File("scenario.json"); }

    // Creates the camera driver, registers the callback, starts the listener; true once it
    // listens. (What the camera start does after the ONVIF steps.)
    bool StartDriver()
    {
        auto p_driver = std::make_shared<TelkCamDriver>(mv_driver_config);
        p_driver->SetEventCallback(&MainEventThread::onEventNotification, &Thread());
        Thread().SetTelkCamDriver(p_driver);
        p_driver->TryLoginInfo(FixedString("admin"), FixedString(settingtest::CAMERA_PASSWORD), FixedString("http"), 80);
        return camdrivertest::WaitListening(mv_port, 10000);
    }

    // The device setting's switch and schedule.
    void Seed(bool v_switch_on, const std::string& cr_schedule)
    {
        CameraSetting* p_camera = Thread().GetSettingMng().GetCameraSetting();
        p_camera->mv_switch_event_sensor = v_switch_on;
        p_camera->SetCaptureSchedule(std::make_shared<const CaptureSchedule>(FixedString(cr_schedule.c_str())));
    }

    int Post(const std::string& cr_body) { return PostWithCurl(mv_port, cr_body, mv_events.mv_dir.File("post.xml")); }

    // Takes the pending camera events (the recording manager's take).
    CameraEventList Take() { return Thread().TakeCameraEvents(); }

    // The next notification may pass the pause again (the pause is shortened to 0).
    void OpenPause() { Thread().GetCameraEventGate().SetPause(0); }

    maineventtest::EventThreadFixture mv_events;
    const uint16_t mv_port = camdrivertest::FreePort();
    TelkCamDriverConfig mv_driver_config;
};

// The alarm text of an Axis record (from byte 28 to its first zero byte).
inline std::string AlarmText(const CameraEventBytes& cr_record)
{
    if (cr_record.size() <= 28) {
        return std::string();
    }
    std::string v_text(cr_record.begin() + 28, cr_record.end());
    return v_text.substr(0, v_text.find('\0'));
}

} // namespace cameraeventtest
