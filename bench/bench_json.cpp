// bench_json.cpp
// Parse and re-serialize through the JSON value classes against json-c called directly,
// for a direct-method message (~300 bytes) and a camera information report (~4 KB).
// The "ratio" counter of the class runs is their time over json-c's (run both first).
// Then the cost of giving a large body's pages back to the system against the cost of
// reading it: a "desiredPtz" body of 921,697 bytes of {"a":[1,2,3],"b":"c"} (the largest
// that a service sends in one of its bursts and that the channel carries out) is parsed into
// the classes' tree, the tree is freed, and the heap is trimmed, each timed on the thread's
// CPU clock; "trim_over_parse" is the trim's CPU over the parse's, for one body alone (the
// channel trims once a burst, so a burst of several bodies costs less than that per body).
// Run it in a Release build: in a sanitizer build the trim does nothing.
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include "DURedEzo_HeapTrim.h"
#include "DURedEzo_JSON.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

std::string DirectMethodMessage()
{
    return R"({"method":"desiredPtz","job_id":"4f6c2a8e-1b7d-4e1a-9c55-0d2f8a6b3e71",)"
           R"("target":"camera-000123","cause_method":"desiredPtz","payload":{"pan":0.125,)"
           R"("tilt":-0.5,"zoom":0.75,"speed":1,"preset_no":3,"mode":"absolute",)"
           R"("url":"https:\/\/service.example\/api\/v1\/jobs\/4f6c2a8e"},"timestamp":1734000000123,)"
           R"("retry":false})";
}

std::string CameraInformationReport()
{
    std::string v_text = R"({"method":"reportCameraInfo","job_id":"7d1e","camera":{"maker":"Axis",)"
                         R"("model":"Q6135-LE","firmware":"10.12.114","serial":"ACCC8EF00000","profiles":[)";
    for (int v_i = 0; v_i < 16; ++v_i) {
        if (v_i > 0) {
            v_text += ",";
        }
        v_text += R"({"token":"profile_)" + std::to_string(v_i) +
                  R"(","name":"ruziZEZ","encoding":"H264","width":1920,"height":1080,"fps":30,)"
                  R"("bitrate":4096,"gov":32,"quality":0.69999999999999996,"ptz":true,)"
                  R"("uri":"rtsp:\/\/192.0.2.10\/onvif-media\/media.amp?profile=p)" + std::to_string(v_i) + R"("})";
    }
    v_text += R"(],"presets":[1,2,3,4,5,6,7,8],"status":{"recording":true,"storage_free":123456789}}})";
    return v_text;
}

void RunJsonC(benchmark::State& r_state, const std::string& cr_text)
{
    for (auto _ : r_state) {
        json_tokener* p_tokener = json_tokener_new_ex(JSON_MAX_NESTING);
        json_tokener_set_flags(p_tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
        json_object* p_root =
            json_tokener_parse_ex(p_tokener, cr_text.c_str(), static_cast<int>(cr_text.size()));
        json_tokener_free(p_tokener);
        size_t v_length = 0;
        const char* cp_text = json_object_to_json_string_length(p_root, JSON_C_TO_STRING_PLAIN, &v_length);
        std::string v_copy(cp_text, v_length);
        benchmark::DoNotOptimize(v_copy.data());
        json_object_put(p_root);
    }
    r_state.SetBytesProcessed(static_cast<int64_t>(r_state.iterations() * cr_text.size()));
}

void RunClasses(benchmark::State& r_state, const std::string& cr_text)
{
    const FixedString v_text(cr_text.data(), static_cast<uint32_t>(cr_text.size()));
    for (auto _ : r_state) {
        const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(v_text);
        const FixedString v_out = p_root->GetJSONExp();
        benchmark::DoNotOptimize(v_out.GetString());
    }
    r_state.SetBytesProcessed(static_cast<int64_t>(r_state.iterations() * cr_text.size()));
}

std::string LargeBodyOfSmallObjects()
{
    constexpr size_t BODY = 921697;
    const std::string v_item = R"({"a":[1,2,3],"b":"c"})";
    std::string v_text = R"({"method":"desiredPtz","job_id":"bench-large","pad":[)";
    while (v_text.size() + v_item.size() + 3 < BODY) {
        v_text += v_item;
        v_text += ',';
    }
    v_text.back() = ']';
    v_text += '}';
    return v_text;
}

double ThreadCpuSeconds()
{
    timespec v_now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &v_now);
    return static_cast<double>(v_now.tv_sec) + static_cast<double>(v_now.tv_nsec) / 1e9;
}

void BM_LargeBodyParseFreeTrim(benchmark::State& r_state)
{
    const std::string v_body = LargeBodyOfSmallObjects();
    const FixedString v_text(v_body.data(), static_cast<uint32_t>(v_body.size()));
    double v_parse = 0;
    double v_free = 0;
    double v_trim = 0;
    for (auto _ : r_state) {
        const double v_begin = ThreadCpuSeconds();
        std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(v_text);
        benchmark::DoNotOptimize(p_root.get());
        const double v_parsed = ThreadCpuSeconds();
        p_root.reset();
        const double v_freed = ThreadCpuSeconds();
        GiveBackFreeHeap();
        const double v_trimmed = ThreadCpuSeconds();
        v_parse += v_parsed - v_begin;
        v_free += v_freed - v_parsed;
        v_trim += v_trimmed - v_freed;
    }
    const double v_runs = static_cast<double>(r_state.iterations());
    r_state.counters["parse_ms"] = 1000.0 * v_parse / v_runs;
    r_state.counters["free_ms"] = 1000.0 * v_free / v_runs;
    r_state.counters["trim_ms"] = 1000.0 * v_trim / v_runs;
    r_state.counters["trim_over_parse"] = v_parse > 0 ? v_trim / v_parse : 0;
    r_state.SetBytesProcessed(static_cast<int64_t>(r_state.iterations() * v_body.size()));
}

void BM_JsonC_DirectMethod(benchmark::State& r_state) { RunJsonC(r_state, DirectMethodMessage()); }
void BM_Classes_DirectMethod(benchmark::State& r_state) { RunClasses(r_state, DirectMethodMessage()); }
void BM_JsonC_CameraInfo(benchmark::State& r_state) { RunJsonC(r_state, CameraInformationReport()); }
void BM_Classes_CameraInfo(benchmark::State& r_state) { RunClasses(r_state, CameraInformationReport()); }

} // namespace

BENCHMARK(BM_JsonC_DirectMethod);
BENCHMARK(BM_Classes_DirectMethod);
BENCHMARK(BM_JsonC_CameraInfo);
BENCHMARK(BM_Classes_CameraInfo);
BENCHMARK(BM_LargeBodyParseFreeTrim)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
