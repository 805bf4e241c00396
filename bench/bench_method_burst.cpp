// bench_method_burst.cpp
// The whole client as on a gateway box (support/WholeClient.h), recording and delivering,
// hit by a burst of direct methods whose job ids are long: BENCH_BURST_METHODS (1,200)
// "requestReportSetting" methods with job ids of BENCH_BURST_JOB_BYTES (900,000)
// characters, sent as fast as the client reads them, right after a "desiredSetting" whose
// "OK" comes while the burst is read (every method of the burst meets that setting in
// progress). It reports:
//  - the client's resident memory: its quiet level (recording, no methods) and the most
//    it reached while the burst was read and answered (sampled every 10 ms, and VmHWM);
//  - whether the channel dropped (connections the service saw end and begin meanwhile);
//  - the burst's answers the service received ("RECEIVED", NG, "OK") against the methods;
//  - whether the setting's "RECEIVED" and "OK" (kept answers) arrived;
//  - segments delivered meanwhile and data files left in the client's storage tree;
//  - the client's warning and error lines meanwhile (syslog, read on this process's own
//    /dev/log), each with its count.
// Needs root (the peers listen on port 443 of loopback addresses) and /usr/bin/python3.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_client_memory.h"
#include "support/FakeServiceClient.h"
#include "support/HttpPeer.h"
#include "support/ProcessStats.h"
#include "support/ServiceEvents.h"
#include "support/SyslogSocket.h"
#include "support/Wait.h"
#include "support/WholeClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::EnvSize;
using benchsupport::RssSampler;
using benchsupport::StatusMb;

constexpr size_t DEFAULT_METHODS = 1200;
constexpr size_t DEFAULT_JOB_BYTES = 900 * 1000;
constexpr const char* START_JOB = "bench-start";
constexpr const char* BURST_SETTING_JOB = "burst-setting";
constexpr const char* BURST_JOB = "burst-";  // the start of every job id of the burst

// What the service saw from the burst's start on, read incrementally (each event once).
struct BurstView {
    size_t mv_seen = 0;
    size_t mv_received = 0;  // "RECEIVED" of a burst method
    size_t mv_ng = 0;        // NG of a burst method
    size_t mv_ok = 0;        // "OK" of a burst method
    size_t mv_disconnects = 0;
    size_t mv_upgrades = 0;
    size_t mv_live_segments = 0;    // segments delivered as they were recorded
    size_t mv_stored_segments = 0;  // segments delivered from the storage tree (not acknowledged before)
    long mv_flood_sent = -1;  // the methods the service sent (once the flood is done)
    bool mv_setting_received = false;
    bool mv_setting_ok = false;

    void Update(const testsupport::FakeServiceClient& cr_service)
    {
        for (const std::string& cr_line : cr_service.EventsFrom(mv_seen)) {
            ++mv_seen;
            if (cr_line.find("\"ev\":\"disconnect\"") != std::string::npos) {
                ++mv_disconnects;
            } else if (cr_line.find("\"ev\":\"upgrade\"") != std::string::npos) {
                ++mv_upgrades;
            } else if (cr_line.find("\"ev\":\"flood_done\"") != std::string::npos) {
                mv_flood_sent = static_cast<long>(testsupport::NumberMember(cr_line, "sent"));
            } else if (cr_line.find("\"ev\":\"file\"") != std::string::npos) {
                const std::string v_kind = testsupport::EventField(cr_line, "kind");
                mv_live_segments += v_kind == "0101" ? 1 : 0;
                mv_stored_segments += v_kind == "8101" ? 1 : 0;
            } else {
                CountAnswer(cr_line);
            }
        }
    }
    size_t Answered() const { return mv_received + mv_ng; }

private:
    void CountAnswer(const std::string& cr_line)
    {
        std::string v_body;
        if (!testsupport::WholeReportText(cr_line, v_body)) {
            return;
        }
        const auto v_has = [&v_body](const std::string& cr_text) { return v_body.find(cr_text) != std::string::npos; };
        if (v_has(std::string("\"job_id\":\"") + BURST_SETTING_JOB + "\"")) {
            mv_setting_received = mv_setting_received || v_has("\"result\":\"RECEIVED\"");
            mv_setting_ok = mv_setting_ok || v_has("\"result\":\"OK\"");
        } else if (v_has(std::string("\"job_id\":\"") + BURST_JOB)) {
            mv_received += v_has("\"result\":\"RECEIVED\"") ? 1 : 0;
            mv_ng += v_has("\"result\":\"NG\"") ? 1 : 0;
            mv_ok += v_has("\"result\":\"OK\"") ? 1 : 0;
        }
    }
};

// The client's warning and error lines from v_from on, each text once with its count
// (digits left out, so that lines that differ only in numbers count as one), most first.
std::vector<std::pair<size_t, std::string>> WarningLines(const testsupport::SyslogSocket& cr_syslog, size_t v_from)
{
    std::map<std::string, size_t> v_counts;
    const std::vector<std::string> v_lines = cr_syslog.Lines();
    for (size_t v_i = v_from; v_i < v_lines.size(); ++v_i) {
        const std::string& cr_line = v_lines[v_i];
        const size_t v_level = std::min(cr_line.find("[WARNG]"), cr_line.find("[ERROR]"));
        if (v_level == std::string::npos) {
            continue;
        }
        std::string v_text;
        for (char v_char : cr_line.substr(v_level, 160)) {
            if (v_char < '0' || v_char > '9') {
                v_text.push_back(v_char);
            }
        }
        ++v_counts[v_text];
    }
    std::vector<std::pair<size_t, std::string>> v_sorted;
    for (const auto& cr_entry : v_counts) {
        v_sorted.emplace_back(cr_entry.second, cr_entry.first);
    }
    std::sort(v_sorted.rbegin(), v_sorted.rend());
    return v_sorted;
}

} // namespace

