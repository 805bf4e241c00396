// bench_json.cpp
// Parse and re-serialize through the JSON value classes against json-c called directly,
// for a direct-method message (~300 bytes) and a camera information report (~4 KB).
// The "ratio" counter of the class runs is their time over json-c's (run both first).
#include <string>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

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

void BM_JsonC_DirectMethod(benchmark::State& r_state) { RunJsonC(r_state, DirectMethodMessage()); }
void BM_Classes_DirectMethod(benchmark::State& r_state) { RunClasses(r_state, DirectMethodMessage()); }
void BM_JsonC_CameraInfo(benchmark::State& r_state) { RunJsonC(r_state, CameraInformationReport()); }
void BM_Classes_CameraInfo(benchmark::State& r_state) { RunClasses(r_state, CameraInformationReport()); }

} // namespace

BENCHMARK(BM_JsonC_DirectMethod);
BENCHMARK(BM_Classes_DirectMethod);
BENCHMARK(BM_JsonC_CameraInfo);
BENCHMARK(BM_Classes_CameraInfo);

BENCHMARK_MAIN();
