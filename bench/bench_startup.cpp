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
// Needs root (the peers listen on port 443 of two loopback addresses) and /usr/bin/python3
// with websockets. The client binary is src/main/vantrel_client of this program's build
// tree, or VANTREL_CLIENT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "DURedEzo_JSON.h"
#include "support/ClientLab.h"
#include "support/ProcessStats.h"
#include "support/ProjectPaths.h"
#include "support/Wait.h"

namespace {

constexpr int STARTS = 10;
constexpr int IDLE_SECONDS = 60;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point v_start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - v_start).count();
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

double NumberMember(const DURedEzo_RazirOvEVud::JSONValue_Object& cr_entry, const char* cp_name)
{
    return dynamic_cast<const DURedEzo_RazirOvEVud::JSONValue_Number&>(*cr_entry.GetValue(cp_name)).GetValue();
}

CameraTime CameraTimeBetween(const std::string& cr_requests_json, double v_from, double v_to)
{
    using namespace DURedEzo_RazirOvEVud;
    CameraTime v_time;
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(FixedString(cr_requests_json.c_str()));
    const auto& cr_list = dynamic_cast<const JSONValue_Array&>(*p_root);
    for (uint32_t v_i = 0; v_i < cr_list.GetCount(); ++v_i) {
        // GetValue gives a view of its own: hold it while the entry is read.
        const std::shared_ptr<JSONValueBase> p_entry = cr_list.GetValue(v_i);
        const auto& cr_entry = dynamic_cast<const JSONValue_Object&>(*p_entry);
        const double v_at = NumberMember(cr_entry, "t");
        if (v_at < v_from || v_at > v_to) {
            continue;
        }
        try {
            const double v_ms = NumberMember(cr_entry, "ms");
            v_time.mv_all_ms += v_ms;
            v_time.mv_unchecked_ms += v_ms - NumberMember(cr_entry, "check_ms");
            ++v_time.mv_requests;
        } catch (const JSONIndexException&) {
            // Not answered yet when the journal was read (the camera's reply time is set
            // once the reply is written).
        }
    }
    return v_time;
}

double EpochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v_values)
{
    std::sort(v_values.begin(), v_values.end());
    const size_t v_n = v_values.size();
    return (v_values[(v_n - 1) / 2] + v_values[v_n / 2]) / 2;
}

// The lab (peers, directories, a registered camera) of the runs, and what the service saw.
class StartupLab
{
public:
    bool Setup()
    {
        if (!std::filesystem::exists(testsupport::ClientBinary())) {
            mv_error = "no client binary at " + testsupport::ClientBinary();
            return false;
        }
        if (!mv_lab.Setup(true, {"--reply-device"})) {
            mv_error = mv_lab.Error();
            return false;
        }
        if (!mv_camera.StartPython("fake_camera.py", {"--user", mv_lab.mv_env["VANTREL_CAMERA_USER_ID"], "--password",
                                                      mv_lab.mv_env["VANTREL_CAMERA_USER_PASSWORD"]},
                                   20000) ||
            mv_camera.Port() <= 0) {
            mv_error = "the camera did not start";
            return false;
        }
        mv_lab.mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(mv_camera.Port());
        mv_lab.mv_env["LOG_LEVEL"] = "5";
        mv_lab.SeedRegistration();
        return true;
    }

    // Starts the client; false when it did not start.
    bool StartClient(testsupport::ChildProcess& r_client)
    {
        mv_lab.mv_service.ClearEvents();
        return mv_lab.StartClient(r_client);
    }
    // Waits (bounded) for an event with the text; the time since v_start in ms, or -1.
    double WaitEvent(const char* cp_text, Clock::time_point v_start, int v_timeout_ms)
    {
        const bool v_seen = testsupport::WaitUntil([&] { return !mv_lab.mv_service.EventsWith({cp_text}).empty(); },
                                                   v_timeout_ms, 1);
        return v_seen ? MsSince(v_start) : -1;
    }
    std::vector<std::string> Events() const { return mv_lab.mv_service.Events(); }
    size_t CountEvents(const char* cp_text) const { return mv_lab.mv_service.EventsWith({cp_text}).size(); }

    // The camera's requests as its journal gives them (JSON).
    std::string CameraRequests() { return HttpGet("http://127.0.0.1:" + std::to_string(mv_camera.Port()) + "/_requests"); }

    std::string mv_error;

private:
    testsupport::ClientLab mv_lab;
    testsupport::PeerProcess mv_camera;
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
            testsupport::ChildProcess v_client;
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
            testsupport::ChildProcess v_client;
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
    r_state.counters["report_median_ms"] = Median(v_report_ms);
    r_state.counters["report_min_ms"] = *std::min_element(v_report_ms.begin(), v_report_ms.end());
    r_state.counters["report_max_ms"] = *std::max_element(v_report_ms.begin(), v_report_ms.end());
    r_state.counters["camera_share_median"] = Median(v_share);
    r_state.counters["camera_share_unchecked_median"] = Median(v_share_unchecked);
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
        testsupport::ChildProcess v_client;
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
        r_state.counters["VmHWM_kB"] = static_cast<double>(testsupport::ProcessStatusKb(std::to_string(v_client.Pid()), "VmHWM"));
        r_state.counters["VmRSS_kB"] = static_cast<double>(testsupport::ProcessStatusKb(std::to_string(v_client.Pid()), "VmRSS"));
        r_state.counters["pings"] = static_cast<double>(v_lab.CountEvents("\"ev\":\"ping\""));
    }
}
BENCHMARK(BM_PeakMemoryAfterOneMinuteIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