int main()
{
    // The client's syslog lines go to a /dev/log of this process's own.
    if (!testsupport::EnterOwnDevNamespace()) {
        std::fprintf(stderr, "bench_method_burst: no /dev of its own (%s)\n", testsupport::OwnDevFailure().c_str());
        return 1;
    }
    testsupport::SyslogSocket v_syslog;
    const size_t v_methods = EnvSize("BENCH_BURST_METHODS", DEFAULT_METHODS);
    const size_t v_job_bytes = EnvSize("BENCH_BURST_JOB_BYTES", DEFAULT_JOB_BYTES);
    testsupport::WholeClient v_lab;
    if (!benchsupport::StartDeliveringClient(v_lab, "bench_method_burst", START_JOB)) {
        return 1;
    }
    testsupport::FakeServiceClient& r_service = v_lab.Service();
    const pid_t v_client = v_lab.Client().Pid();
    // The quiet level: recording and delivering, no methods, for a while.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double v_quiet_mb = StatusMb(v_client, "VmRSS");
    const double v_hwm_before_mb = StatusMb(v_client, "VmHWM");

    BurstView v_view;
    v_view.mv_seen = r_service.Events().size();
    const size_t v_lines_before = v_syslog.Lines().size();
    const size_t v_stored_before = testsupport::CountFilesBelow(v_lab.StorageDir());
    RssSampler v_sampler(v_client);
    const auto v_start = Clock::now();
    r_service.Command("send " + testsupport::MethodMessageHex(testsupport::WholeClientSettingBody(BURST_SETTING_JOB, 1024)));
    testsupport::WaitUntil(
        [&] {
            v_view.Update(r_service);
            return v_view.mv_setting_received;
        },
        10000, 5);
    r_service.Command("flood_long_jobs " + std::to_string(v_methods) + " " + std::to_string(v_job_bytes) + " " +
                      BURST_JOB + " requestReportSetting");
    // Until every method the service sent is answered and the setting's "OK" is in, or
    // nothing more has come for 30 s once the service has sent them all.
    size_t v_last_seen = 0;
    auto v_last_news = Clock::now();
    const bool v_done = testsupport::WaitUntil(
        [&] {
            v_view.Update(r_service);
            if (v_view.mv_seen != v_last_seen) {
                v_last_seen = v_view.mv_seen;
                v_last_news = Clock::now();
            }
            const bool v_all = v_view.mv_flood_sent >= 0 &&
                               v_view.Answered() >= static_cast<size_t>(v_view.mv_flood_sent) && v_view.mv_setting_ok;
            return v_all || (v_view.mv_flood_sent >= 0 && Clock::now() - v_last_news > std::chrono::seconds(30));
        },
        600000, 50) && v_view.Answered() >= static_cast<size_t>(v_view.mv_flood_sent) && v_view.mv_setting_ok;
    const double v_seconds = std::chrono::duration<double>(Clock::now() - v_start).count();
    // The answers still on their way settle; then the most the client held.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    v_view.Update(r_service);
    const double v_peak_mb = v_sampler.Stop();
    const double v_hwm_after_mb = StatusMb(v_client, "VmHWM");
    const double v_after_mb = StatusMb(v_client, "VmRSS");
    const size_t v_stored_after = testsupport::CountFilesBelow(v_lab.StorageDir());

    std::printf("Burst of %zu \"requestReportSetting\" methods with job ids of %zu characters to the whole client, "
                "right after a \"desiredSetting\" (%s within 600 s, %.1f s)\n",
                v_methods, v_job_bytes, v_done ? "all answered" : "NOT all answered", v_seconds);
    if (!v_syslog.Ok()) {
        std::printf("  (no client log: %s)\n", v_syslog.Reason().c_str());
    }
    std::printf("  client RSS: quiet %.1f MB, at most %.1f MB while the burst was read (%+.1f MB), %.1f MB after; "
                "VmHWM %.1f -> %.1f MB\n",
                v_quiet_mb, v_peak_mb, v_peak_mb - v_quiet_mb, v_after_mb, v_hwm_before_mb, v_hwm_after_mb);
    std::printf("  channel: %zu connections ended, %zu begun meanwhile (%s)\n", v_view.mv_disconnects,
                v_view.mv_upgrades, v_view.mv_disconnects == 0 ? "held" : "DROPPED");
    std::printf("  burst: %ld methods sent, %zu answered (%zu RECEIVED, %zu NG, %zu OK)\n", v_view.mv_flood_sent,
                v_view.Answered(), v_view.mv_received, v_view.mv_ng, v_view.mv_ok);
    std::printf("  kept answers of the setting: RECEIVED %s, OK %s\n", v_view.mv_setting_received ? "arrived" : "LOST",
                v_view.mv_setting_ok ? "arrived" : "LOST");
    std::printf("  segments delivered meanwhile: %zu live, %zu from storage; data files in the storage tree %zu -> %zu\n",
                v_view.mv_live_segments, v_view.mv_stored_segments, v_stored_before, v_stored_after);
    std::printf("  client warning and error lines meanwhile (count, text without digits):\n");
    for (const auto& cr_entry : WarningLines(v_syslog, v_lines_before)) {
        std::printf("    %6zu  %s\n", cr_entry.first, cr_entry.second.c_str());
    }
    return 0;
}
