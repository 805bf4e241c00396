// test_process.cpp
// The client run as a process with a clean environment against loopback peers: the
// registration API, the control channel service (it answers "reportDevice"), the ONVIF
// camera and the host's status-file watcher. The lines the client logs are read as real
// syslog datagrams from /dev/log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <pthread.h>

#include <boost/asio/io_context.hpp>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_SettingMngCipher.h"
#include "DURedEzo_TelkAppMain.h"
#include "DURedEzo_TelkAppSignal.h"
#include "DURedEzo_ServerCommResolver.h"
#include "DURedEzo_SignalStack.h"
#include "DURedEzo_Telk_CamDriverListener.h"
#include "DURedEzo_Thread.h"
#include "support/CiSkip.h"
#include "support/ClientLab.h"
#include "support/FileText.h"
#include "support/SyslogSocket.h"
#include "support/Wait.h"
#include "support/OnvifTestSupport.h"
#include "support/CamDriverSupport.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::ChildProcess;
using testsupport::ClientBinary;
using testsupport::ClientLab;
using testsupport::ReadWholeFile;
using testsupport::SelfExecutable;
using testsupport::SyslogSocket;
namespace fs = std::filesystem;

namespace {

// The camera's login of ClientEnvironment.
const std::vector<std::string> CAMERA_LOGIN{"--user", "root", "--password", "camera-secret-pw"};
// Written by the child of the SIGSEGV-under-load test right before it signals its threads.
const char* const SEGV_LOAD_MARK = "signalling the threads";
// Longest wait for a line that the client has sent already (seen by what it did next, a
// frame at the service): the test's syslog reader may lag behind on a busy machine.
const int SENT_LINE_WAIT_MS = 10000;

// Index of the first event of the service that is a frame whose bytes contain the text,
// or -1.
int FrameIndex(const std::vector<std::string>& cr_events, const std::string& cr_text)
{
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    for (unsigned char v_char : cr_text) {
        v_hex.push_back(sv_digits[v_char >> 4]);
        v_hex.push_back(sv_digits[v_char & 15]);
    }
    for (size_t v_i = 0; v_i < cr_events.size(); ++v_i) {
        if (cr_events[v_i].find("\"ev\":\"frame\"") != std::string::npos && cr_events[v_i].find(v_hex) != std::string::npos) {
            return static_cast<int>(v_i);
        }
    }
    return -1;
}

// The report bodies (after the 24-byte header) of the frames the service received.
std::vector<std::string> ReportBodies(const testsupport::FakeServiceClient& cr_service)
{
    std::vector<std::string> v_bodies;
    for (const std::string& cr_line : cr_service.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
        const std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
        if (v_bytes.size() > 24 && v_bytes[2] == 0x02 && v_bytes[3] == 0x01) {
            v_bodies.emplace_back(v_bytes.begin() + 24, v_bytes.end());
        }
    }
    return v_bodies;
}

// Recurses until the calling thread's stack is gone. The frame stays in use after the
// call, so the compiler cannot turn the recursion into a loop.
volatile int sv_overflow_stop = 0; // never set: keeps the recursion finite to the compiler
int Overflow(int v_depth)
{
    volatile char v_frame[1024];
    v_frame[0] = static_cast<char>(v_depth);
    if (sv_overflow_stop != 0 && v_depth >= sv_overflow_stop) {
        return 0;
    }
    return Overflow(v_depth + 1) + v_frame[0];
}

class OverflowingWorker : public ResidentThreadBase<int>
{
protected:
    void threadProc() override { Overflow(0); }
};

// The abandon-thread child: the listener's callback blocks until released; once armed, a
// trace line of the listener's stop on any thread but the main one overflows that thread.
std::atomic<bool> sv_callback_entered{false};
std::atomic<bool> sv_callback_released{false};
std::atomic<bool> sv_overflow_armed{false};
std::thread::id sv_main_thread; // set before any other thread runs

void BlockingCallback(void*)
{
    sv_callback_entered = true;
    testsupport::WaitUntil([] { return sv_callback_released.load(); }, 20000);
}

void OverflowOnAStopLine(int, const char* cp_line, void*)
{
    if (sv_overflow_armed && std::this_thread::get_id() != sv_main_thread &&
        std::strstr(cp_line, "CgiThread::stopHttpProc()") != nullptr) {
        Overflow(0);
    }
}

// A listener whose stop outlasts its bound (the callback still runs) is freed by its
// abandon thread, which logs the listener's stop trace there: the overflow happens on it.
void RunAbandonThreadOverflow()
{
    sv_main_thread = std::this_thread::get_id();
    LogThreshold.store(6);
    SetLogSinkForTest(&OverflowOnAStopLine, nullptr);
    CamListenerConfig v_config;
    v_config.stop_wait_ms = 100;
    auto p_listener = std::make_shared<TelkCamDriver::CgiThread>(v_config);
    const uint16_t v_port = camdrivertest::FreePort();
    p_listener->SetPortNumber(v_port);
    p_listener->SetCallback(&BlockingCallback, nullptr);
    p_listener->Start();
    const std::string v_request = camdrivertest::NotifyRequest(std::string(300, 'a'));
    const int v_fd = camdrivertest::WaitListening(v_port) ? camdrivertest::ConnectLoopback(v_port) : -1;
    if (v_fd < 0 || ::send(v_fd, v_request.data(), v_request.size(), MSG_NOSIGNAL) < 0 ||
        !testsupport::WaitUntil([] { return sv_callback_entered.load(); }, 10000) || p_listener->StopHandler()) {
        ::_exit(3); // the listener's stop did not outlast its bound: nothing to abandon
    }
    sv_overflow_armed = true;
    AbandonCamListener(std::move(p_listener));
    sv_callback_released = true;
}

// The child modes that overflow a stack, by the kind of thread.
void RunOverflowChild(const std::string& cr_mode)
{
    InstallFatalSignalHandler();
    OverflowingWorker* p_worker = new OverflowingWorker(); // never destroyed: the process ends in the handler
    boost::asio::io_context v_ioc;
    if (cr_mode == "overflow_worker") {
        p_worker->StartThread(true);
    } else if (cr_mode == "overflow_resolver") {
        // The control channel's name lookup, with a lookup that overflows its thread.
        auto* p_resolver = new ThreadResolver(v_ioc, [](const std::string&, const std::string&, boost::system::error_code&) {
            Overflow(0);
            return ThreadResolver::Results();
        });
        p_resolver->Resolve("service.invalid", "443", [](boost::system::error_code, ThreadResolver::Results) {});
    } else if (cr_mode == "overflow_abandon") {
        RunAbandonThreadOverflow();
    } else {
        StartPlainThread([] { Overflow(0); }).detach();
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    ::_exit(0);
}

// The lab of one client run with the ONVIF camera (the client's login) on its port, and
// the service answering "reportDevice".
class CameraLab : public ClientLab
{
public:
    // The peers; the camera unless v_with_camera is false, when the camera's port is one
    // that nothing listens on.
    bool Setup(bool v_with_service = true, bool v_with_camera = true)
    {
        if (!ClientLab::Setup(v_with_service, {"--reply-device"})) {
            return false;
        }
        if (!v_with_camera) {
            mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(camdrivertest::FreePort());
            return true;
        }
        mp_camera = std::make_unique<onviftest::FakeCamera>(CAMERA_LOGIN);
        mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(mp_camera->Port());
        return mp_camera->IsRunning();
    }
    // Starts the camera on the port the client was given.
    bool StartCameraOnItsPort()
    {
        std::vector<std::string> v_args = CAMERA_LOGIN;
        v_args.insert(v_args.end(), {"--port", mv_env["VANTREL_CAMERA_PORTNUM"]});
        mp_camera = std::make_unique<onviftest::FakeCamera>(v_args);
        return mp_camera->IsRunning();
    }

    std::unique_ptr<onviftest::FakeCamera> mp_camera;
};

#define REQUIRE_SYSLOG(socket)                  \
    if (!(socket).Ok()) {                       \
        SKIP_OR_FAIL_IN_CI((socket).Reason());  \
    }

} // namespace

// Runs only as a child of the tests below (test_main started again with a mode).
TEST(ProcessChild, Run)
{
    const char* cp_mode = std::getenv("VANTREL_TEST_CHILD");
    if (cp_mode == nullptr) {
        GTEST_SKIP() << "runs only as a child process of the client-process tests";
    }
    if (std::string(cp_mode) == "short_camera_retry") {
        // The client with the camera start's retry wait shortened to 100 ms.
        DriverStartConfig v_config;
        v_config.cam_retry_wait_ms = 100;
        SetDriverStartConfig(v_config);
        ClientMainOptions v_options;
        v_options.app_path =
            std::make_shared<FilePath>(FixedString((std::string(std::getenv("VANTREL_TEST_APP_DIR")) + "/vantrel_client").c_str()));
        ::_exit(ClientMain(v_options));
    }
    if (std::string(cp_mode).rfind("overflow_", 0) == 0) {
        RunOverflowChild(cp_mode);
    }
    if (std::string(cp_mode) == "segv_load") {
        InstallFatalSignalHandler();
        LogThreshold.store(6);
        std::atomic<bool> v_stop{false};
        std::vector<std::thread> v_threads;
        for (int v_i = 0; v_i < 4; ++v_i) {
            v_threads.emplace_back([&v_stop, v_i] {
                while (!v_stop) {
                    void* p_block = std::malloc(static_cast<size_t>(64 + v_i * 100));
                    WriteLog(LOG_LV_TRACE, __FILE__, "hammer", __LINE__, "busy logger %d %p", v_i, p_block);
                    std::free(p_block);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fprintf(stderr, "%s\n", SEGV_LOAD_MARK); // the parent's clock starts here
        for (int v_i = 0; v_i < 4; ++v_i) {
            pthread_kill(v_threads[static_cast<size_t>(v_i)].native_handle(), SIGSEGV);
        }
        std::this_thread::sleep_for(std::chrono::seconds(20));
        ::_exit(0);
    }
    ::_exit(2);
}

TEST(ClientProcess, MissingMandatoryVariableLeavesTheProcessIdle)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    testsupport::TempDir v_dir;
    ASSERT_TRUE(fs::exists(ClientBinary())) << ClientBinary();
    auto v_env = testsupport::ClientEnvironment(v_dir.Path());
    fs::create_directories(v_dir.Path() + "/host");
    v_env.erase("VANTREL_TENANT_USER_ID");
    v_env["ASAN_OPTIONS"] = "detect_leaks=0";
    ChildProcess v_client;
    ASSERT_TRUE(v_client.Start({ClientBinary()}, v_env, v_dir.File("stderr.txt")));
    ASSERT_TRUE(v_syslog.WaitFor("Some settings are invalid. Please check the Environment Variables of Container.", 20000))
        << v_syslog.All();
    const int v_check = v_syslog.Find("Check Error: 'this->mp_app_stg->mv_tenant_user_id.IsEmpty()' == true");
    EXPECT_GE(v_check, 0);
    EXPECT_LT(v_check, v_syslog.Find("Some settings are invalid."));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(v_client.IsAlive());
    EXPECT_FALSE(fs::exists(v_env["VANTREL_GWSTATUS"]));
    EXPECT_LT(v_syslog.Find("[Enqueue] MainEventThread(AplEvent_Start)"), 0);
}

TEST(ClientProcess, SegvEndsWithStatusOneAndABacktrace)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    testsupport::TempDir v_dir;
    ASSERT_TRUE(fs::exists(ClientBinary()));
    auto v_env = testsupport::ClientEnvironment(v_dir.Path());
    v_env.erase("VANTREL_CAMERA_NAME"); // idle after the settings check
    v_env["ASAN_OPTIONS"] = "detect_leaks=0";
    ChildProcess v_client;
    ASSERT_TRUE(v_client.Start({ClientBinary()}, v_env, v_dir.File("stderr.txt")));
    ASSERT_TRUE(v_syslog.WaitFor("Some settings are invalid.", 20000));
    ::kill(v_client.Pid(), SIGSEGV);
    int v_status = 0;
    ASSERT_TRUE(v_client.WaitEnd(2000, v_status))
        << ReadWholeFile(v_dir.File("stderr.txt")).substr(0, 3000)
        << ReadWholeFile("/proc/" + std::to_string(v_client.Pid()) + "/status");
    ASSERT_TRUE(WIFEXITED(v_status));
    EXPECT_EQ(WEXITSTATUS(v_status), 1);
    const std::string v_stderr = ReadWholeFile(v_dir.File("stderr.txt"));
    EXPECT_NE(v_stderr.find("vantrel_client("), std::string::npos) << v_stderr;
    EXPECT_TRUE(v_syslog.WaitFor("##### signal: 11", 2000)) << v_syslog.All();
    EXPECT_TRUE(v_syslog.WaitFor("=== Backtrace (", 2000));
    EXPECT_TRUE(v_syslog.WaitFor("=========================", 2000));
}

TEST(ClientProcess, SegvWhileOtherThreadsLogAndAllocateExitsQuickly)
{
    testsupport::TempDir v_dir;
    std::map<std::string, std::string> v_env{{"VANTREL_TEST_CHILD", "segv_load"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    ChildProcess v_child;
    const std::string v_self = SelfExecutable();
    ASSERT_FALSE(v_self.empty());
    ASSERT_TRUE(v_child.Start({v_self, "--gtest_filter=ProcessChild.Run"}, v_env, v_dir.File("stderr.txt")));
    // The child starts (slowly on a busy machine), loads its threads for 200 ms, writes
    // the mark and sends the signals: from then on the handler ends it within 2 s.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return ReadWholeFile(v_dir.File("stderr.txt")).find(SEGV_LOAD_MARK) != std::string::npos; }, 30000))
        << "the child did not come to the signal";
    int v_status = 0;
    ASSERT_TRUE(v_child.WaitEnd(2000, v_status)) << "the fault handler hung";
    ASSERT_TRUE(WIFEXITED(v_status));
    EXPECT_EQ(WEXITSTATUS(v_status), 1);
    const std::string v_stderr = ReadWholeFile(v_dir.File("stderr.txt"));
    EXPECT_GT(v_stderr.size(), v_stderr.find(SEGV_LOAD_MARK) + std::strlen(SEGV_LOAD_MARK) + 1) << "the handler's backtrace";
}

TEST(ClientProcess, StackOverflowInAThreadEndsWithStatusOneAndTheSignalLine)
{
    // Without an alternate stack of its own, the overflowing thread cannot run the handler:
    // the kernel ends the process with SIGSEGV, no backtrace, no syslog line. The sanitizer
    // runtime's own per-thread alternate stacks are switched off so that they hide nothing.
    const char* v_modes[] = {"overflow_worker", "overflow_plain", "overflow_resolver", "overflow_abandon"};
    const std::string v_self = SelfExecutable();
    ASSERT_FALSE(v_self.empty());
    for (const char* cp_mode : v_modes) {
        SCOPED_TRACE(cp_mode);
        SyslogSocket v_syslog;
        REQUIRE_SYSLOG(v_syslog);
        testsupport::TempDir v_dir;
        std::map<std::string, std::string> v_env{{"VANTREL_TEST_CHILD", cp_mode},
                                                 {"ASAN_OPTIONS", "detect_leaks=0:use_sigaltstack=0"}};
        ChildProcess v_child;
        ASSERT_TRUE(v_child.Start({v_self, "--gtest_filter=ProcessChild.Run"}, v_env, v_dir.File("stderr.txt")));
        int v_status = 0;
        ASSERT_TRUE(v_child.WaitEnd(15000, v_status)) << "the overflow did not end the process";
        EXPECT_TRUE(WIFEXITED(v_status)) << "ended by signal " << (WIFSIGNALED(v_status) ? WTERMSIG(v_status) : 0);
        EXPECT_EQ(1, WIFEXITED(v_status) ? WEXITSTATUS(v_status) : -1);
        EXPECT_TRUE(v_syslog.WaitFor("##### signal: 11", 2000)) << v_syslog.All();
        EXPECT_TRUE(v_syslog.WaitFor("=== Backtrace (", 2000));
    }
}

// A first start of the whole client with the camera: the camera start, the registration
// with the camera's MAC address, the registration file, the WebSocket connection with the
// new key, "reportDevice" and, after the service's reply, "requestSetting", in this order.
TEST(ClientProcess, FirstStartRegistersAndConnectsWithTheNewKey)
{
    // Secrets are checked at the trace level and at 8888, where every line is written.
    for (const char* cp_level : {"6", "8888"}) {
        SCOPED_TRACE(std::string("LOG_LEVEL ") + cp_level);
        SyslogSocket v_syslog;
        REQUIRE_SYSLOG(v_syslog);
        CameraLab v_lab;
        ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
        // Data of an earlier tenant: removed before the registration.
        fs::create_directories(v_lab.mv_dir.Path() + "/storage/vantrel/Movie");
        fs::create_directories(v_lab.mv_dir.Path() + "/ram/vantrel/Snap");
        testsupport::WriteWholeFile(v_lab.mv_dir.Path() + "/storage/vantrel/Movie/old.ts", "x");

        auto v_env = v_lab.ChildEnv();
        v_env["LOG_LEVEL"] = cp_level;
        ChildProcess v_client;
        ASSERT_TRUE(v_client.Start({v_lab.mv_dir.Path() + "/bin/vantrel_client"}, v_env, v_lab.mv_dir.File("stderr.txt")));

        ASSERT_TRUE(v_lab.mv_service.WaitFor({"\"ev\":\"upgrade\"", "Bearer wskey-0123456789"}, 1, 30000))
            << v_syslog.All();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return FrameIndex(v_lab.mv_service.Events(), "\"method\":\"requestSetting\"") >= 0; },
                                           30000))
            << v_syslog.All();
        const std::vector<std::string> v_events = v_lab.mv_service.Events();
        int v_upgrade = -1;
        for (size_t v_i = 0; v_i < v_events.size() && v_upgrade < 0; ++v_i) {
            v_upgrade = v_events[v_i].find("\"ev\":\"upgrade\"") != std::string::npos ? static_cast<int>(v_i) : -1;
        }
        const int v_report = FrameIndex(v_events, "\"method\":\"reportDevice\"");
        EXPECT_LT(v_upgrade, v_report);
        EXPECT_LT(v_report, FrameIndex(v_events, "\"method\":\"requestSetting\""));
        const std::vector<std::string> v_reports = ReportBodies(v_lab.mv_service);
        ASSERT_FALSE(v_reports.empty());
        EXPECT_NE(std::string::npos, v_reports[0].find("\"mac_address\":\"AC-CC-8E-00-00-01\",\"firmware_version\":"
                                                      "\"10.12.114\",\"device_company\":\"AXIS\""))
            << v_reports[0];
        const int v_saved = v_syslog.WaitFind("[Exit ] SettingMng::SaveRegInfo()= true", SENT_LINE_WAIT_MS);
        EXPECT_GE(v_saved, 0);
        const int v_posted = v_syslog.WaitFind("[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)", SENT_LINE_WAIT_MS);
        EXPECT_LT(v_posted, v_saved);
        EXPECT_LT(v_saved, v_syslog.WaitFind("[Enqueue] MainEventThread(AplEvent_ReqSendCamInfo)", SENT_LINE_WAIT_MS));
        const std::vector<std::string> v_requests = v_lab.mv_registration.Requests();
        ASSERT_EQ(v_requests.size(), 1U);
        EXPECT_NE(v_requests[0].find("/api/v1/camera/codecheck"), std::string::npos);
        EXPECT_EQ(testsupport::RequestBody(v_requests[0]),
                  "{\"tenant_id\":\"tenant-1\",\"user_id\":\"user-1\",\"user_password\":\"tenant-secret-pw\","
                  "\"registration_code\":\"REGCODE-SECRET-1\",\"mac_address\":\"AC-CC-8E-00-00-01\","
                  "\"camera_type\":\"axisCamera\"}");
        EXPECT_FALSE(fs::exists(v_lab.mv_dir.Path() + "/storage/vantrel"));
        EXPECT_FALSE(fs::exists(v_lab.mv_dir.Path() + "/ram/vantrel"));
        const int v_delete = v_syslog.WaitFind("Delete the data tree", SENT_LINE_WAIT_MS);
        EXPECT_GE(v_delete, 0);
        EXPECT_LT(v_delete, v_posted);

        // The registration file decrypts to the received identity.
        std::vector<uint8_t> v_data;
        const std::string v_file = ReadWholeFile(v_lab.mv_dir.Path() + "/settings/reginfo.dat");
        v_data.assign(v_file.begin(), v_file.end());
        FixedString v_plain;
        ASSERT_TRUE(Decrypt(v_plain, v_data));
        const std::string v_text(v_plain.GetString(), v_plain.GetLength());
        EXPECT_NE(v_text.find("cid:cam-0001\n"), std::string::npos);
        EXPECT_NE(v_text.find("rfk:rfk-0123456789\n"), std::string::npos);

        // The host saw the start-up notices in order.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return v_lab.HostRequests().size() >= 5; }, 5000));
        const std::vector<std::string> v_host = v_lab.HostRequests();
        const std::vector<std::string> v_expected{"BASIC_INFO_NOTIFY", "GW_STS/Connecting", "GW_STS/Connecting",
                                                  "BASIC_INFO_NOTIFY", "GW_STS/Connected"};
        for (size_t v_i = 0; v_i < v_expected.size(); ++v_i) {
            EXPECT_EQ(v_host[v_i].substr(0, v_expected[v_i].size()), v_expected[v_i]) << v_i;
        }
        // No secret in clear in any line; at 8888 the registration line of that level is there.
        EXPECT_EQ(std::string(cp_level) == "8888",
                  v_syslog.Find("AplEvent_ReqSendCamReg(tenant-1, user-1, ***, ***)") >= 0);
        const std::string v_all = v_syslog.All();
        for (const char* cp_secret :
             {"tenant-secret-pw", "REGCODE-SECRET-1", "rfk-0123456789", "wskey-0123456789", "camera-secret-pw"}) {
            EXPECT_EQ(v_all.find(cp_secret), std::string::npos) << cp_secret;
        }
        v_lab.mp_camera->ExpectNoInvalidRequests();
    }
}

// A settings key that cannot decrypt the stored registration never costs the recorded
// data: a malformed key is refused by the settings check (the process stays idle), and a
// well-formed other key leads to a new registration that keeps both data trees.
TEST(ClientProcess, SettingsKeyErrorsKeepTheDataTrees)
{
    struct Case {
        const char* why;
        const char* key;
        bool valid; // the settings check passes
    };
    const Case v_cases[] = {
        {"malformed key", "not-a-hex-key", false},
        {"well-formed key of another installation", "00112233445566778899aabbccddeeff", true},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        SyslogSocket v_syslog;
        REQUIRE_SYSLOG(v_syslog);
        CameraLab v_lab;
        ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
        v_lab.SeedRegistration(); // written with the built-in key
        const std::string v_movie = v_lab.mv_dir.Path() + "/storage/vantrel/Movie/kept.ts";
        const std::string v_snap = v_lab.mv_dir.Path() + "/ram/vantrel/Snap";
        fs::create_directories(v_lab.mv_dir.Path() + "/storage/vantrel/Movie");
        fs::create_directories(v_snap);
        testsupport::WriteWholeFile(v_movie, "x");

        auto v_env = v_lab.ChildEnv();
        v_env["VANTREL_SETTINGS_KEY"] = cr_case.key;
        ChildProcess v_client; // the camera starts: the registration would run
        ASSERT_TRUE(v_client.Start({v_lab.mv_dir.Path() + "/bin/vantrel_client"}, v_env, v_lab.mv_dir.File("stderr.txt")));

        if (cr_case.valid) {
            const bool v_posted = v_syslog.WaitFor("[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)", 30000);
            EXPECT_TRUE(v_posted) << v_syslog.All();
            EXPECT_GE(v_syslog.Find("Cannot decrypt data in this file."), 0);
        } else {
            const bool v_refused =
                v_syslog.WaitFor("Some settings are invalid. Please check the Environment Variables of Container.", 20000);
            EXPECT_TRUE(v_refused) << v_syslog.All();
            const int v_check = v_syslog.Find("Check Error: '!IsSettingsKeyValid()' == true");
            EXPECT_GE(v_check, 0) << v_syslog.All();
            EXPECT_LT(v_check, v_syslog.Find("Some settings are invalid."));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_TRUE(v_client.IsAlive());
            EXPECT_LT(v_syslog.Find("[Enqueue] MainEventThread(AplEvent_Start)"), 0);
        }
        EXPECT_TRUE(fs::exists(v_movie));
        EXPECT_TRUE(fs::exists(v_snap));
        EXPECT_LT(v_syslog.Find("Delete the data tree"), 0);
        EXPECT_EQ(std::string::npos, v_syslog.All().find(cr_case.key)) << "the key never reaches the log";
    }
}

TEST(ClientProcess, RegisteredStartRetriesRefreshFailuresAndConnects)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    CameraLab v_lab;
    ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
    v_lab.SeedRegistration();
    EXPECT_EQ(v_lab.mv_registration.Command("script refresh_key 503,garbage"), "OK");
    auto v_env = v_lab.ChildEnv();
    v_env["LOG_LEVEL"] = "8888"; // every line is written: the refresh key and the WebSocket key never are
    ChildProcess v_client;
    ASSERT_TRUE(v_client.Start({v_lab.mv_dir.Path() + "/bin/vantrel_client"}, v_env, v_lab.mv_dir.File("stderr.txt")));
    ASSERT_TRUE(v_lab.mv_service.WaitFor({"\"ev\":\"upgrade\"", "Bearer wskey-0123456789"}, 1, 45000))
        << v_syslog.All();
    const std::vector<std::string> v_requests = v_lab.mv_registration.Requests();
    ASSERT_EQ(v_requests.size(), 3U);
    EXPECT_GE(testsupport::RequestTime(v_requests[1]) - testsupport::RequestTime(v_requests[0]), 9.9);
    EXPECT_GE(testsupport::RequestTime(v_requests[2]) - testsupport::RequestTime(v_requests[1]), 9.9);
    EXPECT_EQ(testsupport::RequestBody(v_requests[0]),
              "{\"tenant_id\":\"tenant-1\",\"camera_id\":\"cam-0001\",\"mac_address\":\"00:11:22:33:44:55\","
              "\"refresh_key\":\"rfk-0123456789\",\"server_id\":\"srv-01\"}");
    EXPECT_TRUE(v_syslog.WaitFor("Failed to register the camera to Server. Will re-try after 10 seconds.", SENT_LINE_WAIT_MS));
    // The unusable reply told the host the connection is down.
    bool v_told = false;
    for (const std::string& cr_entry : v_lab.HostRequests()) {
        v_told = v_told || cr_entry.find("GW_STS/Disconnected/500") == 0;
    }
    EXPECT_TRUE(v_told);
    EXPECT_TRUE(v_syslog.WaitFor("AplEvent_ReqSendCamRegRefresh(tenant-1, cam-0001, rfk-***, srv-01)", SENT_LINE_WAIT_MS))
        << "the refresh line of level 8888 is there, with the key masked";
    const std::string v_all = v_syslog.All();
    for (const char* cp_secret : {"tenant-secret-pw", "REGCODE-SECRET-1", "rfk-0123456789", "wskey-0123456789"}) {
        EXPECT_EQ(v_all.find(cp_secret), std::string::npos) << cp_secret;
    }
}

TEST(ClientProcess, RegisteredStartRefusedWith400StopsTheStartUp)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    CameraLab v_lab;
    ASSERT_TRUE(v_lab.Setup(false)) << v_lab.Error();
    v_lab.SeedRegistration();
    EXPECT_EQ(v_lab.mv_registration.Command("script refresh_key 400"), "OK");
    ChildProcess v_client;
    ASSERT_TRUE(v_lab.StartClient(v_client));
    ASSERT_TRUE(v_syslog.WaitFor(
        "Failed to register the camera. Please check the network connection and the camera settings.", 30000))
        << v_syslog.All();
    EXPECT_GE(v_syslog.Find("Failed to register the camera to Server because Request is wrong params."), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(v_syslog.Find("[Enqueue] MainEventThread(AplEvent_Start)"), 0);
    EXPECT_EQ(v_lab.mv_registration.Requests().size(), 1U);
    EXPECT_TRUE(v_client.IsAlive());
    // The host hears of it on its own connection, which may come a moment after the line.
    const bool v_unregister = testsupport::WaitUntil(
        [&] {
            for (const std::string& cr_entry : v_lab.HostRequests()) {
                if (cr_entry.find("UNREGISTER") == 0) {
                    return true;
                }
            }
            return false;
        },
        10000, 100);
    EXPECT_TRUE(v_unregister);
}

// A camera that refuses for good is not asked again: credentials refused (401) end in
// the "401:" text with Disconnected and UNREGISTER; a failure the camera answered that
// must not be retried (404) ends in STOP_GWAPP. Either way no further request reaches
// the camera: the client runs with the camera start's retry wait shortened to 100 ms,
// and ten waits' worth is watched.
TEST(ClientProcess, CameraRefusalEndsTheCameraStart)
{
    struct Case {
        const char* why;
        int status;
        std::vector<std::string> requests; // in this order, after the start's "Connecting"
    };
    const Case v_cases[] = {
        {"credentials refused", 401, {"GW_STS/Disconnected/401", "UNREGISTER/401"}},
        {"answered failure not to retry", 404, {"STOP_GWAPP"}},
    };
    const int v_quiet_ms = 10 * 100;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        SyslogSocket v_syslog;
        REQUIRE_SYSLOG(v_syslog);
        CameraLab v_lab;
        ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
        v_lab.SeedRegistration();
        v_lab.mp_camera->Control("{\"action\":\"GetCapabilities\",\"status\":" + std::to_string(cr_case.status) +
                                 ",\"body\":\"refused\"}");
        auto v_env = v_lab.ChildEnv();
        v_env["VANTREL_TEST_CHILD"] = "short_camera_retry";
        v_env["VANTREL_TEST_APP_DIR"] = v_lab.mv_dir.Path() + "/bin";
        ChildProcess v_client;
        ASSERT_TRUE(
            v_client.Start({SelfExecutable(), "--gtest_filter=ProcessChild.Run"}, v_env, v_lab.mv_dir.File("stderr.txt")));
        ASSERT_TRUE(v_syslog.WaitFor("[Exit ] MainEventThread::StartCamDriver(False)", 30000)) << v_syslog.All();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const std::vector<std::string> v_host = v_lab.HostRequests();
                return !v_host.empty() && v_host.back().rfind(cr_case.requests.back(), 0) == 0;
            },
            5000));
        // After the start event's "Connecting" (the last one), only the requests of the case.
        const std::vector<std::string> v_host = v_lab.HostRequests();
        size_t v_at = v_host.size();
        while (v_at > 0 && v_host[v_at - 1].rfind("GW_STS/Connecting", 0) != 0) {
            --v_at;
        }
        ASSERT_GT(v_at, 0U) << ::testing::PrintToString(v_host);
        v_at -= 1;
        ASSERT_EQ(v_host.size(), v_at + 1 + cr_case.requests.size()) << ::testing::PrintToString(v_host);
        for (size_t v_i = 0; v_i < cr_case.requests.size(); ++v_i) {
            EXPECT_EQ(cr_case.requests[v_i], v_host[v_at + 1 + v_i]);
        }
        const size_t v_asked = v_lab.mp_camera->Journal().size();
        EXPECT_EQ(std::vector<std::string>{"GetCapabilities"}, v_lab.mp_camera->Journal());
        std::this_thread::sleep_for(std::chrono::milliseconds(v_quiet_ms));
        EXPECT_EQ(v_asked, v_lab.mp_camera->Journal().size());
        EXPECT_TRUE(v_client.IsAlive());
        EXPECT_LT(v_syslog.Find("[MainEventThread::StartCamDriver] Retry Count:"), 0);
    }
}

