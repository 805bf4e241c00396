// test_camstart.cpp
// The camera start on a real event thread with scripted ONVIF handlers and a recording
// camera driver behind the driver factories: the MAC address forms, what a failed attempt
// leads to (retry, unregistration, stop of the application), memory exhaustion, the
// placeholder report of every 30th failure and the end of a retrying start when the
// process stops; and with the library's handler against the fake camera, how the camera's
// faults end the start. The status requests are read from the files the host stand-in took.
#include "DURedEzo_CamStart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "support/CameraTestSupport.h"
#include "DURedEzo_ErrorInfo.h"
#include "support/LogCapture.h"

using namespace cameratest;
using ONVIFCommunicationLib::EFailure;
using ONVIFCommunicationLib::EFailureAuth;
using ONVIFCommunicationLib::EFailureNoRetry;
using ONVIFCommunicationLib::ESuccess;
namespace fs = std::filesystem;

namespace {

const char* const HTTP_FAULT_TEXT =
    "<env:Envelope><env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code></env:Fault></env:Body>"
    "</env:Envelope>";

// A handler that answers GetMacAddress with the given interfaces or result.
class MacStub : public maintest::OnvifHandlerStub
{
public:
    MacStub(OnvifResult v_result, std::vector<std::optional<std::string>> v_addresses)
        : mv_result(v_result), mv_addresses(std::move(v_addresses))
    {
    }
    OnvifResult GetMacAddress(std::list<ONVIFCommunicationLib::NetworkInterfaceInfoDt>& r_list) override
    {
        for (const auto& cr_address : mv_addresses) {
            r_list.push_back({std::string("eth"), cr_address});
        }
        return mv_result;
    }
    void GetLastErrMsg(std::string& r_message) override { r_message = "camera busy"; }

private:
    OnvifResult mv_result;
    std::vector<std::optional<std::string>> mv_addresses;
};

std::string StatusField(const std::string& cr_text, const std::string& cr_name)
{
    const size_t v_at = cr_text.find(cr_name + "=");
    if (v_at == std::string::npos) {
        return std::string();
    }
    const size_t v_from = v_at + cr_name.size() + 1;
    return cr_text.substr(v_from, cr_text.find('\n', v_from) - v_from);
}

size_t TakenCount(const maineventtest::EventThreadFixture& cr_events)
{
    size_t v_count = 0;
    for (;; ++v_count) {
        char v_name[16];
        std::snprintf(v_name, sizeof(v_name), "/%04zu.txt", v_count + 1);
        if (!fs::exists(cr_events.mv_log_dir + v_name)) {
            return v_count;
        }
    }
}

// The requests the host took, each "REQUEST/GW_STATUS/reason" (empty parts when the file
// had none): once v_expected were taken (bounded wait), and whatever came within a short
// settling time after.
std::vector<std::string> HostRequestsOf(const maineventtest::EventThreadFixture& cr_events, size_t v_expected)
{
    maineventtest::WaitUntil([&] { return TakenCount(cr_events) >= v_expected; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> v_out;
    for (size_t v_seq = 1; v_seq <= TakenCount(cr_events); ++v_seq) {
        char v_name[16];
        std::snprintf(v_name, sizeof(v_name), "/%04zu.txt", v_seq);
        const std::string v_text = maineventtest::ReadWholeFile(cr_events.mv_log_dir + v_name);
        v_out.push_back(StatusField(v_text, "REQUEST") + "/" + StatusField(v_text, "GW_STATUS") + "/" +
                        StatusField(v_text, "LatestGWConnFailCodeAndReason"));
    }
    return v_out;
}

// The event thread with the scripted handlers and the recording driver.
class CamStartFixture
{
public:
    CamStartFixture(bool v_registered, int64_t v_retry_wait_ms)
    {
        if (v_registered) {
            SeedRegistration();
        }
        DriverFactories v_factories;
        v_factories.create_cam_driver = [p_driver = mp_driver](MainEventThread&) -> std::shared_ptr<ITelkCamDriver> {
            return p_driver;
        };
        v_factories.create_onvif = [p_script = &mv_script] { return std::make_unique<ScriptedOnvif>(p_script); };
        SetDriverFactories(v_factories);
        DriverStartConfig v_config;
        v_config.cam_retry_wait_ms = v_retry_wait_ms;
        SetDriverStartConfig(v_config);
        EXPECT_TRUE(mv_events.StartHost());
        mv_events.Start();
    }
    ~CamStartFixture() { mv_events.mp_thread.reset(); }

    MainEventThread& Thread() { return *mv_events.mp_thread; }

    std::vector<std::string> HostRequests(size_t v_expected) { return HostRequestsOf(mv_events, v_expected); }

    maineventtest::EventThreadFixture mv_events;
    OnvifScript mv_script;
    std::shared_ptr<RecordingCamDriver> mp_driver = std::make_shared<RecordingCamDriver>();
    ScopedDriverSetup mv_setup;
};

const std::string REASON_401 = "401:ONVIFユーザー または ONVIFパスワードが正しくありません。";
const std::string REASON_500 =
    "500:カメラの設定や状態に問題がある可能性があります。しばらくたってから再度お試しいただくか、カメラの再起動をお試しください。";

} // namespace

TEST(CamStartTest, MacAddressForms)
{
    struct Case {
        const char* why;
        OnvifResult result;
        std::vector<std::optional<std::string>> addresses;
        char separator;
        const char* formatted; // null: refused
        const char* error_part;
    };
    const Case v_cases[] = {
        {"12 characters", ESuccess, {"0011aabbccdd"}, '-', "00-11-AA-BB-CC-DD", ""},
        {"colons, lower case", ESuccess, {"00:11:aa:bb:cc:dd"}, '-', "00-11-AA-BB-CC-DD", ""},
        {"dashes", ESuccess, {"00-11-aa-bb-cc-dd"}, '-', "00-11-AA-BB-CC-DD", ""},
        {"other length keeps its characters", ESuccess, {"0:11-aa:bb-cc:dd"}, '-', "0-11-AA-BB-CC-DD", ""},
        {"the separator asked for", ESuccess, {"0011AABBCCDD"}, ':', "00:11:AA:BB:CC:DD", ""},
        {"the first interface counts", ESuccess, {"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"}, '-', "AA-BB-CC-DD-EE-FF", ""},
        {"11 characters without separators", ESuccess, {"0011AABBCCD"}, '-', nullptr, "(0011AABBCCD) is malformed."},
        {"empty address", ESuccess, {""}, '-', nullptr, "has failed. No MAC Address has been listed."},
        {"no interface", ESuccess, {}, '-', nullptr, "has failed. No MAC Address has been listed."},
        {"address absent", ESuccess, {std::nullopt}, '-', nullptr, "itr_mac_address->mv_HwAddress"},
        {"query fails", EFailure, {}, '-', nullptr, "[ONVIF Check Failed] IOnvifHandler::GetMacAddress() has failed."},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        MacStub v_stub(cr_case.result, cr_case.addresses);
        if (cr_case.formatted != nullptr) {
            EXPECT_STREQ(cr_case.formatted, GetMacAddressFromONVIF(&v_stub, cr_case.separator).GetString());
            continue;
        }
        try {
            GetMacAddressFromONVIF(&v_stub, cr_case.separator);
            ADD_FAILURE() << "not refused";
        } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
            EXPECT_NE(std::string::npos, std::string(cr_e.what()).find(cr_case.error_part)) << cr_e.what();
        }
    }
}

// A failed attempt: retried (after the wait, counted), or the start gives up with its
// status requests. A camera that gave no HTTP answer is retried, also when the library
// calls the failure "no retry".
TEST(CamStartTest, WhatAFailedAttemptLeadsTo)
{
    using Init = std::pair<OnvifResult, std::string>;
    struct Case {
        const char* why;
        bool registered;
        std::vector<Init> inits;
        bool started;
        int init_calls;
        std::vector<std::string> requests; // after the BASIC_INFO_NOTIFY of the event thread
    };
    const Case v_cases[] = {
        {"wrong credentials", true, {{EFailureAuth, HTTP_FAULT_TEXT}}, false, 1,
         {"GW_STS/Disconnected/" + REASON_401, "UNREGISTER//" + REASON_401}},
        {"camera not registered yet", false, {{EFailure, "busy"}}, false, 1,
         {"GW_STS/Disconnected/" + REASON_500, "UNREGISTER//" + REASON_500}},
        {"no answer twice, then up", true,
         {{EFailureNoRetry, "HTTP module error"}, {EFailureNoRetry, "HTTP module error"}, {ESuccess, ""}}, true, 3, {}},
        {"busy, then up", true, {{EFailure, "<busy/>"}, {ESuccess, ""}}, true, 2, {}},
        {"answered with a failure not to retry", true, {{EFailureNoRetry, HTTP_FAULT_TEXT}}, false, 1,
         {"STOP_GWAPP//"}},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        testsupport::LogCapture v_log(6);
        CamStartFixture v_fix(cr_case.registered, 50);
        v_fix.mv_script.mv_init = cr_case.inits;
        EXPECT_EQ(cr_case.started, RunCamStart(v_fix.Thread()));
        EXPECT_EQ(cr_case.init_calls, v_fix.mv_script.InitCalls());
        std::vector<std::string> v_requests = v_fix.HostRequests(cr_case.requests.size() + 1);
        ASSERT_FALSE(v_requests.empty());
        EXPECT_EQ("BASIC_INFO_NOTIFY//", v_requests.front());
        v_requests.erase(v_requests.begin());
        EXPECT_EQ(cr_case.requests, v_requests);
        EXPECT_EQ(cr_case.started ? 1 : 0, v_fix.mp_driver->mv_logins.load());
        EXPECT_EQ(static_cast<size_t>(cr_case.init_calls - 1), v_log.Count("[MainEventThread::StartCamDriver] Retry Count:"));
        if (cr_case.started) {
            EXPECT_EQ("00-11-AA-BB-CC-DD|10.12.114|AXIS|Q6075-E", v_fix.mp_driver->Identity());
            EXPECT_EQ(&MainEventThread::onEventNotification, v_fix.mp_driver->mv_callback.load());
            EXPECT_EQ(&v_fix.Thread(), v_fix.mp_driver->mp_argument.load());
            EXPECT_STREQ("00-11-AA-BB-CC-DD", v_fix.Thread().GetSettingMng().GetRegistration().mv_camera_mac.GetString());
        }
    }
}

TEST(CamStartTest, MemoryExhaustionWaitsAndCountsLikeAnyFailure)
{
    testsupport::LogCapture v_log(6);
    CamStartFixture v_fix(true, 300);
    v_fix.mv_script.mv_bad_alloc_macs = 2;
    EXPECT_TRUE(RunCamStart(v_fix.Thread()));
    const auto v_calls = v_fix.mv_script.MacCalls();
    ASSERT_EQ(3U, v_calls.size());
    for (size_t v_i = 1; v_i < v_calls.size(); ++v_i) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(v_calls[v_i] - v_calls[v_i - 1]).count(), 290)
            << "attempt " << v_i << " came without the wait";
    }
    EXPECT_EQ(2U, v_log.Count("Bad Alloc!!"));
    EXPECT_TRUE(v_log.Contains("[MainEventThread::StartCamDriver] Retry Count: 2"));
    ErrorInfo v_fault;
    ASSERT_TRUE(FaultReportQueue::PeekOldest(v_fault));
    EXPECT_STREQ("errorMemResource", (*v_fault.mp_items)[FixedString("code")].GetString());
}

