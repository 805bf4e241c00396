// CameraTestSupport.h
// Helpers of the camera start, camera information, device setting and PTZ tests: an
// event thread with its settings environment and host (EventThreadFixture), the
// registration file of a registered camera, a scripted ONVIF handler and a recording
// camera driver behind the driver factories, and a camera lab with the fake camera and the
// fake service joined by a real control channel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CamInfo.h"
#include "DURedEzo_ServerCommDriver.h"
#include "support/CamDriverFake.h"
#include "support/CamDriverSupport.h"
#include "support/MainEventFixture.h"
#include "support/OnvifStub.h"
#include "support/OnvifTestSupport.h"
#include "support/ServerCommFixture.h"

namespace cameratest {

using namespace DURedEzo_RazirOvEVud;
using ONVIFCommunicationLib::OnvifResult;

// What the scripted handlers of one test do; shared by every handler the event thread
// makes (a failed Init destroys its handler, the next attempt makes a new one).
struct OnvifScript {
    // The outcome of each Init (result, last error); the last one repeats.
    std::vector<std::pair<OnvifResult, std::string>> mv_init{{ONVIFCommunicationLib::ESuccess, ""}};
    std::string mv_hw_address = "00:11:aa:bb:cc:dd";
    std::atomic<int> mv_bad_alloc_macs{0}; // GetMacAddress throws std::bad_alloc this often

    std::mutex mv_mutex; // guards the two members below
    int mv_init_calls = 0;
    std::vector<std::chrono::steady_clock::time_point> mv_mac_calls;

    int InitCalls()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_init_calls;
    }
    std::vector<std::chrono::steady_clock::time_point> MacCalls()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_mac_calls;
    }
};

class ScriptedOnvif : public maintest::OnvifHandlerStub
{
public:
    explicit ScriptedOnvif(OnvifScript* p_script) : mp_script(p_script) {}

    OnvifResult Init(const std::string&, int32_t, const std::string&, const std::string&, const std::string&,
                     const std::string&, int32_t) override
    {
        std::lock_guard<std::mutex> v_lock(mp_script->mv_mutex);
        const size_t v_index = std::min<size_t>(static_cast<size_t>(mp_script->mv_init_calls), mp_script->mv_init.size() - 1);
        ++mp_script->mv_init_calls;
        mv_last_error = mp_script->mv_init[v_index].second;
        return mp_script->mv_init[v_index].first;
    }
    OnvifResult GetMacAddress(std::list<ONVIFCommunicationLib::NetworkInterfaceInfoDt>& r_list) override
    {
        {
            std::lock_guard<std::mutex> v_lock(mp_script->mv_mutex);
            mp_script->mv_mac_calls.push_back(std::chrono::steady_clock::now());
        }
        if (mp_script->mv_bad_alloc_macs.fetch_sub(1) > 0) {
            throw std::bad_alloc();
        }
        r_list.push_back({std::string("eth0"), mp_script->mv_hw_address});
        return ONVIFCommunicationLib::ESuccess;
    }
    OnvifResult GetDevInfo(ONVIFCommunicationLib::DeviceInfo& r_info) override
    {
        r_info.mv_Manufacturer = "AXIS";
        r_info.mv_Model = "Q6075-E";
        r_info.mv_FirmwareVersion = "10.12.114";
        r_info.mv_SerialNumber = "ACCC8E000001";
        return ONVIFCommunicationLib::ESuccess;
    }
    void GetLastErrMsg(std::string& r_message) override { r_message = mv_last_error; }

private:
    OnvifScript* mp_script; // borrowed: outlives the handlers
    std::string mv_last_error;
};

// A camera driver that records what the camera start hands it.
class RecordingCamDriver : public camdrivertest::NullCamDriver
{
public:
    void SetDeviceInfo(const FixedString& cr_mac, const FixedString& cr_firmware, const FixedString& cr_maker,
                       const FixedString& cr_model) override
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_identity = std::string(cr_mac.GetString()) + "|" + cr_firmware.GetString() + "|" + cr_maker.GetString() +
                      "|" + cr_model.GetString();
    }
    void SetEventCallback(EventCallback p_callback, void* p_argument) override
    {
        mv_callback = p_callback;
        mp_argument = p_argument;
    }
    bool TryLoginInfo(const FixedString&, const FixedString&, const FixedString&, uint16_t) override
    {
        ++mv_logins;
        return true;
    }
    std::string Identity()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_identity;
    }

    std::atomic<int> mv_logins{0};
    std::atomic<EventCallback> mv_callback{nullptr};
    std::atomic<void*> mp_argument{nullptr};

private:
    std::mutex mv_mutex; // guards mv_identity
    std::string mv_identity;
};

// Writes the registration file of a camera registered with the environment's tenant.
inline void SeedRegistration()
{
    const int32_t v_saved = LogThreshold.load();
    {
        SettingMng v_settings;
        v_settings.UpdateRegistration([](RegistrationValues& r_values) {
            r_values.mv_camera_id = FixedString("cam-0001");
            r_values.mv_camera_mac = FixedString("00-00-5E-00-53-01");
            r_values.mv_refresh_key = FixedString("rfk-0123456789");
            r_values.mv_server_id = FixedString("srv-01");
            r_values.mv_ws_endpoint = FixedString("service.example.net/ws");
            r_values.mv_ws_api_key = FixedString("wskey-0123456789");
        });
        ASSERT_TRUE(v_settings.SaveRegInfo());
    }
    LogThreshold.store(v_saved);
}

