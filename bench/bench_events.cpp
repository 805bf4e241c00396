// Event loop benchmark: posting and running 100,000 plain events on the main event thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "DURedEzo_AplEventMediator.h"
#include "support/TempDir.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// The smallest useful event: running it adds one to a counter owned by the poster, which must
// outlive every queued CountEvent.
class CountEvent : public AplEvent
{
public:
    explicit CountEvent(std::atomic<int64_t>& r_count) : AplEvent(AplEventKind_ReqSendCamInfo), mr_count(r_count) {}
    // Relaxed order is enough, since the counter guards no other data.
    void ProcEvent(MainEventThread&) override { mr_count.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int64_t>& mr_count;
};

// Does nothing when run. It exists to be waited for, as the marker behind the plain events.
class LastEvent : public AplEventBlockProcBase
{
public:
    LastEvent() : AplEventBlockProcBase(AplEventKind_End) {}

protected:
    void procImpl(MainEventThread&) override {}
};

// A quiet configuration in a temporary directory (no log lines, status file there).
void PrepareEnvironment(const testsupport::TempDir& cr_dir)
{
    ::setenv("AXIS_CAM_APP_SETTINGS_DIR", cr_dir.Path().c_str(), 1);
    ::setenv("VANTREL_GWSTATUS", cr_dir.File("gwstatus").c_str(), 1);
    ::setenv("LOG_LEVEL", "0", 1);
}

void BM_PostAndRunPlainEvents(benchmark::State& r_state)
{
    testsupport::TempDir v_dir;
    PrepareEnvironment(v_dir);
    // Created after the environment is set and after v_dir, so it is destroyed before the
    // directory object.
    MainEventThread v_thread;
    v_thread.StartThread(true);
    const int64_t v_events = r_state.range(0);
    for (auto _ : r_state) {
        std::atomic<int64_t> v_count{0};
        for (int64_t v_i = 0; v_i < v_events; ++v_i) {
            // The allocation of each event is part of the measured time.
            v_thread.EnqueueRequest(std::make_shared<CountEvent>(v_count));
        }
        // Extends the timing from posting to running, and holds this pass until the queued events,
        // which refer to the local v_count, are done with it.
        v_thread.PostAndWait(std::make_shared<LastEvent>());
        benchmark::DoNotOptimize(v_count.load());
    }
    // kIsRate divides the total by the elapsed time: 10 passes of 100,000 events in 0.5 s give
    // 2,000,000 per second.
    r_state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(v_events) * static_cast<double>(r_state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PostAndRunPlainEvents)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