TEST(CamStartTest, EveryThirtiethFailureSendsThePlaceholderAndResetsTheSettingWait)
{
    testsupport::LogCapture v_log(6);
    CamStartFixture v_fix(true, 1);
    v_fix.mv_script.mv_init.assign(60, {EFailure, "<busy/>"});
    v_fix.mv_script.mv_init.push_back({ESuccess, ""});
    v_fix.Thread().SetWaitingDeviceSetting(true);
    v_fix.Thread().SetDeviceSettingWaitLimit(3609);
    EXPECT_TRUE(RunCamStart(v_fix.Thread()));
    EXPECT_EQ(61, v_fix.mv_script.InitCalls());
    EXPECT_EQ(2U, v_log.Count("Failed to retry StartCamDriver 30 times."));
    EXPECT_EQ(2U, v_log.Count("[Enter] MainEventThread::SendInvalidCameraInfo()"));
    // Without a service connection the placeholder ends in its own line.
    EXPECT_EQ(2U, v_log.Count("Unexpected Error. (Server Comm Error. (VantrelServerCommDriver does not exist.))"));
    EXPECT_EQ(60U, v_log.Count("[MainEventThread::StartCamDriver] Retry Count:"));
    EXPECT_EQ(2U, v_log.Count("[MainEventThread::StartCamDriver] Retry Count: 0"));
    EXPECT_FALSE(v_fix.Thread().IsWaitingDeviceSetting());
    EXPECT_EQ(50, v_fix.Thread().GetDeviceSettingWaitLimit());
}