// Restores the process-wide driver factories and intervals when a test ends.
class ScopedDriverSetup
{
public:
    ScopedDriverSetup() = default;
    ~ScopedDriverSetup()
    {
        SetDriverFactories(DefaultDriverFactories());
        SetDriverStartConfig(DriverStartConfig());
    }
    ScopedDriverSetup(const ScopedDriverSetup&) = delete;
    ScopedDriverSetup& operator=(const ScopedDriverSetup&) = delete;
};

// Runs the camera start on the event thread; the result, or false when it did not end
// within v_limit_ms (the test then fails).
inline bool RunCamStart(MainEventThread& r_thread, int v_limit_ms = 60000)
{
    auto p_result = std::make_shared<std::atomic<bool>>(false);
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(
        [p_result](MainEventThread& r_mother) { p_result->store(r_mother.StartCamDriver()); });
    r_thread.EnqueueRequest(p_event);
    EXPECT_TRUE(p_event->WaitProcDoneFor(v_limit_ms)) << "the camera start did not end";
    return p_result->load();
}

// The report bodies ("method" first) the fake service received, in order.
inline std::vector<std::string> BodiesWith(const servercommtest::ServiceFixture& cr_service, const std::string& cr_text)
{
    std::vector<std::string> v_out;
    for (const std::string& cr_body : cr_service.ReportBodies()) {
        if (cr_body.find(cr_text) != std::string::npos) {
            v_out.push_back(cr_body);
        }
    }
    return v_out;
}

// The event thread with the real camera driver and the library's ONVIF handler against the
// fake camera (user "admin", the settings' camera password), and the fake service joined
// to it by a control channel driver. The alarm port is a free one; notifications go to
// 127.0.0.1.
class CameraLab
{
public:
    explicit CameraLab(const std::string& cr_service_host, const std::vector<std::string>& cr_camera_args = {})
        : mv_camera(CameraArgs(cr_camera_args)), mv_service(cr_service_host)
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_CAMERA_PORTNUM", std::to_string(mv_camera.Port()).c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(mv_alarm_port).c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_GWBOX_IPADDRESS", "127.0.0.1");
        SetDriverFactories(DefaultDriverFactories());
    }
    ~CameraLab()
    {
        if (mp_driver) {
            mp_driver->StopThread();
            const std::shared_ptr<EndSignal> p_ended = mp_driver->GetEndSignal();
            mv_events.mp_thread->SetVantrelServerCommDriver(nullptr);
            mp_driver.reset();
            p_ended->WaitFor(std::chrono::seconds(10));
        }
        mv_events.mp_thread.reset(); // the camera driver and the handler go with it
    }

    // Starts the host, the event thread, the fake service and the channel; true once the
    // channel is connected and its post-connect steps have passed.
    bool Start(const std::vector<std::string>& cr_service_args = {})
    {
        if (!mv_camera.IsRunning() || !mv_events.StartHost() || !mv_service.StartPeer(cr_service_args)) {
            return false;
        }
        MainEventThread& r_thread = mv_events.Start();
        r_thread.SetApplicationDirectory(FixedString(mv_service.mv_owner.mv_app_dir.c_str()));
        mp_driver = VantrelServerCommDriver::Create(
            r_thread.GetServerCommSeams(), FixedString((mv_service.mv_host + "/ws/camera").c_str()),
            FixedString("key-123"), FixedString("cam-0001"), servercommtest::FastTimings());
        r_thread.SetVantrelServerCommDriver(mp_driver);
        if (!mp_driver->StartThread(true) || !maineventtest::WaitUntil([&] { return mp_driver->GetSessionState() == VantrelServerCommDriver::ConnConnected; }, 10000)) {
            return false;
        }
        // The post-connect steps end by counting the connection.
        return maineventtest::WaitUntil([&] { return r_thread.GetChannelConnectionCount() >= 1; }, 10000);
    }
    MainEventThread& Thread() { return *mv_events.mp_thread; }
    std::string ServiceCommand(const std::string& cr_command) { return mv_service.mv_peer.Command(cr_command); }
    std::vector<std::string> Bodies(const std::string& cr_text) const { return BodiesWith(mv_service, cr_text); }
    bool WaitBody(const std::string& cr_text, int v_timeout_ms = 10000) const
    {
        return mv_service.WaitReportBody(cr_text, v_timeout_ms);
    }
    void PostReport() { Thread().EnqueueRequest(std::make_shared<AplEvent_ReqSendCamInfo>()); }

    maineventtest::EventThreadFixture mv_events; // first: the environment outlives the rest
    const uint16_t mv_alarm_port = camdrivertest::FreePort();
    onviftest::FakeCamera mv_camera;
    servercommtest::ServiceFixture mv_service;
    std::shared_ptr<VantrelServerCommDriver> mp_driver;
    ScopedDriverSetup mv_setup;

private:
    static std::vector<std::string> CameraArgs(const std::vector<std::string>& cr_extra)
    {
        std::vector<std::string> v_args{"--user", "admin", "--password", settingtest::CAMERA_PASSWORD};
        v_args.insert(v_args.end(), cr_extra.begin(), cr_extra.end());
        return v_args;
    }
};

} // namespace cameratest
