// bench_startup.cpp
// The client process on a registered start against the loopback stand-ins (registration
// API, control channel service, host, and the ONVIF camera with PTZ and a preset):
//  - the time from the process start (fork) to the WebSocket upgrade the service receives
//    (the control channel ready for frames), median of 10 starts;
//  - the time from the process start to the "reportDevice" the service receives (the
//    camera start and the camera information report done), median of 10 starts, and the
//    share of that time the camera spent answering the client's requests (from its
//    arrival to its reply written, in all and without the camera's own schema check of
//    each request, a test instrument that a real camera does not have);
//  - the client's peak resident memory (VmHWM of /proc/<pid>/status) after 60 s connected
//    and idle, with the time of the first frame of that run.
// Needs root (the peers listen on port 443 of 127.0.8.2 and 127.0.8.3) and /usr/bin/python3
// with websockets. The client binary is <build>/src/main/vantrel_client beside this
// program's build, or VANTREL_CLIENT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits.h>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "DURedEzo_JSON.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
// The test helpers are compiled into this program (the benchmarks build without tests).
#include "main/test_process_support.h"
#include "support/FakeServiceClient.h"
#include "support/TestCerts.h"

using namespace DURedEzo_RazirOvEVud;
namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE_HOST = "127.0.8.2";
constexpr const char* REGISTRATION_HOST = "127.0.8.3";
constexpr int STARTS = 10;
constexpr int IDLE_SECONDS = 60;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point v_start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - v_start).count();
}

std::string ClientBinary()
{
    const char* cp_client = std::getenv("VANTREL_CLIENT");
    if (cp_client != nullptr) {
        return cp_client;
    }
    char v_self[PATH_MAX];
    const ssize_t v_length = ::readlink("/proc/self/exe", v_self, sizeof(v_self) - 1);
    if (v_length <= 0) {
        return "vantrel_client";
    }
    v_self[v_length] = '\0';
    // <build>/bench/bench_startup -> <build>/src/main/vantrel_client
    return (fs::path(v_self).parent_path().parent_path() / "src/main/vantrel_client").string();
}

// One "Name:   <n> kB" line of /proc/<pid>/status, in kB (-1 when missing).
long StatusKb(pid_t v_pid, const std::string& cr_name)
{
    const std::string v_text = processtest::ReadFile("/proc/" + std::to_string(v_pid) + "/status");
    const size_t v_at = v_text.find(cr_name + ":");
    return v_at == std::string::npos ? -1 : std::strtol(v_text.c_str() + v_at + cr_name.size() + 1, nullptr, 10);
}

// The body of an HTTP GET, empty on failure.
std::string HttpGet(const std::string& cr_url)
{
    std::string v_body;
    CURL* p_curl = curl_easy_init();
    curl_easy_setopt(p_curl, CURLOPT_URL, cr_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, +[](char* p_data, size_t v_size, size_t v_count, void* p_out) {
        static_cast<std::string*>(p_out)->append(p_data, v_size * v_count);
        return v_size * v_count;
    });
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &v_body);
    if (curl_easy_perform(p_curl) != CURLE_OK) {
        v_body.clear();
    }
    curl_easy_cleanup(p_curl);
    return v_body;
}

// The camera's own time (ms) for the requests that arrived in [from, to] (seconds since
// the epoch), in all and without its schema check.
struct CameraTime {
    double mv_all_ms = 0;
    double mv_unchecked_ms = 0;
    int mv_requests = 0;
};

CameraTime CameraTimeBetween(const std::string& cr_requests_json, double v_from, double v_to)
{
    CameraTime v_time;
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(FixedString(cr_requests_json.c_str()));
    const auto& cr_list = dynamic_cast<const JSONValue_Array&>(*p_root);
    for (uint32_t v_i = 0; v_i < cr_list.GetCount(); ++v_i) {
        const auto& cr_entry = dynamic_cast<const JSONValue_Object&>(*cr_list.GetValue(v_i));
        const double v_at = dynamic_cast<const JSONValue_Number&>(*cr_entry.GetValue("t")).GetValue();
        if (v_at < v_from || v_at > v_to) {
            continue;
        }
        const double v_ms = dynamic_cast<const JSONValue_Number&>(*cr_entry.GetValue("ms")).GetValue();
        const double v_check = dynamic_cast<const JSONValue_Number&>(*cr_entry.GetValue("check_ms")).GetValue();
        v_time.mv_all_ms += v_ms;
        v_time.mv_unchecked_ms += v_ms - v_check;
        ++v_time.mv_requests;
    }
    return v_time;
}

double EpochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The peers, the directories and the registered client of the runs.
class StartupLab
{
public:
    bool Setup()
    {
        mv_env = processtest::ClientEnvironment(mv_dir.Path());
        mv_env["VANTREL_IOTHUB_SERVER"] = REGISTRATION_HOST;
        mv_env["LOG_LEVEL"] = "5";
        for (const char* cp_sub : {"/bin/data", "/settings", "/host", "/hostlog", "/storage", "/ram"}) {
            fs::create_directories(mv_dir.Path() + cp_sub);
        }
        if (!fs::exists(ClientBinary())) {
            mv_error = "no client binary at " + ClientBinary();
            return false;
        }
        const std::vector<std::string> v_names{std::string("IP:") + SERVICE_HOST,
                                               std::string("IP:") + REGISTRATION_HOST};
        if (!testsupport::MakeTestCerts(mv_dir, v_names, mv_certs)) {
            mv_error = "certificates";
            return false;
        }
        fs::copy_file(mv_certs.mv_ca_cert, mv_dir.Path() + "/bin/data/cacert.pem");
        fs::copy_file(ClientBinary(), mv_dir.Path() + "/bin/vantrel_client");
        if (!mv_camera.StartPython("fake_camera.py", {"--user", mv_env["VANTREL_CAMERA_USER_ID"], "--password",
                                                      mv_env["VANTREL_CAMERA_USER_PASSWORD"]},
                                   20000) ||
            mv_camera.Port() <= 0) {
            mv_error = "the camera did not start";
            return false;
        }
        mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(mv_camera.Port());
        if (!mv_host.StartPython("fake_host.py",
                                 {"--watch", mv_env["VANTREL_GWSTATUS"], "--log-dir", mv_dir.Path() + "/hostlog"}) ||
            !mv_registration.Start(REGISTRATION_HOST, mv_certs.mv_server_cert, mv_certs.mv_server_key,
                                   mv_dir.Path() + "/registration.log", std::string(SERVICE_HOST) + "/ws") ||
            !mv_service.Start(SERVICE_HOST, mv_certs.mv_server_cert, mv_certs.mv_server_key, {"--reply-device"})) {
            mv_error = "a peer did not start";
            return false;
        }
        SeedRegistration();
        return true;
    }