// A camera start that retries with the product's 10 s wait ends within a second when the
// process stops: by the application's cancel, or by the stop of the event thread.
TEST(CamStartTest, StopOfTheProcessEndsARetryingStart)
{
    for (const bool v_destroy : {false, true}) {
        SCOPED_TRACE(v_destroy ? "event thread stopped" : "camera start cancelled");
        testsupport::LogCapture v_log(6);
        CamStartFixture v_fix(true, 10000);
        v_fix.mv_script.mv_init = {{EFailure, "<busy/>"}};
        auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>(
            [](MainEventThread& r_mother) { r_mother.StartCamDriver(); });
        v_fix.Thread().EnqueueRequest(p_event);
        ASSERT_TRUE(maineventtest::WaitUntil([&] { return v_log.Contains("An error occurred in starting Camera Driver."); }));
        const auto v_begin = std::chrono::steady_clock::now();
        if (v_destroy) {
            v_fix.mv_events.mp_thread.reset();
        } else {
            v_fix.Thread().CancelCamStart();
            EXPECT_TRUE(p_event->WaitProcDoneFor(5000));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - v_begin, std::chrono::milliseconds(1000));
        EXPECT_TRUE(v_log.Contains("The process is stopping; the camera start ends."));
        EXPECT_EQ(1, v_fix.mv_script.InitCalls());
    }
}

