// Camera HTTP worker overhead: 1,000 sequential GET requests to the loopback test peer
// through the worker (blocking calls, one connection per request), against the same
// requests made with plain libcurl easy calls in a loop (also one handle and connection
// per request). Both run in one process, interleaved in blocks, and the ratio is reported.
#include <benchmark/benchmark.h>

#include <string>

#include <curl/curl.h>

#include "DURedEzo_HTTPCommToCamSync.h"
#include "DURedEzo_Time.h"
#include "support/HttpPeer.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Should stay a multiple of BLOCK, because each pass of the outer loop sends a full block: 1000 /
// 50 gives 20 passes, while 1010 would send 1,050 requests each way.
constexpr int REQUESTS = 1000;
constexpr int BLOCK = 50;

// Claims every byte as consumed; any other count would make libcurl end the transfer with a write
// error. The headers come through here too, because of CURLOPT_HEADER.
size_t Discard(char*, size_t v_size, size_t v_count, void*)
{
    return v_size * v_count;
}

bool PlainGet(const std::string& cr_url)
{
    // A fresh handle per call starts with no cached connection, and the cleanup below closes the
    // one it opened, so nothing is reused between requests.
    CURL* p_curl = curl_easy_init();
    curl_easy_setopt(p_curl, CURLOPT_URL, cr_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, &Discard);
    // Keeps libcurl from using signals for its timeouts, as the process has other threads.
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(p_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    long v_code = 0;
    const bool v_ok = curl_easy_perform(p_curl) == CURLE_OK &&
                      curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &v_code) == CURLE_OK && v_code == 200;
    curl_easy_cleanup(p_curl);
    return v_ok;
}

bool WorkerGet(HttpCommToCameraThread& r_worker, const std::string& cr_address)
{
    int16_t v_code = 0;
    return SendHttpRequestToCameraVia(r_worker, &v_code, nullptr, nullptr, 10, false, false, cr_address, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0) &&
           v_code == 200;
}

void BM_CameraWorkerVersusPlainCurl(benchmark::State& r_state)
{
    LogThreshold.store(2);
    testsupport::HttpPeer v_peer; // also initialises libcurl once
    if (!v_peer.Start()) {
        r_state.SkipWithError("the test peer did not start");
        return;
    }
    HttpCommToCameraThread v_worker;
    v_worker.StartThread(true);
    const std::string v_address = v_peer.Address("/status/200");
    const std::string v_url = "http://" + v_address;
    for (auto _ : r_state) {
        int64_t v_worker_ms = 0;
        int64_t v_plain_ms = 0;
        int v_failures = 0;
        for (int v_done = 0; v_done < REQUESTS; v_done += BLOCK) {
            // The clock counts whole milliseconds, so a block of 50 is timed at once; timing
            // single short requests would mostly record 0.
            int64_t v_start = MonotonicMilliSeconds();
            for (int v_i = 0; v_i < BLOCK; ++v_i) {
                v_failures += PlainGet(v_url) ? 0 : 1;
            }
            v_plain_ms += MonotonicMilliSeconds() - v_start;
            v_start = MonotonicMilliSeconds();
            for (int v_i = 0; v_i < BLOCK; ++v_i) {
                v_failures += WorkerGet(v_worker, v_address) ? 0 : 1;
            }
            v_worker_ms += MonotonicMilliSeconds() - v_start;
        }
        r_state.counters["worker_ms"] = static_cast<double>(v_worker_ms);
        r_state.counters["plain_curl_ms"] = static_cast<double>(v_plain_ms);
        // Above 1 the worker is slower: 300 ms against 200 ms gives 1.5. A plain time of 0 reports
        // 0.0 instead of dividing by it.
        r_state.counters["ratio"] = v_plain_ms > 0 ? static_cast<double>(v_worker_ms) / v_plain_ms : 0.0;
        r_state.counters["failures"] = v_failures;
    }
    v_worker.StopWorker(5000);
}

} // namespace

// One iteration already sends 2,000 requests, and the counters are overwritten, not summed, by
// each iteration.
BENCHMARK(BM_CameraWorkerVersusPlainCurl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
