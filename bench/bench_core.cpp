// Runtime core benchmarks: FixedString copies against std::shared_ptr<const std::string>,
// and the cost of a log call that the threshold filters out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DURedEzo_Log.h"
#include "DURedEzo_String.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Shared by all benchmark threads, so the 8-thread run copies one and the same object at once.
const FixedString sv_fixed("a setting value of moderate length");
// The same 34 characters as sv_fixed. Copying the pointer leaves the text alone and only changes
// the reference count.
const std::shared_ptr<const std::string> sp_shared =
    std::make_shared<const std::string>("a setting value of moderate length");

void BM_FixedStringCopyDrop(benchmark::State& r_state)
{
    for (auto _ : r_state) {
        FixedString v_copy(sv_fixed);
        // Keeps the unused copy from being optimized away. It is destroyed at the end of each
        // pass, so copy and drop are timed together.
        benchmark::DoNotOptimize(v_copy);
    }
}

void BM_SharedPtrStringCopyDrop(benchmark::State& r_state)
{
    for (auto _ : r_state) {
        std::shared_ptr<const std::string> v_copy(sp_shared);
        benchmark::DoNotOptimize(v_copy);
    }
}

void BM_WriteLogFilteredOut(benchmark::State& r_state)
{
    // Stored before the loop, so only the WriteLog call is timed.
    LogThreshold.store(4);
    for (auto _ : r_state) {
        WriteLog(LOG_LV_TRACE, "src/a.cpp", "f", 7, "value %d and text %s", 42, "never formatted");
    }
}

} // namespace

BENCHMARK(BM_FixedStringCopyDrop)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedPtrStringCopyDrop)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_WriteLogFilteredOut);

BENCHMARK_MAIN();