namespace {

// The camera start with the library's ONVIF handler and the real camera driver against
// the fake camera (user "admin"; the settings' password unless cr_camera_args name
// another), for a registered camera.
class RealCamStartFixture
{
public:
    explicit RealCamStartFixture(const std::vector<std::string>& cr_camera_args) : mv_camera(CameraArgs(cr_camera_args))
    {
        settingtest::ScopedSettingsEnv::Set("VANTREL_CAMERA_PORTNUM", std::to_string(mv_camera.Port()).c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(mv_alarm_port).c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_GWBOX_IPADDRESS", "127.0.0.1");
        SeedRegistration();
        SetDriverFactories(DefaultDriverFactories());
        DriverStartConfig v_config;
        v_config.cam_retry_wait_ms = 50;
        SetDriverStartConfig(v_config);
        EXPECT_TRUE(mv_camera.IsRunning());
        EXPECT_TRUE(mv_events.StartHost());
        mv_events.Start();
    }
    ~RealCamStartFixture() { mv_events.mp_thread.reset(); } // the driver and the handler go with it

    MainEventThread& Thread() { return *mv_events.mp_thread; }

    maineventtest::EventThreadFixture mv_events; // first: the environment outlives the rest
    const uint16_t mv_alarm_port = camdrivertest::FreePort();
    onviftest::FakeCamera mv_camera;
    ScopedDriverSetup mv_setup;

private:
    static std::vector<std::string> CameraArgs(const std::vector<std::string>& cr_extra)
    {
        std::vector<std::string> v_args{"--user", "admin", "--password", settingtest::CAMERA_PASSWORD};
        v_args.insert(v_args.end(), cr_extra.begin(), cr_extra.end());
        return v_args;
    }
};

} // namespace

// Real cameras answer GetCapabilities without authentication, so refused credentials show
// in a later step of the ONVIF set-up: the start still ends with the credentials' reason
// and UNREGISTER, without retrying. A request the camera refuses for its content
// (ter:InvalidArgVal, HTTP 400 as for every Sender fault) is retried.
TEST(CamStartRealCameraTest, RefusedCredentialsAndRefusedRequests)
{
    struct Case {
        const char* why;
        std::vector<std::string> camera_args;
        const char* rule; // for the camera's /_control, or empty
        bool started;
        std::vector<std::string> requests; // after the BASIC_INFO_NOTIFY of the event thread
        std::vector<std::string> first_requests; // the camera's journal starts so
        size_t retries;
    };
    const Case v_cases[] = {
        {"wrong password, camera answers discovery to anyone",
         {"--pre-auth", "--password", "not-the-settings-password"},
         "",
         false,
         {"GW_STS/Disconnected/" + REASON_401, "UNREGISTER//" + REASON_401},
         {"GetCapabilities", "GetProfiles"},
         0},
        {"user without the right to make profiles",
         {"--pre-auth"},
         R"({"action": "CreateProfile", "fault": "ter:NotAuthorized"})",
         false,
         {"GW_STS/Disconnected/" + REASON_401, "UNREGISTER//" + REASON_401},
         {"GetCapabilities", "GetProfiles"},
         0},
        {"invalid argument once", {"--pre-auth"}, R"({"action": "GetCapabilities", "fault": "ter:InvalidArgVal", "times": 1})",
         true, {}, {"GetCapabilities", "GetCapabilities"}, 1},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        testsupport::LogCapture v_log(6);
        RealCamStartFixture v_fix(cr_case.camera_args);
        if (*cr_case.rule != '\0') {
            v_fix.mv_camera.Control(cr_case.rule);
        }
        EXPECT_EQ(cr_case.started, RunCamStart(v_fix.Thread()));
        std::vector<std::string> v_requests = HostRequestsOf(v_fix.mv_events, cr_case.requests.size() + 1);
        ASSERT_FALSE(v_requests.empty());
        EXPECT_EQ("BASIC_INFO_NOTIFY//", v_requests.front());
        v_requests.erase(v_requests.begin());
        EXPECT_EQ(cr_case.requests, v_requests);
        EXPECT_EQ(cr_case.retries, v_log.Count("[MainEventThread::StartCamDriver] Retry Count:"));
        const std::vector<std::string> v_journal = v_fix.mv_camera.Journal();
        ASSERT_GE(v_journal.size(), cr_case.first_requests.size());
        EXPECT_EQ(cr_case.first_requests,
                  std::vector<std::string>(v_journal.begin(), v_journal.begin() + cr_case.first_requests.size()));
        if (!cr_case.started) {
            EXPECT_EQ(1, std::count(v_journal.begin(), v_journal.end(), "GetCapabilities")) << "not retried";
            EXPECT_EQ(1U, v_log.Count("ONVIF initialization has failed. ([ONVIF Check Failed] InitOnvif() has failed. "
                                      "The camera answered with the fault env:Sender ter:NotAuthorized"))
                << v_log.All();
        }
    }
}

// A camera whose media profile slots are all taken: the start goes on retrying, and its
// level-2 line names the camera's fault.
TEST(CamStartRealCameraTest, FullProfileSlotsAreNamedInTheLineOfTheFailedStart)
{
    testsupport::LogCapture v_log(6);
    RealCamStartFixture v_fix({"--pre-auth"});
    v_fix.mv_camera.Patch(R"({"max_profiles": 3})");
    auto p_event = std::make_shared<maineventtest::BlockingFuncEvent>([](MainEventThread& r_mother) { r_mother.StartCamDriver(); });
    v_fix.Thread().EnqueueRequest(p_event);
    ASSERT_TRUE(maineventtest::WaitUntil([&] { return v_log.Contains("[MainEventThread::StartCamDriver] Retry Count: 2"); }))
        << v_log.All();
    v_fix.Thread().CancelCamStart();
    EXPECT_TRUE(p_event->WaitProcDoneFor(5000));
    const std::vector<std::string> v_lines = v_log.Matching(
        "An error occurred in starting Camera Driver. ([ONVIF Check Failed] InitOnvif() has failed. The camera answered "
        "with the fault env:Receiver ter:Action/ter:MaxNVTProfiles \"The maximum number of supported profiles is reached\".)");
    ASSERT_GE(v_lines.size(), 2U) << v_log.All();
    EXPECT_NE(std::string::npos, v_lines.front().find("[ERROR]")) << v_lines.front();
    EXPECT_EQ(std::vector<std::string>{"BASIC_INFO_NOTIFY//"}, HostRequestsOf(v_fix.mv_events, 1)) << "retried, not given up";
    v_fix.mv_camera.ExpectNoInvalidRequests();
}