// A registered camera whose port is closed: the camera start tries again after every
// wait (shortened to 100 ms here), sends the placeholder "reportDevice" after the 30th
// failure, and completes without a restart of the process once the camera answers.
TEST(ClientProcess, UnreachableCameraIsRetriedUntilItAnswers)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    CameraLab v_lab;
    ASSERT_TRUE(v_lab.Setup(true, false)) << v_lab.Error();
    v_lab.SeedRegistration();
    auto v_env = v_lab.ChildEnv();
    v_env["VANTREL_TEST_CHILD"] = "short_camera_retry";
    v_env["VANTREL_TEST_APP_DIR"] = v_lab.mv_dir.Path() + "/bin";
    ChildProcess v_client;
    ASSERT_TRUE(v_client.Start({SelfExecutable(), "--gtest_filter=ProcessChild.Run"}, v_env, v_lab.mv_dir.File("stderr.txt")));

    const auto f_bodies_with = [&](const std::string& cr_text) {
        std::vector<std::string> v_out;
        for (const std::string& cr_body : ReportBodies(v_lab.mv_service)) {
            if (cr_body.find(cr_text) != std::string::npos) {
                v_out.push_back(cr_body);
            }
        }
        return v_out;
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !f_bodies_with("\"device_company\":\"Dummy\"").empty(); }, 60000))
        << v_syslog.All().substr(0, 20000);
    EXPECT_EQ("{\"method\":\"reportDevice\",\"camera_info\":{\"application_version\":\"2.1.0-ze12\",\"protocol\":\"HTTP\","
              "\"local_ip_address\":\"127.0.0.1\",\"port_number\":80,\"mac_address\":\"00:11:22:33:44:55\","
              "\"firmware_version\":\"0.00\",\"device_company\":\"Dummy\",\"device_number\":\"WV-S0000\","
              "\"ptz_control\":false,\"home_control\":false,\"audio_available\":false,\"log_level\":\"INFO\"},"
              "\"onvif_video_token_list\":[]}",
              f_bodies_with("\"device_company\":\"Dummy\"").front());
    const int v_thirty = v_syslog.WaitFind("Failed to retry StartCamDriver 30 times.", SENT_LINE_WAIT_MS);
    ASSERT_GE(v_thirty, 0);
    const int v_last_retry = v_syslog.WaitFind("[MainEventThread::StartCamDriver] Retry Count: 29", SENT_LINE_WAIT_MS);
    EXPECT_GE(v_last_retry, 0);
    EXPECT_LT(v_last_retry, v_thirty);
    EXPECT_TRUE(v_syslog.WaitFor("The camera gave no answer; it is tried again.", SENT_LINE_WAIT_MS));

    ASSERT_TRUE(v_lab.StartCameraOnItsPort());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !f_bodies_with("\"method\":\"requestSetting\"").empty(); }, 30000))
        << v_syslog.All().substr(0, 20000);
    EXPECT_EQ(1U, f_bodies_with("\"device_company\":\"AXIS\"").size());
    EXPECT_TRUE(v_client.IsAlive());
    EXPECT_EQ(1U, [&] {
        size_t v_count = 0;
        for (const std::string& cr_line : v_syslog.Lines()) {
            v_count += cr_line.find("[Enqueue] MainEventThread(AplEvent_Start)") != std::string::npos ? 1 : 0;
        }
        return v_count;
    }()) << "started once, in one process";
    for (const std::string& cr_entry : v_lab.HostRequests()) {
        EXPECT_EQ(std::string::npos, cr_entry.find("UNREGISTER")) << cr_entry;
        EXPECT_EQ(std::string::npos, cr_entry.find("STOP_GWAPP")) << cr_entry;
    }
    v_lab.mp_camera->ExpectNoInvalidRequests();
}
