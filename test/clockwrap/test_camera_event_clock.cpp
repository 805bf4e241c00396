// The camera-event pause against steps of the wall clock: an accepted event closes the
// intake for one pause of the monotonic clock, whatever the wall clock does meanwhile (an
// NTP correction, a clock set by hand).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DURedEzo_AxisEventHandler.h"
#include "DURedEzo_CameraEventIntake.h"
#include "DURedEzo_Customize.h"
#include "OnvifClient.h"
#include "clockwrap/WallClockStep.h"
#include "support/CamDriverFake.h"
#include "support/MainEventFixture.h"
#include "support/OnvifStub.h"
#include "support/FileText.h"
#include "support/ProjectPaths.h"

namespace {

using namespace DURedEzo_RazirOvEVud;

class ParsingOnvif : public maintest::OnvifHandlerStub
{
public:
    int32_t ParseNotifyData(const std::string& cr_text, ONVIFCommunicationLib::EventMessage& r_message) override
    {
        return ONVIFCommunicationLib::OnvifClient::ParseNotifyData(cr_text, r_message);
    }
};

// An Axis camera driver whose last notification is a tampering alarm.
class TamperingDriver : public camdrivertest::NullCamDriver
{
public:
    std::string GetEventXml() override
    {
        const std::string v_document =
            testsupport::ReadWholeFile(testsupport::SourcePath("test/peers/notify/tampering.xml"));
        return v_document.substr(v_document.find("<env:Envelope"));
    }
};

TEST(CameraEventClockTest, TheWallClockNeitherClosesNorOpensThePause)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    r_thread.SetOnvifInst(std::make_unique<ParsingOnvif>());
    r_thread.SetAxisEventHandler(std::make_shared<MainEventThread::AVozeOnvifEventHandler>(
        [p_thread = &r_thread]() { return p_thread->GetScenarioFileWatcher(); }));
    r_thread.SetTelkCamDriver(std::make_shared<TamperingDriver>());
    CameraSetting* p_camera = r_thread.GetSettingMng().GetCameraSetting();
    p_camera->mv_switch_event_sensor = true;
    p_camera->SetCaptureSchedule(std::make_shared<const CaptureSchedule>(FixedString(std::string(336, '1').c_str())));
    CameraEventGate& r_gate = r_thread.GetCameraEventGate();
    const auto notify = [&r_thread]() {
        MainEventThread::onEventNotification(&r_thread);
        return r_thread.TakeCameraEvents().size();
    };

    // A step back of an hour after an event: the next is taken once the pause has passed.
    r_gate.SetPause(300);
    ASSERT_EQ(1U, notify());
    {
        clockwrap::WallClockStep v_back(-3600);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return notify() == 1; }, 5000, 50))
            << "an hour back on the wall clock must not hold the events back";
    }

    // A step forward of two hours does not end a pause of one minute.
    r_gate.SetPause(60000);
    {
        clockwrap::WallClockStep v_forward(7200);
        EXPECT_EQ(0U, notify()) << "the pause runs on the monotonic clock";
    }
}

} // namespace
