// bench_startup.cpp
// The client process on a registered start against the loopback stand-ins (registration
// API, control channel service, host):
//  - the time from the process start (fork) to the WebSocket upgrade the service receives
//    (the control channel ready for frames), median of 10 starts. A registered start
//    without a camera side sends no message after the upgrade: the first frame the
//    service gets is the first ping, one ping interval (30 s) later; its time is given by
//    the second benchmark;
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

#include "support/ClientLab.h"
#include "support/FileText.h"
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

// One "Name:   <n> kB" line of /proc/<pid>/status, in kB (-1 when missing).
long StatusKb(pid_t v_pid, const std::string& cr_name)
{
    const std::string v_text = testsupport::ReadWholeFile("/proc/" + std::to_string(v_pid) + "/status");
    const size_t v_at = v_text.find(cr_name + ":");
    return v_at == std::string::npos ? -1 : std::strtol(v_text.c_str() + v_at + cr_name.size() + 1, nullptr, 10);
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
        if (!mv_lab.Setup()) {
            mv_error = mv_lab.Error();
            return false;
        }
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

    std::string mv_error;

private:
    testsupport::ClientLab mv_lab;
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
        r_state.counters["VmHWM_kB"] = static_cast<double>(StatusKb(v_client.Pid(), "VmHWM"));
        r_state.counters["VmRSS_kB"] = static_cast<double>(StatusKb(v_client.Pid(), "VmRSS"));
        r_state.counters["pings"] = static_cast<double>(v_lab.CountEvents("\"ev\":\"ping\""));
    }
}
BENCHMARK(BM_PeakMemoryAfterOneMinuteIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