    // Starts the client; false when it did not start.
    bool StartClient(processtest::ChildProcess& r_client)
    {
        mv_service.ClearEvents();
        return r_client.Start({mv_dir.Path() + "/bin/vantrel_client"}, mv_env, mv_dir.File("stderr.txt"));
    }
    // Waits (bounded) for an event with the text; the time since v_start in ms, or -1.
    double WaitEvent(const char* cp_text, Clock::time_point v_start, int v_timeout_ms)
    {
        const auto v_end = Clock::now() + std::chrono::milliseconds(v_timeout_ms);
        while (Clock::now() < v_end) {
            if (!mv_service.EventsWith({cp_text}).empty()) {
                return MsSince(v_start);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return -1;
    }
    std::vector<std::string> Events() const { return mv_service.Events(); }
    size_t CountEvents(const char* cp_text) const { return mv_service.EventsWith({cp_text}).size(); }
    std::string FirstFrame() const
    {
        const auto v_frames = mv_service.EventsWith({"\"ev\":\"frame\""});
        return v_frames.empty() ? std::string() : v_frames.front().substr(0, 160);
    }

    // The camera's requests as its journal gives them (JSON).
    std::string CameraRequests() { return HttpGet("http://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/_requests"); }

    std::string mv_error;

private:
    // The registration file of a registered camera, written with the client's own code.
    void SeedRegistration()
    {
        const int32_t v_saved = LogThreshold.load();
        processtest::ApplyEnvironment(mv_env);
        {
            SettingMng v_settings;
            v_settings.UpdateRegistration([](RegistrationValues& r_values) {
                r_values.mv_camera_id = FixedString("cam-0001");
                r_values.mv_camera_mac = FixedString("00:11:22:33:44:55");
                r_values.mv_refresh_key = FixedString("rfk-0123456789");
                r_values.mv_server_id = FixedString("srv-01");
            });
            v_settings.SaveRegInfo();
        }
        processtest::ClearEnvironment(mv_env);
        LogThreshold.store(v_saved);
    }

    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    std::map<std::string, std::string> mv_env;
    testsupport::PeerProcess mv_camera;
    testsupport::PeerProcess mv_host;
    processtest::RegistrationPeer mv_registration;
    testsupport::FakeServiceClient mv_service;
};

void BM_RegisteredStartToUpgrade(benchmark::State& r_state)
{
    StartupLab v_lab;
    if (!v_lab.Setup()) {
        r_state.SkipWithError(v_lab.mv_error.c_str());
        return;
    }
    std::vector<double> v_upgrade_ms;
    for (auto _ : r_state) {
        for (int v_run = 0; v_run < STARTS; ++v_run) {
            processtest::ChildProcess v_client;
            const auto v_start = Clock::now();
            if (!v_lab.StartClient(v_client)) {
                r_state.SkipWithError("the client did not start");
                return;
            }
            const double v_upgrade = v_lab.WaitEvent("\"ev\":\"upgrade\"", v_start, 60000);
            if (v_upgrade < 0) {
                for (const std::string& cr_event : v_lab.Events()) {
                    std::fprintf(stderr, "%s\n", cr_event.substr(0, 200).c_str());
                }
                r_state.SkipWithError("no connection within 60 s");
                return;
            }
            v_upgrade_ms.push_back(v_upgrade);
            v_client.Kill();
            // The service notices the end before the next start.
            v_lab.WaitEvent("\"ev\":\"disconnect\"", Clock::now(), 5000);
        }
    }
    std::sort(v_upgrade_ms.begin(), v_upgrade_ms.end());
    const size_t v_n = v_upgrade_ms.size();
    r_state.counters["upgrade_median_ms"] = (v_upgrade_ms[v_n / 2 - 1] + v_upgrade_ms[v_n / 2]) / 2;
    r_state.counters["upgrade_min_ms"] = v_upgrade_ms.front();
    r_state.counters["upgrade_max_ms"] = v_upgrade_ms.back();
}
BENCHMARK(BM_RegisteredStartToUpgrade)->Iterations(1)->Unit(benchmark::kMillisecond);

// "reportDevice" is the frame whose body begins {"method":"reportDevice" (hex after the
// 24-byte header).
const char* const REPORT_DEVICE_HEX = "7b226d6574686f64223a227265706f727444657669636522";

void BM_RegisteredStartToReportDevice(benchmark::State& r_state)
{
    StartupLab v_lab;
    if (!v_lab.Setup()) {
        r_state.SkipWithError(v_lab.mv_error.c_str());
        return;
    }
    std::vector<double> v_report_ms;
    std::vector<double> v_share;
    std::vector<double> v_share_unchecked;
    int v_requests = 0;
    for (auto _ : r_state) {
        for (int v_run = 0; v_run < STARTS; ++v_run) {
            processtest::ChildProcess v_client;
            const double v_epoch = EpochSeconds();
            const auto v_start = Clock::now();
            if (!v_lab.StartClient(v_client)) {
                r_state.SkipWithError("the client did not start");
                return;
            }
            const double v_report = v_lab.WaitEvent(REPORT_DEVICE_HEX, v_start, 60000);
            if (v_report < 0) {
                r_state.SkipWithError("no reportDevice within 60 s");
                return;
            }
            const CameraTime v_camera = CameraTimeBetween(v_lab.CameraRequests(), v_epoch, v_epoch + v_report / 1000.0);
            v_report_ms.push_back(v_report);
            v_share.push_back(v_camera.mv_all_ms / v_report);
            v_share_unchecked.push_back(v_camera.mv_unchecked_ms / v_report);
            v_requests = v_camera.mv_requests;
            v_client.Kill();
            v_lab.WaitEvent("\"ev\":\"disconnect\"", Clock::now(), 5000);
        }
    }
    const auto f_median = [](std::vector<double> v_values) {
        std::sort(v_values.begin(), v_values.end());
        const size_t v_n = v_values.size();
        return (v_values[(v_n - 1) / 2] + v_values[v_n / 2]) / 2;
    };
    r_state.counters["report_median_ms"] = f_median(v_report_ms);
    r_state.counters["report_min_ms"] = *std::min_element(v_report_ms.begin(), v_report_ms.end());
    r_state.counters["report_max_ms"] = *std::max_element(v_report_ms.begin(), v_report_ms.end());
    r_state.counters["camera_share_median"] = f_median(v_share);
    r_state.counters["camera_share_unchecked_median"] = f_median(v_share_unchecked);
    r_state.counters["camera_requests_last"] = v_requests;
}
BENCHMARK(BM_RegisteredStartToReportDevice)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemoryAfterOneMinuteIdle(benchmark::State& r_state)
{
    StartupLab v_lab;
    if (!v_lab.Setup()) {
        r_state.SkipWithError(v_lab.mv_error.c_str());
        return;
    }
    for (auto _ : r_state) {
        processtest::ChildProcess v_client;
        const auto v_start = Clock::now();
        if (!v_lab.StartClient(v_client) || v_lab.WaitEvent("\"ev\":\"upgrade\"", v_start, 60000) < 0) {
            r_state.SkipWithError("the client did not connect");
            return;
        }
        // Idle for the minute; the time of the first frame of any kind (a message, or the
        // first ping when none is sent) is taken on the way.
        double v_first_frame = -1;
        const auto v_idle_end = Clock::now() + std::chrono::seconds(IDLE_SECONDS);
        while (Clock::now() < v_idle_end) {
            const bool v_framed = v_lab.CountEvents("\"ev\":\"frame\"") > 0 || v_lab.CountEvents("\"ev\":\"ping\"") > 0;
            if (v_first_frame < 0 && v_framed) {
                v_first_frame = MsSince(v_start);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r_state.counters["first_frame_ms"] = v_first_frame;
        if (!v_client.IsAlive() || v_lab.CountEvents("\"ev\":\"upgrade\"") != 1 ||
            v_lab.CountEvents("\"ev\":\"disconnect\"") != 0) {
            r_state.SkipWithError("the client did not stay connected for the idle minute");
            return;
        }
        r_state.counters["VmHWM_kB"] = static_cast<double>(StatusKb(v_client.Pid(), "VmHWM"));
        r_state.counters["VmRSS_kB"] = static_cast<double>(StatusKb(v_client.Pid(), "VmRSS"));
        r_state.counters["pings"] = static_cast<double>(v_lab.CountEvents("\"ev\":\"ping\""));
    }
}
BENCHMARK(BM_PeakMemoryAfterOneMinuteIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
