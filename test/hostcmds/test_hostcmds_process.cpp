// test_hostcmds_process.cpp
// The client as a process where its exit status and its next start matter: an upgrade
// that fails stores its result, ends the process with status 1 and is reported by the
// next start; an accepted one hands the image to the host and the process lives on; a
// restart the host carries out is reported "OK" by the next start. The client runs as
// this test program in a child mode (the intervals shortened), against the registration
// API, the service, the ONVIF camera, the host and the HTTPS image servers, all on
// loopback; its lines are read from /dev/log at level 8888.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/wait.h>

#include "DURedEzo_HostCommands.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_TelkAppMain.h"
#include "hostcmds/HostCmdFixture.h"
#include "support/OnvifTestSupport.h"
#include "support/CiSkip.h"
#include "support/ClientLab.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/SyslogSocket.h"
#include "support/TestCerts.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::ChildProcess;
using testsupport::ReadWholeFile;
using testsupport::SyslogSocket;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> CAMERA_LOGIN{"--user", "root", "--password", "camera-secret-pw"};
constexpr const char* URL_SECRET = "PrOcEsSsIgNaTuRe";
constexpr int IMAGE_BYTES = 6000000;

// The client of one test: the lab's peers, the camera, the image servers (one of the
// lab's CA, one of a foreign CA) and a registered camera.
class HostLab : public testsupport::ClientLab
{
public:
    bool Setup()
    {
        if (!ClientLab::Setup(true, {"--reply-device"})) {
            return false;
        }
        SeedRegistration();
        mp_camera = std::make_unique<onviftest::FakeCamera>(CAMERA_LOGIN);
        mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(mp_camera->Port());
        mv_image = hostcmdtest::SampleBytes(IMAGE_BYTES);
        testsupport::TestCerts v_http;
        testsupport::TestCerts v_foreign;
        fs::create_directories(mv_dir.Path() + "/ram/app_image");
        return mp_camera->IsRunning() && testsupport::WriteWholeFile(mv_dir.File("image.bin"), mv_image) &&
               testsupport::MakeDatedServerCert(mv_dir, "", {"IP:127.0.0.1"}, "20200101000000Z", "20991231235959Z",
                                                "http", v_http) &&
               testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, v_foreign, 30, "foreign-", "ForeignCA") &&
               mv_images.Start({"--tls-cert", v_http.mv_server_cert, "--tls-key", v_http.mv_server_key, "--image-file",
                                mv_dir.File("image.bin")}) &&
               mv_foreign_images.Start({"--tls-cert", v_foreign.mv_server_cert, "--tls-key",
                                        v_foreign.mv_server_key, "--image-file", mv_dir.File("image.bin")});
    }
    // This test program as the client, with the intervals of the child mode.
    bool StartClient(ChildProcess& r_client) const
    {
        testsupport::Environment v_env = ChildEnv();
        v_env["LOG_LEVEL"] = "8888";
        v_env["VANTREL_TEST_CHILD"] = "hostcmds";
        v_env["VANTREL_TEST_APP_DIR"] = mv_dir.Path() + "/bin";
        return r_client.Start({testsupport::SelfExecutable(), "--gtest_filter=HostCmdChild.Run"}, v_env,
                              mv_dir.File("stderr.txt"));
    }
    // Waits until the client has started its camera side and reported the camera: by then
    // the steps after its connection (a stored result is answered there) are done too.
    bool WaitStarted() { return WaitReport("{\"method\":\"reportDevice\""); }
    void Send(const std::string& cr_body)
    {
        EXPECT_EQ("OK", mv_service.Command("send " + testsupport::MethodMessageHex(cr_body)));
    }
    // The bodies of the reports the service received.
    std::vector<std::string> Reports() const
    {
        std::vector<std::string> v_bodies;
        for (const std::string& cr_line : mv_service.EventsWith({"\"ev\":\"frame\"", "\"op\":2"})) {
            const std::vector<uint8_t> v_bytes = testsupport::FromHex(testsupport::EventField(cr_line, "hex"));
            if (v_bytes.size() > 24 && v_bytes[2] == 0x02 && v_bytes[3] == 0x01) {
                v_bodies.emplace_back(v_bytes.begin() + 24, v_bytes.end());
            }
        }
        return v_bodies;
    }
    bool WaitReport(const std::string& cr_text, int v_timeout_ms = 60000) const
    {
        return testsupport::WaitUntil(
            [&] {
                for (const std::string& cr_body : Reports()) {
                    if (cr_body.find(cr_text) != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            v_timeout_ms, 20);
    }
    // The restart result in the client's settings file.
    RestartResult Stored() const
    {
        const int32_t v_threshold = LogThreshold.load();
        testsupport::ApplyEnvironment(mv_env);
        RestartResult v_result;
        {
            SettingMng v_settings;
            v_result = v_settings.GetRestartResult();
        }
        testsupport::ClearEnvironment(mv_env);
        LogThreshold.store(v_threshold);
        return v_result;
    }
    // The status files the host took that contain the text.
    std::vector<std::string> HostFilesWith(const std::string& cr_text) const
    {
        std::vector<std::string> v_files;
        for (int v_seq = 1;; ++v_seq) {
            char v_name[32];
            std::snprintf(v_name, sizeof(v_name), "/hostlog/%04d.txt", v_seq);
            if (!fs::exists(mv_dir.Path() + v_name)) {
                return v_files;
            }
            const std::string v_text = ReadWholeFile(mv_dir.Path() + v_name);
            if (v_text.find(cr_text) != std::string::npos) {
                v_files.push_back(v_text);
            }
        }
    }
    std::string ImageAddress(const std::string& cr_path) const
    {
        return "https://" + mv_images.Address(cr_path + "?sv=1&sig=" + URL_SECRET);
    }

    std::unique_ptr<onviftest::FakeCamera> mp_camera;
    testsupport::HttpPeer mv_images;
    testsupport::HttpPeer mv_foreign_images;
    std::string mv_image;
};

std::string UpgradeBody(const std::string& cr_items)
{
    return "{\"method\":\"desiredUpgradeVersion\",\"job_id\":\"u1\"," + cr_items + "}";
}

std::string ResultStart(const std::string& cr_job, const std::string& cr_method, const std::string& cr_result)
{
    return "{\"method\":\"reportResult\",\"job_id\":\"" + cr_job + "\",\"cause_method\":\"" + cr_method +
           "\",\"result\":\"" + cr_result + "\"";
}

// No secret of the run reached a line; the 8888-only line shows that all were written.
void ExpectNoSecretIn(const SyslogSocket& cr_syslog)
{
    const std::string v_all = cr_syslog.All();
    for (const char* cp_secret : {URL_SECRET, "camera-secret-pw", "tenant-secret-pw", "REGCODE-SECRET-1",
                                  "rfk-0123456789", "wskey-0123456789"}) {
        EXPECT_EQ(std::string::npos, v_all.find(cp_secret)) << cp_secret;
    }
    EXPECT_GE(cr_syslog.Find("AplEvent_ReqSendCamRegRefresh("), 0) << "the lines of level 8888 were written";
}

bool EndedWithStatusOne(ChildProcess& r_client, int v_timeout_ms)
{
    int v_status = 0;
    return r_client.WaitEnd(v_timeout_ms, v_status) && WIFEXITED(v_status) && WEXITSTATUS(v_status) == 1;
}

#define REQUIRE_SYSLOG(socket)                 \
    if (!(socket).Ok()) {                      \
        SKIP_OR_FAIL_IN_CI((socket).Reason()); \
    }

} // namespace

// Runs only as a child of the tests below: the client with the pause after the stop of
// recording left out and the host's restart answer awaited for 1 s (5 looks).
TEST(HostCmdChild, Run)
{
    const char* cp_mode = std::getenv("VANTREL_TEST_CHILD");
    if (cp_mode == nullptr || std::string(cp_mode) != "hostcmds") {
        GTEST_SKIP() << "runs only as a child process of the host command process tests";
    }
    HostCommandTimings v_timings;
    v_timings.upgrade_settle_ms = 0;
    v_timings.restart_polls = 5;
    v_timings.restart_poll_ms = 200;
    SetHostCommandTimings(v_timings);
    ClientMainOptions v_options;
    v_options.app_path = std::make_shared<FilePath>(
        FixedString((std::string(std::getenv("VANTREL_TEST_APP_DIR")) + "/vantrel_client").c_str()));
    ::_exit(ClientMain(v_options));
}

namespace {

// One upgrade that fails: the payload's items, whether the download directory exists,
// the stored code and the start of the stored message, and the procedure's own answer in
// its last line.
struct FailureCase {
    const char* why;
    std::function<std::string(const HostLab&)> items;
    bool app_image;
    const char* code;
    const char* message;
    const char* failed;
};

// The items of an image request with a checksum of other bytes.
std::string ImageItems(const std::string& cr_url, const char* cp_length)
{
    return "\"application_version\":\"2.1.0-ze13\",\"url\":\"" + cr_url + "\",\"data_length\":" + cp_length +
           ",\"checksum\":\"" + std::string(64, 'b') + "\"";
}

// Exit status 1, the result in the settings file, no image left, and the result reported
// by the next start.
void RunFailureCase(const FailureCase& cr_case)
{
    SCOPED_TRACE(cr_case.why);
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    HostLab v_lab;
    ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
    if (!cr_case.app_image) {
        fs::remove_all(v_lab.mv_dir.Path() + "/ram/app_image");
    }
    ChildProcess v_client;
    ASSERT_TRUE(v_lab.StartClient(v_client));
    ASSERT_TRUE(v_lab.WaitStarted()) << v_syslog.All().substr(0, 20000);
    v_lab.Send(UpgradeBody(cr_case.items(v_lab)));
    ASSERT_TRUE(EndedWithStatusOne(v_client, 60000)) << v_syslog.All().substr(0, 30000);
    EXPECT_GE(v_syslog.Find(std::string("[VersionUpgrade] failed : ") + cr_case.failed), 0);
    if (std::string(cr_case.code).rfind("parameterError", 0) == 0) {
        EXPECT_GE(v_syslog.Find("[VersionUpgrade]  url : (address not shown)"), 0) << "a refused address is not logged";
    }
    const RestartResult v_stored = v_lab.Stored();
    EXPECT_STREQ("desiredUpgradeVersion", v_stored.mv_method.GetString());
    EXPECT_STREQ("u1", v_stored.mv_jobid.GetString());
    EXPECT_STREQ("NG", v_stored.mv_result.GetString());
    EXPECT_STREQ(cr_case.code, v_stored.mv_code.GetString());
    EXPECT_EQ(0U, std::string(v_stored.mv_msg.GetString()).rfind(cr_case.message, 0)) << v_stored.mv_msg.GetString();
    EXPECT_EQ(0U, v_lab.HostFilesWith("REQUEST=UPDATE").size());
    EXPECT_FALSE(fs::exists(v_lab.mv_dir.Path() + "/ram/app_image/downloaded.dat"));

    ChildProcess v_next;
    ASSERT_TRUE(v_lab.StartClient(v_next));
    EXPECT_TRUE(v_lab.WaitReport(ResultStart("u1", "desiredUpgradeVersion", "NG") + ",\"code\":\"" + cr_case.code +
                                 "\",\"message\":\"" + cr_case.message))
        << v_syslog.All().substr(0, 20000);
    ExpectNoSecretIn(v_syslog);
}

} // namespace

// Requests refused by their checks: the process ends at once, before any download.
TEST(HostCmdProcess, RefusedUpgradeRequestsAreStoredEndTheProcessAndAreReportedNext)
{
    const FailureCase v_cases[] = {
        {"plain http",
         [](const HostLab& cr_lab) { return ImageItems("http://" + cr_lab.mv_images.Address("/image/app.bin"), "6000000"); },
         true, "parameterError", "Invalid expression as url.", "parameterError: url, Invalid expression as url."},
        {"an address of 20,000 characters",
         [](const HostLab&) { return ImageItems("https://127.0.0.1/" + std::string(20000, 'a'), "6000000"); }, true,
         "parameterError", "Invalid expression as url.", "parameterError: url, Invalid expression as url."},
        {"a password in the user part, a quote and a blank in the query: not logged before the check",
         [](const HostLab& cr_lab) {
             return ImageItems("https://user:" + std::string(URL_SECRET) + "\\u0040" +
                                   cr_lab.mv_images.Address("/image/app.bin\\u003fa=\\\"" + std::string(URL_SECRET) +
                                                            " " + URL_SECRET),
                               "6000000");
         },
         true, "parameterError", "Invalid expression as url.", "parameterError: url, Invalid expression as url."},
        {"one byte short",
         [](const HostLab& cr_lab) { return ImageItems(cr_lab.ImageAddress("/image/app.bin"), "5999999"); }, true,
         "parameterError", "Invalid file size.", "parameterError: length, Invalid file size."},
        {"no address",
         [](const HostLab&) { return "\"data_length\":6000000,\"checksum\":\"" + std::string(64, 'b') + "\""; },
         true, "parameterError: url", "the index is out of range or the name does not exists.",
         "parameterError: url, the index is out of range"},
    };
    for (const FailureCase& cr_case : v_cases) {
        RunFailureCase(cr_case);
    }
}

// Downloads that fail: stored, the process ends, and the next start reports it.
TEST(HostCmdProcess, FailedDownloadsAreStoredEndTheProcessAndAreReportedNext)
{
    const FailureCase v_cases[] = {
        {"a checksum of other bytes",
         [](const HostLab& cr_lab) { return ImageItems(cr_lab.ImageAddress("/image/app.bin"), "6000000"); }, true,
         "invalidModule", "Download failure. Invalid file checksum.", "invalidModule, Download failure. Invalid"},
        {"no such image",
         [](const HostLab& cr_lab) { return ImageItems(cr_lab.ImageAddress("/status/404"), "6000000"); }, true,
         "failDownload", "Download failure. HTTP Response Code: 404", "failDownload, Download failure. HTTP"},
        {"a server of another CA",
         [](const HostLab& cr_lab) {
             return ImageItems("https://" + cr_lab.mv_foreign_images.Address("/image/app.bin"), "6000000");
         },
         true, "failDownload", "Download failure. curl_easy_perform err! res:60", "failDownload, Download failure."},
        {"no download directory",
         [](const HostLab& cr_lab) { return ImageItems(cr_lab.ImageAddress("/image/app.bin"), "6000000"); }, false,
         "failDownload", "Download failure. Can not create a file for download.", "failDownload, Download failure."},
        {"a length beyond any disk, in 64 bits",
         [](const HostLab& cr_lab) { return ImageItems(cr_lab.ImageAddress("/image/app.bin"), "9000000000000000"); },
         true, "notEnoughMemory",
         "Download failure. Not enough space on disk. (Required RAM size: 9000000002000000,  Free size: ",
         "notEnoughMemory, Download failure. Not enough space"},
    };
    for (const FailureCase& cr_case : v_cases) {
        RunFailureCase(cr_case);
    }
}

// An accepted image: the host gets UPDATE with the image's path and version, the client
// lives on with recording stopped; when the host has installed it and the same version
// starts, the upgrade is reported "OK".
TEST(HostCmdProcess, AcceptedUpgradeGoesToTheHostAndIsReportedOkByTheNewVersion)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    HostLab v_lab;
    ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
    ChildProcess v_client;
    ASSERT_TRUE(v_lab.StartClient(v_client));
    ASSERT_TRUE(v_lab.WaitStarted()) << v_syslog.All().substr(0, 20000);
    const std::string v_version = "2.1.0-ze12"; // the version this build runs
    v_lab.Send(UpgradeBody("\"application_version\":\"" + v_version + "\",\"url\":\"" +
                           v_lab.ImageAddress("/image/app.bin") + "\",\"data_length\":6000000,\"checksum\":\"" +
                           hostcmdtest::UpperCase(hostcmdtest::Sha256Hex(v_lab.mv_image)) + "\""));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !v_lab.HostFilesWith("REQUEST=UPDATE").empty(); }, 60000))
        << v_syslog.All().substr(0, 30000);
    EXPECT_EQ("AppImageFilePath=" + v_lab.mv_dir.Path() + "/ram/app_image/downloaded.dat\nAppVersion=" + v_version +
                  "\nREQUEST=UPDATE\n",
              v_lab.HostFilesWith("REQUEST=UPDATE").front());
    EXPECT_TRUE(ReadWholeFile(v_lab.mv_dir.Path() + "/ram/app_image/downloaded.dat") == v_lab.mv_image);
    ASSERT_TRUE(v_syslog.WaitFor("[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::thproc_download_update()", 10000));
    EXPECT_GE(v_syslog.Find("[VersionUpgrade] Stop recording and uploading."), 0);
    EXPECT_TRUE(v_client.IsAlive());
    size_t v_answers = 0;
    for (const std::string& cr_body : v_lab.Reports()) {
        v_answers += cr_body.find("\"job_id\":\"u1\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1U, v_answers) << "only RECEIVED";

    // The host installs the image and starts it.
    v_client.Kill();
    ChildProcess v_next;
    ASSERT_TRUE(v_lab.StartClient(v_next));
    EXPECT_TRUE(v_lab.WaitReport(ResultStart("u1", "desiredUpgradeVersion", "OK") + "}"))
        << v_syslog.All().substr(0, 20000);
    ExpectNoSecretIn(v_syslog);
}

// A host that restarts the client never writes the restart file: nothing is answered, the
// dispatcher refuses further methods, and the next start reports the stored "OK".
TEST(HostCmdProcess, RestartCarriedOutByTheHostIsReportedOkByTheNextStart)
{
    SyslogSocket v_syslog;
    REQUIRE_SYSLOG(v_syslog);
    HostLab v_lab;
    ASSERT_TRUE(v_lab.Setup()) << v_lab.Error();
    ChildProcess v_client;
    ASSERT_TRUE(v_lab.StartClient(v_client));
    ASSERT_TRUE(v_lab.WaitStarted()) << v_syslog.All().substr(0, 20000);
    v_lab.Send(R"({"method":"desiredRestart","job_id":"r1","target":"device"})");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !v_lab.HostFilesWith("REQUEST=RESTART_CAM").empty(); }, 60000))
        << v_syslog.All().substr(0, 30000);
    ASSERT_TRUE(v_syslog.WaitFor("[Exit] AplEvent_AplRestart::procImpl()", 20000));
    v_lab.Send(R"({"method":"requestReportPtz","job_id":"p1"})");
    EXPECT_TRUE(v_lab.WaitReport(ResultStart("p1", "requestReportPtz", "NG") +
                                 ",\"code\":\"processingError\",\"message\":\"desiredRestart method is in progress\"}"));
    for (const std::string& cr_body : v_lab.Reports()) {
        EXPECT_EQ(std::string::npos, cr_body.find(ResultStart("r1", "desiredRestart", "OK"))) << "no answer yet";
    }

    v_client.Kill(); // the host restarts the camera and the client with it
    ChildProcess v_next;
    ASSERT_TRUE(v_lab.StartClient(v_next));
    EXPECT_TRUE(v_lab.WaitReport(ResultStart("r1", "desiredRestart", "OK") + "}")) << v_syslog.All().substr(0, 20000);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return v_lab.Stored().mv_jobid.IsEmpty(); }, 10000))
        << "reported once";
    ExpectNoSecretIn(v_syslog);
}
