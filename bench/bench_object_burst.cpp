// bench_object_burst.cpp
// The whole client as on a gateway box (support/WholeClient.h), recording and delivering,
// hit by bursts of large direct methods whose bodies are many small objects:
// BENCH_OBJECT_BURSTS (4) bursts, BENCH_OBJECT_BURST_GAP_S (25) s apart, each of
// BENCH_OBJECT_METHODS (40) "desiredPtz" methods of about BENCH_OBJECT_BYTES (921,697)
// bytes, nearly all of it an array of the object {"a":[1,2,3],"b":"c"}, sent as fast as the
// client reads them. Such a body costs its parse far more than its bytes (a value per
// object, per element, per text). It reports the client's resident memory:
//  - its quiet level (recording, no methods);
//  - for each burst, the most it reached while the burst was read and answered (sampled
//    every 10 ms), the level when every method had its answer, and the level when the
//    next burst began;
//  - the level every 10 s for a minute after the last burst's end;
// and the answers of each burst (a final "OK" or NG for every method), whether the
// channel dropped meanwhile, and the client's VmHWM.
// Needs root (the peers listen on port 443 of loopback addresses) and /usr/bin/python3.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_client_memory.h"
#include "support/FakeServiceClient.h"
#include "support/ServiceEvents.h"
#include "support/SyslogSocket.h"
#include "support/Wait.h"
#include "support/WholeClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::EnvSize;
using benchsupport::RssSampler;
using benchsupport::StatusMb;

constexpr size_t DEFAULT_BURSTS = 4;
constexpr size_t DEFAULT_GAP_S = 25;
constexpr size_t DEFAULT_METHODS = 40;
constexpr size_t DEFAULT_BYTES = 921697;
constexpr const char* ITEM = R"({"a":[1,2,3],"b":"c"})";
constexpr const char* START_JOB = "bench-start";
constexpr auto AFTER_LAST = std::chrono::seconds(60);
constexpr auto AFTER_STEP = std::chrono::seconds(10);

// The final answers ("OK" or NG) of one burst's methods, and the connections that ended,
// from the burst's start on; the service's events read incrementally (each once).
struct BurstAnswers {
    explicit BurstAnswers(const std::string& cr_job) : mv_job("\"job_id\":\"" + cr_job + "\"") {}

    void Update(const testsupport::FakeServiceClient& cr_service)
    {
        for (const std::string& cr_line : cr_service.EventsFrom(mv_seen)) {
            ++mv_seen;
            if (cr_line.find("\"ev\":\"disconnect\"") != std::string::npos) {
                ++mv_disconnects;
            } else if (cr_line.find("\"ev\":\"flood_done\"") != std::string::npos) {
                mv_sent = static_cast<long>(testsupport::NumberMember(cr_line, "sent"));
            } else {
                std::string v_body;
                if (testsupport::WholeReportText(cr_line, v_body) && v_body.find(mv_job) != std::string::npos) {
                    mv_ok += v_body.find("\"result\":\"OK\"") != std::string::npos ? 1 : 0;
                    mv_ng += v_body.find("\"result\":\"NG\"") != std::string::npos ? 1 : 0;
                }
            }
        }
    }
    bool AllAnswered() const { return mv_sent >= 0 && mv_ok + mv_ng >= static_cast<size_t>(mv_sent); }

    const std::string mv_job;
    size_t mv_seen = 0;
    long mv_sent = -1;  // the methods the service sent (once the flood is done)
    size_t mv_ok = 0;
    size_t mv_ng = 0;
    size_t mv_disconnects = 0;
};

} // namespace

