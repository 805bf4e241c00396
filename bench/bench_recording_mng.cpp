// bench_recording_mng.cpp
// The recording manager's own cost per cycle, so that its share of the recording's cost
// is known. The manager runs its real cycle (housekeeping every 10th and 30th cycle,
// subscription upkeep, capture step) with a 1 ms cycle length against the test
// stand-ins: in movie mode with a recorder that is recording (the schedule ON, the
// segment check armed and passed), and in JPEG mode without a due snapshot (a hand-over
// per cycle). The stand-ins do nothing but count, so the process CPU time (user + system)
// of a run divided by its cycles is the cycle's own cost; reported as "cpu_us_per_cycle".
// The camera calls themselves (snapshot download, ONVIF) are not part of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "DURedEzo_Log.h"
#include "support/RecordingMngFakes.h"

using namespace DURedEzo_RazirOvEVud;
using namespace rmtest;

namespace {

// A recorder that records and has made segments.
class IdleMovie : public IH264Movie
{
public:
    void StartH264Record(const H264RecordSetting& /*cr_setting*/) override { mv_recording = true; }
    void StopH264Record() override { mv_recording = false; }
    bool IsRecording() override { return mv_recording; }
    bool RestartMe() override { return false; }
    bool IsTsCreated() override { return true; }
    bool IsFirstSegmentOnItsWay() override { return false; }

private:
    bool mv_recording = false; // the manager's thread alone
};

double processCpuSeconds()
{
    timespec v_now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &v_now);
    return static_cast<double>(v_now.tv_sec) + static_cast<double>(v_now.tv_nsec) / 1e9;
}

void runCycles(benchmark::State& r_state, bool v_movie_mode)
{
    const int32_t v_saved_threshold = LogThreshold.load();
    LogThreshold.store(LOG_LV_ERROR); // the product's usual threshold writes no cycle line
    const size_t v_cycles = static_cast<size_t>(r_state.range(0));
    double v_cpu_per_cycle_us = 0;
    for (auto v_unused : r_state) {
        (void)v_unused;
        ManagerFixture v_fix(v_movie_mode);
        v_fix.mp_host->mv_sensor_on = true;
        v_fix.mp_host->mp_movie = std::make_shared<IdleMovie>();
        RecordingMng& r_manager = v_fix.MakeManager(1);
        const double v_cpu_begin = processCpuSeconds();
        r_manager.StartRecording();
        // Movie mode with the schedule ON hands nothing over: count its tenth cycles.
        const auto cycles_done = [&] {
            return v_movie_mode ? v_fix.mp_log->Count("alive") * 10 : v_fix.mp_log->Count("notify");
        };
        while (cycles_done() < v_cycles) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r_manager.StopRecording();
        const double v_cpu = processCpuSeconds() - v_cpu_begin;
        v_cpu_per_cycle_us = v_cpu * 1e6 / static_cast<double>(cycles_done());
    }
    r_state.counters["cpu_us_per_cycle"] = v_cpu_per_cycle_us;
    LogThreshold.store(v_saved_threshold);
}

void BM_RecordingMngCycleMovieMode(benchmark::State& r_state) { runCycles(r_state, true); }
void BM_RecordingMngCycleJpegMode(benchmark::State& r_state) { runCycles(r_state, false); }

} // namespace

BENCHMARK(BM_RecordingMngCycleMovieMode)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordingMngCycleJpegMode)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
