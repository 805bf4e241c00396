// bench_onvif_init.cpp
// A whole handler Init against the fake camera holding three leftover profiles (two of the
// client's, one other): wall time, exchanges per Init, and the share of the time spent in
// the client (building requests, parsing replies) against the time spent waiting for the
// camera (the sender's calls: transport plus the camera's answer, which includes its own
// schema validation of each request).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "OnvifHandler.h"
// The peer starter of the tests, compiled into this program only.
#include "support/PeerProcess.h"

using namespace ONVIFCommunicationLib;
using Clock = std::chrono::steady_clock;

namespace {

// The two profiles named ruziZEZ carry the same name that the benchmark passes to Init; old_run
// carries another, and the first two are marked fixed.
const char* const LEFTOVERS =
    R"({"profiles": [
      {"token": "profile_1_h264", "name": "h264", "fixed": true, "video_source": "vsrc-1", "video_encoder": "venc-h264",
       "audio_source": "asrc-1", "audio_encoder": "aenc-aac", "ptz": "ptz-1"},
      {"token": "profile_1_jpeg", "name": "jpeg", "fixed": true, "video_source": "vsrc-1", "video_encoder": "venc-jpeg"},
      {"token": "ruziZEZ_H264", "name": "ruziZEZ", "video_source": "vsrc-1", "video_encoder": "venc-h264-2"},
      {"token": "ruziZEZ_JPEG", "name": "ruziZEZ", "video_source": "vsrc-1", "video_encoder": "venc-jpeg"},
      {"token": "old_run", "name": "old", "video_source": "vsrc-1", "video_encoder": "venc-h264-2"}]})";

// Counts the sender's calls and the time spent in them.
class TimingSender : public IHttpSender
{
public:
    // Takes over the inner sender but only borrows the two totals, which must outlive it: a new
    // sender is made for each Init, while the sums run on over all of them.
    TimingSender(std::unique_ptr<IHttpSender> p_inner, int64_t* p_calls, double* p_seconds)
        : mp_inner(std::move(p_inner)), mp_calls(p_calls), mp_seconds(p_seconds)
    {
    }
    bool Send(uint16_t& r_status, std::string& r_response, int32_t v_timeout_sec, bool v_https, const std::string& cr_url,
              const std::string& cr_request) override
    {
        const Clock::time_point v_start = Clock::now();
        // The elapsed time and the call are counted whether or not an answer came, so a failed
        // exchange weighs in the totals too.
        const bool v_answered = mp_inner->Send(r_status, r_response, v_timeout_sec, v_https, cr_url, cr_request);
        *mp_seconds += std::chrono::duration<double>(Clock::now() - v_start).count();
        ++*mp_calls;
        return v_answered;
    }

private:
    std::unique_ptr<IHttpSender> mp_inner;
    // Plain numbers without a lock, so calls to Send must not overlap.
    int64_t* mp_calls;
    double* mp_seconds;
};

// True only when the transfer succeeded and the camera answered 200.
bool PostScenario(int v_port, const std::string& cr_json)
{
    CURL* p_curl = curl_easy_init();
    const std::string v_url = "http://127.0.0.1:" + std::to_string(v_port) + "/_scenario";
    curl_easy_setopt(p_curl, CURLOPT_URL, v_url.c_str());
    // libcurl keeps this pointer without copying the text, so cr_json must stay alive until the
    // transfer is over. The option also makes the request a POST.
    curl_easy_setopt(p_curl, CURLOPT_POSTFIELDS, cr_json.c_str());
    // Reporting the full size as consumed discards the reply; without a callback libcurl would
    // write it to stdout, among the results. The unary plus turns the lambda into the plain
    // function pointer that a variadic call needs.
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t v_size, size_t v_count, void*) { return v_size * v_count; });
    long v_status = 0;
    const bool v_sent = curl_easy_perform(p_curl) == CURLE_OK &&
                        curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &v_status) == CURLE_OK && v_status == 200;
    curl_easy_cleanup(p_curl);
    return v_sent;
}

void BM_InitWithThreeLeftoverProfiles(benchmark::State& r_state)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(4);
    testsupport::PeerProcess v_peer;
    if (!v_peer.StartPython("fake_camera.py", {}, 20000) || v_peer.Port() <= 0) {
        r_state.SkipWithError("fake camera did not start (run from the project root)");
        return;
    }
    // One worker serves the senders of all iterations, so starting its thread is not part of the
    // measured time.
    auto p_worker = std::make_shared<DURedEzo_RazirOvEVud::HttpCommToCameraThread>();
    p_worker->StartThread(true);
    int64_t v_calls = 0;
    double v_camera_seconds = 0.0;
    double v_total_seconds = 0.0;
    for (auto _ : r_state) {
        r_state.PauseTiming();
        // Posted again before each Init, off the clock, so that what the previous Init changed
        // does not carry over.
        if (!PostScenario(v_peer.Port(), LEFTOVERS)) {
            r_state.SkipWithError("scenario not accepted");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        auto p_sender = std::make_unique<TimingSender>(std::make_unique<HttpSender>(p_worker), &v_calls, &v_camera_seconds);
        auto p_handler = std::make_unique<OnvifHandler>(std::make_unique<OnvifClient>(std::move(p_sender)));
        r_state.ResumeTiming();
        // A clock of its own, because the sender's seconds are later subtracted from this same
        // interval.
        const Clock::time_point v_start = Clock::now();
        if (p_handler->Init("127.0.0.1", v_peer.Port(), "admin", "camera-pass", "ruziZEZ", "127.0.0.1", 1818) != ESuccess) {
            r_state.SkipWithError("Init failed");
            break;
        }
        v_total_seconds += std::chrono::duration<double>(Clock::now() - v_start).count();
        r_state.PauseTiming();
        // Destroyed while the timing is paused, so that only Init is measured.
        p_handler.reset();
        r_state.ResumeTiming();
    }
    // Reached after a break as well, when the iteration's handler is already gone.
    p_worker->StopWorker(10000);
    if (r_state.iterations() == 0) {
        return;
    }
    const double v_inits = static_cast<double>(r_state.iterations());
    r_state.counters["exchanges"] = static_cast<double>(v_calls) / v_inits;
    r_state.counters["camera_ms"] = 1000.0 * v_camera_seconds / v_inits;
    // What is left of Init outside the sender's calls. With 20 Inits taking 2.0 s, 1.5 s of it in
    // the sender, camera_ms is 75, client_ms 25 and client_pct 25.
    r_state.counters["client_ms"] = 1000.0 * (v_total_seconds - v_camera_seconds) / v_inits;
    r_state.counters["client_pct"] = v_total_seconds > 0 ? 100.0 * (v_total_seconds - v_camera_seconds) / v_total_seconds : 0;
}
// The fixed count keeps the library from choosing its own number of iterations.
BENCHMARK(BM_InitWithThreeLeftoverProfiles)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