int main()
{
    // The client's syslog lines go to a /dev/log of this process's own (and no further).
    if (!testsupport::EnterOwnDevNamespace()) {
        std::fprintf(stderr, "bench_object_burst: no /dev of its own (%s)\n", testsupport::OwnDevFailure().c_str());
        return 1;
    }
    testsupport::SyslogSocket v_syslog;
    const size_t v_bursts = EnvSize("BENCH_OBJECT_BURSTS", DEFAULT_BURSTS);
    const auto v_gap = std::chrono::seconds(EnvSize("BENCH_OBJECT_BURST_GAP_S", DEFAULT_GAP_S));
    const size_t v_methods = EnvSize("BENCH_OBJECT_METHODS", DEFAULT_METHODS);
    const size_t v_bytes = EnvSize("BENCH_OBJECT_BYTES", DEFAULT_BYTES);
    testsupport::WholeClient v_lab;
    if (!benchsupport::StartDeliveringClient(v_lab, "bench_object_burst", START_JOB)) {
        return 1;
    }
    testsupport::FakeServiceClient& r_service = v_lab.Service();
    const pid_t v_client = v_lab.Client().Pid();
    // The quiet level: recording and delivering, no methods, for a while.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double v_quiet_mb = StatusMb(v_client, "VmRSS");

    std::printf("%zu bursts %zu s apart of %zu \"desiredPtz\" methods of %zu bytes (arrays of %s) to the whole client\n",
                v_bursts, static_cast<size_t>(v_gap.count()), v_methods, v_bytes, ITEM);
    std::printf("  client RSS quiet: %.1f MB\n", v_quiet_mb);
    size_t v_disconnects = 0;
    Clock::time_point v_last_end = Clock::now();
    for (size_t v_burst = 1; v_burst <= v_bursts; ++v_burst) {
        const std::string v_job = "objects-" + std::to_string(v_burst);
        BurstAnswers v_answers(v_job);
        v_answers.mv_seen = r_service.Events().size();
        RssSampler v_sampler(v_client);
        const auto v_start = Clock::now();
        r_service.Command("flood_objects " + std::to_string(v_methods) + " " + std::to_string(v_bytes) + " " + v_job +
                          " " + ITEM);
        testsupport::WaitUntil(
            [&] {
                v_answers.Update(r_service);
                return v_answers.AllAnswered();
            },
            120000, 20);
        v_last_end = Clock::now();
        const double v_seconds = std::chrono::duration<double>(v_last_end - v_start).count();
        const double v_end_mb = StatusMb(v_client, "VmRSS");
        // The answers still on their way settle before the most is taken.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double v_peak_mb = v_sampler.Stop();
        v_disconnects += v_answers.mv_disconnects;
        std::printf("  burst %zu: %zu of %ld methods answered (%zu OK, %zu NG) in %.1f s; RSS at most %.1f MB (%+.1f), "
                    "%.1f MB when answered",
                    v_burst, v_answers.mv_ok + v_answers.mv_ng, v_answers.mv_sent, v_answers.mv_ok, v_answers.mv_ng,
                    v_seconds, v_peak_mb, v_peak_mb - v_quiet_mb, v_end_mb);
        if (v_burst < v_bursts) {
            std::this_thread::sleep_until(v_start + v_gap);
            std::printf(", %.1f MB when the next began", StatusMb(v_client, "VmRSS"));
        }
        std::printf("\n");
    }
    std::printf("  after the last burst's end:");
    double v_after_mb = 0;
    for (auto v_at = AFTER_STEP; v_at <= AFTER_LAST; v_at += AFTER_STEP) {
        std::this_thread::sleep_until(v_last_end + v_at);
        v_after_mb = StatusMb(v_client, "VmRSS");
        std::printf(" %.1f MB (%lld s)", v_after_mb, static_cast<long long>(v_at.count()));
    }
    std::printf("\n  a minute after: %.1f MB, %+.1f MB above the quiet level; VmHWM %.1f MB\n", v_after_mb,
                v_after_mb - v_quiet_mb, StatusMb(v_client, "VmHWM"));
    std::printf("  channel: %zu connections ended meanwhile (%s)\n", v_disconnects, v_disconnects == 0 ? "held" : "DROPPED");
    return 0;
}
