// test_process.cpp
// The client run as a process with a clean environment against loopback peers: the
// registration API, the control channel service and the host's status-file watcher. The
// lines the client logs are read as real syslog datagrams from /dev/log.
#include <gtest/gtest.h>

#include <filesystem>
#include <pthread.h>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_SettingMngCipher.h"
#include "DURedEzo_TelkAppMain.h"
#include "DURedEzo_TelkAppSignal.h"
#include "DURedEzo_SignalStack.h"
#include "DURedEzo_Thread.h"
#include "support/ClientLab.h"
#include "support/FileText.h"
#include "support/SyslogSocket.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::ChildProcess;
using testsupport::ClientBinary;
using testsupport::ClientLab;
using testsupport::ReadWholeFile;
using testsupport::SelfExecutable;
using testsupport::SyslogSocket;
namespace fs = std::filesystem;

namespace {

// The camera side of a test child: it "starts" at once, so the sequence goes on to the
// registration (this program has no camera side yet).
class CameraUpProcedures : public StartProcedures
{
protected:
    bool StartCamDriver(MainEventThread& /*r_mother*/) override { return true; }
};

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

// The child modes that overflow a stack, by the kind of thread.
void RunOverflowChild(const std::string& cr_mode)
{
    InstallFatalSignalHandler();
    OverflowingWorker* p_worker = new OverflowingWorker(); // never destroyed: the process ends in the handler
    if (cr_mode == "overflow_worker") {
        p_worker->StartThread(true);
    } else {
        StartPlainThread([] { Overflow(0); }).detach();
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    ::_exit(0);
}

#define REQUIRE_SYSLOG(socket)              \
    if (!(socket).Ok()) {                   \
        GTEST_SKIP() << (socket).Reason();  \
    }

} // namespace

// Runs only as a child of the tests below (test_main started again with a mode).
TEST(ProcessChild, Run)
{
    const char* cp_mode = std::getenv("VANTREL_TEST_CHILD");
    if (cp_mode == nullptr) {
        GTEST_SKIP() << "runs only as a child process of the client-process tests";
    }
    if (std::string(cp_mode) == "first_start") {
        // The camera side counts as started without an ONVIF handler, which a real camera
        // start always makes: the recorder, made from that handler, is left out here.
        DriverFactories v_factories = DefaultDriverFactories();
        v_factories.create_h264 = nullptr;
        SetDriverFactories(v_factories);
        ClientMainOptions v_options;
        v_options.app.procedures = std::make_shared<CameraUpProcedures>();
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
    int v_status = 0;
    // 200 ms of load first, then the signal: the whole run ends well within 2 s more.
    ASSERT_TRUE(v_child.WaitEnd(2500, v_status)) << "the fault handler hung";
    ASSERT_TRUE(WIFEXITED(v_status));
    EXPECT_EQ(WEXITSTATUS(v_status), 1);
    EXPECT_FALSE(ReadWholeFile(v_dir.File("stderr.txt")).empty());
}

TEST(ClientProcess, StackOverflowInAThreadEndsWithStatusOneAndTheSignalLine)
{
    // Without an alternate stack of its own, the overflowing thread cannot run the handler:
    // the kernel ends the process with SIGSEGV, no backtrace, no syslog line. The sanitizer
    // runtime's own per-thread alternate stacks are switched off so that they hide nothing.
    const char* v_modes[] = {"overflow_worker", "overflow_plain"};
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

TEST(ClientProcess, FirstStartRegistersAndConnectsWithTheNewKey)
{
    // Secrets are checked at the trace level and at 8888, where every line is written.
    for (const char* cp_level : {"6", "8888"}) {
        SCOPED_TRACE(std::string("LOG_LEVEL ") + cp_level);
        SyslogSocket v_syslog;
        REQUIRE_SYSLOG(v_syslog);
        ClientLab v_lab;
        ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
        // Data of an earlier tenant: removed before the registration.
        fs::create_directories(v_lab.mv_dir.Path() + "/storage/vantrel/Movie");
        fs::create_directories(v_lab.mv_dir.Path() + "/ram/vantrel/Snap");
        testsupport::WriteWholeFile(v_lab.mv_dir.Path() + "/storage/vantrel/Movie/old.ts", "x");

        auto v_env = v_lab.ChildEnv();
        v_env["LOG_LEVEL"] = cp_level;
        v_env["VANTREL_TEST_CHILD"] = "first_start";
        v_env["VANTREL_TEST_APP_DIR"] = v_lab.mv_dir.Path() + "/bin";
        const std::string v_self = SelfExecutable();
        ASSERT_FALSE(v_self.empty());
        ChildProcess v_client;
        ASSERT_TRUE(v_client.Start({v_self, "--gtest_filter=ProcessChild.Run"}, v_env, v_lab.mv_dir.File("stderr.txt")));

        ASSERT_TRUE(v_lab.mv_service.WaitFor({"\"ev\":\"upgrade\"", "Bearer wskey-0123456789"}, 1, 30000))
            << v_syslog.All();
        const std::vector<std::string> v_requests = v_lab.mv_registration.Requests();
        ASSERT_EQ(v_requests.size(), 1U);
        EXPECT_NE(v_requests[0].find("/api/v1/camera/codecheck"), std::string::npos);
        EXPECT_EQ(testsupport::RequestBody(v_requests[0]),
                  "{\"tenant_id\":\"tenant-1\",\"user_id\":\"user-1\",\"user_password\":\"tenant-secret-pw\","
                  "\"registration_code\":\"REGCODE-SECRET-1\",\"mac_address\":\"\",\"camera_type\":\"axisCamera\"}");
        EXPECT_FALSE(fs::exists(v_lab.mv_dir.Path() + "/storage/vantrel"));
        EXPECT_FALSE(fs::exists(v_lab.mv_dir.Path() + "/ram/vantrel"));
        const int v_delete = v_syslog.Find("Delete the data tree");
        EXPECT_GE(v_delete, 0);
        EXPECT_LT(v_delete, v_syslog.Find("[Enqueue] MainEventThread(AplEvent_ReqSendCamReg)"));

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
        for (const char* cp_secret : {"tenant-secret-pw", "REGCODE-SECRET-1", "rfk-0123456789", "wskey-0123456789"}) {
            EXPECT_EQ(v_all.find(cp_secret), std::string::npos) << cp_secret;
        }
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
        ClientLab v_lab;
        ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
        v_lab.SeedRegistration(); // written with the built-in key
        const std::string v_movie = v_lab.mv_dir.Path() + "/storage/vantrel/Movie/kept.ts";
        const std::string v_snap = v_lab.mv_dir.Path() + "/ram/vantrel/Snap";
        fs::create_directories(v_lab.mv_dir.Path() + "/storage/vantrel/Movie");
        fs::create_directories(v_snap);
        testsupport::WriteWholeFile(v_movie, "x");

        auto v_env = v_lab.ChildEnv();
        v_env["VANTREL_SETTINGS_KEY"] = cr_case.key;
        v_env["VANTREL_TEST_CHILD"] = "first_start"; // the camera side "starts": registration would run
        v_env["VANTREL_TEST_APP_DIR"] = v_lab.mv_dir.Path() + "/bin";
        const std::string v_self = SelfExecutable();
        ASSERT_FALSE(v_self.empty());
        ChildProcess v_client;
        ASSERT_TRUE(v_client.Start({v_self, "--gtest_filter=ProcessChild.Run"}, v_env, v_lab.mv_dir.File("stderr.txt")));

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
    ClientLab v_lab;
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
    EXPECT_GE(v_syslog.Find("Failed to register the camera to Server. Will re-try after 10 seconds."), 0);
    // The unusable reply told the host the connection is down.
    bool v_told = false;
    for (const std::string& cr_entry : v_lab.HostRequests()) {
        v_told = v_told || cr_entry.find("GW_STS/Disconnected/500") == 0;
    }
    EXPECT_TRUE(v_told);
    EXPECT_GE(v_syslog.Find("AplEvent_ReqSendCamRegRefresh(tenant-1, cam-0001, rfk-***, srv-01)"), 0)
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
    ClientLab v_lab;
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
