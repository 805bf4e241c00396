// bench_object_burst.cpp
// The whole client as on a gateway box (support/WholeClient.h), recording and delivering,
// hit by bursts of large direct methods whose bodies cost far more to read than their bytes
// (a value per object, per element, per text), one shape after the other:
//  - "small objects": 40 "desiredPtz" of 921,697 bytes of {"a":[1,2,3],"b":"c"};
//  - "{} side by side": 40 of 921,697 bytes of {};
//  - "nested arrays": 40 of 921,697 bytes of arrays nested 120 deep;
//  - "4 x 1 MB at once": 4 of 1,000,006 bytes of {"p":0};
//  - "a mix": 10 of each of the four above, sent together;
//  - "drain alone": the service down for BENCH_OBJECT_OUTAGE_S (90) seconds, so that the
//    client keeps its segments (its data trees are tmpfs mounts of 128 MB each, as the
//    end-to-end outage test has them, so that its stored-file limit keeps them all), then
//    up again: the pace at which the kept segments come;
//  - "drain beside small objects": the same outage, and 40 of small objects sent as soon as
//    the client is back, while it sends what it kept;
//  - "stop during a burst": 40 of small objects, and 0.3 s in the service's "stop" setting
//    (sent again until it is received), which closes the channel while methods wait (the
//    client then waits for its host, so this shape comes last).
// Each shape is sent as fast as the client reads it; meanwhile a small method
// ("requestReportPtz") goes every half second. For each shape it prints the client's
// resident memory beside its quiet level before the shape: the kernel's peak (VmHWM, set
// back to the resident size as the shape begins) and the level a minute after the shape's
// end (BENCH_OBJECT_AFTER_S); the answers (OK, NG by code), the small methods answered and
// refused, the client's CPU seconds, and whether the channel dropped; after an outage, the
// kept segments that came and their pace (segments a second from the first to the last).
// BENCH_OBJECT_SHAPES (a comma-separated list of the names above) runs some of them. The
// shapes run once for each log level that BENCH_OBJECT_LEVELS names (the setting's names,
// comma-separated; "WARNING,DEBUG" by default, "TRACE" too on demand), each on a fresh
// client whose start setting sets that level; at the end a table sets each shape's peak at
// every level beside its peak at the first one, and the pace of the delivery beside the
// burst against its pace alone, at each level.
// Needs root (the peers listen on port 443 of loopback addresses; VmHWM is set back through
// /proc/PID/clear_refs; the data trees are mounted in the process's own mount namespace) and
// /usr/bin/python3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DURedEzo_RecordingIf.h"
#include "bench_client_memory.h"
#include "support/FakeServiceClient.h"
#include "support/ServiceEvents.h"
#include "support/SyslogSocket.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "support/Wait.h"
#include "support/WholeClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::EnvSize;
using benchsupport::StatusMb;

constexpr const char* START_JOB = "bench-start";
constexpr size_t BODY = 921697;
constexpr size_t MEGABYTE_BODY = 1000006;
constexpr const char* SMALL_OBJECTS = R"({"a":[1,2,3],"b":"c"})";
constexpr const char* EMPTY_OBJECTS = "{}";
constexpr const char* ONE_MEMBER = R"({"p":0})";
constexpr auto PROBE_EVERY = std::chrono::milliseconds(500);
constexpr auto STOP_AFTER = std::chrono::milliseconds(300);
constexpr auto STOP_AGAIN = std::chrono::milliseconds(200);
// The files of the segments being recorded and sent live, which the RAM tree holds after
// a backlog has drained.
constexpr size_t LIVE_FILES = 4;
constexpr uint64_t DISK_BYTES = 128ULL * 1024 * 1024;  // each data tree's tmpfs

std::string NestedArrays()
{
    return std::string(120, '[') + std::string(120, ']');
}

// One flood of a shape: N methods of about SIZE bytes of ITEM.
struct Flood {
    size_t mv_methods;
    size_t mv_bytes;
    std::string mv_item;
};

struct Shape {
    const char* cp_name;
    std::vector<Flood> mv_floods;
    bool mv_stop;            // the "stop" setting 0.3 s in
    bool mv_outage = false;  // the service down for a while first, so that a backlog drains
};

// The client's CPU seconds so far (user and system), from /proc/PID/stat.
double CpuSeconds(pid_t v_pid)
{
    std::ifstream v_stat("/proc/" + std::to_string(v_pid) + "/stat");
    std::string v_text((std::istreambuf_iterator<char>(v_stat)), std::istreambuf_iterator<char>());
    const size_t v_end = v_text.rfind(')');
    if (v_end == std::string::npos) {
        return -1;
    }
    std::istringstream v_fields(v_text.substr(v_end + 2));
    std::string v_field;
    unsigned long long v_utime = 0;
    unsigned long long v_stime = 0;
    for (int v_i = 3; v_fields >> v_field; ++v_i) {
        if (v_i == 14) {
            v_utime = std::stoull(v_field);
        } else if (v_i == 15) {
            v_stime = std::stoull(v_field);
            break;
        }
    }
    return static_cast<double>(v_utime + v_stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sets the client's VmHWM back to its resident size (the kernel's "5" of clear_refs).
bool ResetPeak(pid_t v_pid)
{
    std::ofstream v_refs("/proc/" + std::to_string(v_pid) + "/clear_refs");
    v_refs << "5";
    v_refs.flush();
    return static_cast<bool>(v_refs);
}

// The answers of one shape, read from the service's events incrementally (each once).
struct ShapeAnswers {
    explicit ShapeAnswers(const std::string& cr_tag) : mv_tag("\"job_id\":\"" + cr_tag) {}

    void Update(const testsupport::FakeServiceClient& cr_service)
    {
        for (const std::string& cr_line : cr_service.EventsFrom(mv_seen)) {
            ++mv_seen;
            if (cr_line.find("\"ev\":\"disconnect\"") != std::string::npos) {
                ++mv_disconnects;
                continue;
            }
            if (cr_line.find("\"ev\":\"flood_done\"") != std::string::npos) {
                mv_sent += static_cast<size_t>(testsupport::NumberMember(cr_line, "sent"));
                ++mv_floods_done;
                continue;
            }
            std::string v_body;
            if (!testsupport::WholeReportText(cr_line, v_body) || v_body.find("\"method\":\"reportResult\"") == std::string::npos) {
                continue;
            }
            const bool v_probe = v_body.find("\"job_id\":\"probe-") != std::string::npos;
            if (!v_probe && v_body.find(mv_tag) == std::string::npos) {
                continue;
            }
            const bool v_ok = v_body.find("\"result\":\"OK\"") != std::string::npos;
            const bool v_ng = v_body.find("\"result\":\"NG\"") != std::string::npos;
            if (v_probe) {
                mv_probes_ok += v_ok ? 1 : 0;
                mv_probes_ng += v_ng ? 1 : 0;
                if (v_ng) {
                    ++mv_probe_refusals[testsupport::EventField(v_body, "message")];
                }
                continue;
            }
            mv_ok += v_ok ? 1 : 0;
            if (v_ng) {
                ++mv_ng[testsupport::EventField(v_body, "code")];
            }
        }
    }
    size_t Answered() const
    {
        size_t v_count = mv_ok;
        for (const auto& cr_code : mv_ng) {
            v_count += cr_code.second;
        }
        return v_count;
    }

    const std::string mv_tag;
    size_t mv_seen = 0;
    size_t mv_sent = 0;
    size_t mv_floods_done = 0;
    size_t mv_ok = 0;
    std::map<std::string, size_t> mv_ng;  // by code
    size_t mv_probes_ok = 0;
    size_t mv_probes_ng = 0;
    std::map<std::string, size_t> mv_probe_refusals;  // by message
    size_t mv_disconnects = 0;
};

std::vector<Shape> AllShapes()
{
    const std::string v_nested = NestedArrays();
    return {
        {"small objects", {{40, BODY, SMALL_OBJECTS}}, false},
        {"{} side by side", {{40, BODY, EMPTY_OBJECTS}}, false},
        {"nested arrays", {{40, BODY, v_nested}}, false},
        {"4 x 1 MB at once", {{4, MEGABYTE_BODY, ONE_MEMBER}}, false},
        {"a mix",
         {{10, BODY, SMALL_OBJECTS}, {10, BODY, EMPTY_OBJECTS}, {10, BODY, v_nested}, {10, MEGABYTE_BODY, ONE_MEMBER}},
         false},
        {"drain alone", {}, false, true},
        {"drain beside small objects", {{40, BODY, SMALL_OBJECTS}}, false, true},
        {"stop during a burst", {{40, BODY, SMALL_OBJECTS}}, true},  // last: the channel stays closed
    };
}

// The service down for v_outage, so that the client keeps its segments, then up again;
// true once the client has its connection back. r_from: the service's events from then on;
// r_up_ms: when it came up, on the system clock (as the segments' capture times).
bool Outage(testsupport::FakeServiceClient& r_service, std::chrono::seconds v_outage, size_t& r_from, int64_t& r_up_ms)
{
    if (r_service.Command("down") != "OK") {
        return false;
    }
    std::this_thread::sleep_for(v_outage);  // the outage itself, not a wait for the client
    r_from = r_service.Events().size();
    r_up_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (r_service.Command("up") != "OK") {
        return false;
    }
    return testsupport::WaitUntil(
        [&] {
            const std::vector<std::string> v_events = r_service.Events();
            for (size_t v_i = r_from; v_i < v_events.size(); ++v_i) {
                if (v_events[v_i].find("\"ev\":\"upgrade\"") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        60000, 50);
}

// The kept segments (captured before v_up_ms, the service's return on the system clock)
// that came from event v_from on: their count and their pace (a second, from the first to
// the last). Those the client kept in its RAM tree count as well as those it moved to
// storage.
struct Drain {
    size_t mv_segments = 0;
    double mv_seconds = 0;
    double Pace() const { return mv_seconds > 0 ? static_cast<double>(mv_segments - 1) / mv_seconds : 0; }
};

Drain KeptSegmentsFrom(const testsupport::FakeServiceClient& cr_service, size_t v_from, int64_t v_up_ms)
{
    Drain v_drain;
    double v_first = -1;
    double v_last = -1;
    for (const testsupport::ReceivedFile& cr_file : testsupport::ReceivedFiles(cr_service.Events())) {
        if (cr_file.mv_index < v_from || !cr_file.IsSegment() || cr_file.mv_capture >= v_up_ms) {
            continue;
        }
        ++v_drain.mv_segments;
        v_first = v_first < 0 ? cr_file.mv_t : v_first;
        v_last = cr_file.mv_t;
    }
    v_drain.mv_seconds = v_drain.mv_segments > 1 ? v_last - v_first : 0;
    return v_drain;
}

// The names of a comma-separated list in an environment variable (v_default when unset).
std::vector<std::string> EnvList(const char* cp_name, const char* cp_default)
{
    const char* cp_list = std::getenv(cp_name);
    std::stringstream v_list(cp_list != nullptr && *cp_list != '\0' ? cp_list : cp_default);
    std::vector<std::string> v_names;
    std::string v_name;
    while (std::getline(v_list, v_name, ',')) {
        v_names.push_back(v_name);
    }
    return v_names;
}

bool Selected(const char* cp_name)
{
    const std::vector<std::string> v_names = EnvList("BENCH_OBJECT_SHAPES", "");
    return v_names.empty() || std::find(v_names.begin(), v_names.end(), cp_name) != v_names.end();
}

// What one shape did at one log level.
struct ShapeResult {
    std::string mv_shape;
    double mv_quiet_mb = 0;
    double mv_peak_mb = 0;
    double mv_after_mb = 0;
    double mv_pace = -1;  // after an outage: kept segments a second
};

// Runs the selected shapes, one after the other, on a fresh whole client whose start setting
// sets the log level cr_level; prints a row for each and keeps what it did in r_results.
// False when the client could not be set up.
bool RunShapes(const std::string& cr_level, std::vector<ShapeResult>& r_results)
{
    const auto v_after = std::chrono::seconds(EnvSize("BENCH_OBJECT_AFTER_S", 60));
    const auto v_outage = std::chrono::seconds(EnvSize("BENCH_OBJECT_OUTAGE_S", 90));
    testsupport::TempDir v_disks;
    testsupport::TmpfsMount v_ram(v_disks.Path() + "/ram", DISK_BYTES);
    testsupport::TmpfsMount v_storage(v_disks.Path() + "/storage", DISK_BYTES);
    if (!v_ram.Mounted() || !v_storage.Mounted()) {
        std::fprintf(stderr, "bench_object_burst: the data trees could not be mounted\n");
        return false;
    }
    testsupport::WholeClient v_lab;
    if (!benchsupport::StartDeliveringClient(v_lab, "bench_object_burst", START_JOB, v_ram.Dir(), v_storage.Dir(),
                                             cr_level)) {
        return false;
    }
    testsupport::FakeServiceClient& r_service = v_lab.Service();
    const pid_t v_client = v_lab.Client().Pid();
    // The quiet level: recording and delivering, no methods, for a while.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("bursts of large \"desiredPtz\" methods to the whole client (log level %s), one shape after the other; MB are 2^20 bytes\n",
                cr_level.c_str());
    std::printf("  client RSS quiet at the start: %.1f MB\n", StatusMb(v_client, "VmRSS"));
    std::printf("  %-20s | %-36s | %-10s | %7s | %15s | %15s | %6s | %s\n", "shape", "answers", "small", "quiet",
                "peak (VmHWM)", "a minute after", "CPU s", "channel");
    size_t v_probe = 0;
    size_t v_shape_index = 0;
    for (const Shape& cr_shape : AllShapes()) {
        if (!Selected(cr_shape.cp_name)) {
            continue;
        }
        const std::string v_tag = "shape" + std::to_string(++v_shape_index) + "-";
        ShapeAnswers v_answers(v_tag);
        size_t v_back_from = 0;  // the service's events after the outage
        int64_t v_up_ms = 0;
        if (cr_shape.mv_outage && !Outage(r_service, v_outage, v_back_from, v_up_ms)) {
            std::printf("  %-20s   the client did not come back after the outage\n", cr_shape.cp_name);
            break;
        }
        const std::string v_kept_dir = v_lab.StorageDir() + DURedEzo_RazirOvEVud::KIND_PATH_MOVIE;
        const std::string v_ram_dir = v_lab.RamDir() + DURedEzo_RazirOvEVud::KIND_PATH_MOVIE;
        v_answers.mv_seen = r_service.Events().size();
        const double v_quiet_mb = StatusMb(v_client, "VmRSS");
        const double v_cpu_before = CpuSeconds(v_client);
        const bool v_peak_reset = ResetPeak(v_client);
        const auto v_start = Clock::now();
        size_t v_methods = 0;
        for (size_t v_i = 0; v_i < cr_shape.mv_floods.size(); ++v_i) {
            const Flood& cr_flood = cr_shape.mv_floods[v_i];
            v_methods += cr_flood.mv_methods;
            r_service.Command("flood_objects " + std::to_string(cr_flood.mv_methods) + " " +
                              std::to_string(cr_flood.mv_bytes) + " " + v_tag + std::to_string(v_i) + " " +
                              cr_flood.mv_item);
        }
        bool v_stop_sent = false;  // its "RECEIVED" has come
        size_t v_stops = 0;
        auto v_next_stop = v_start + STOP_AFTER;
        auto v_next_probe = v_start;
        const auto v_limit = v_start + std::chrono::seconds(cr_shape.mv_stop ? 30 : 150);
        while (Clock::now() < v_limit) {
            v_answers.Update(r_service);
            const bool v_drained = !cr_shape.mv_outage || (testsupport::CountFilesBelow(v_kept_dir) == 0 &&
                                                           testsupport::CountFilesBelow(v_ram_dir) <= LIVE_FILES);
            if (v_answers.mv_floods_done == cr_shape.mv_floods.size() && v_answers.Answered() >= v_answers.mv_sent &&
                !cr_shape.mv_stop && v_drained) {
                break;
            }
            // The stop goes while large methods wait; one refused because a method is in
            // progress is sent again.
            if (cr_shape.mv_stop && !v_stop_sent && Clock::now() >= v_next_stop) {
                r_service.Command("send " + testsupport::MethodMessageHex(
                                                R"({"method":"desiredSetting","job_id":")" + v_tag +
                                                R"(stop","record_format":"stop","log_level":"INFO"})"));
                v_next_stop += STOP_AGAIN;
                ++v_stops;
            }
            if (cr_shape.mv_stop && !v_stop_sent) {
                v_stop_sent = testsupport::ReportIndex(r_service.Events(), "\"job_id\":\"" + v_tag + "stop\",\"cause_method\":\"desiredSetting\",\"result\":\"RECEIVED\"") >= 0;
            }
            if (Clock::now() >= v_next_probe && !v_stop_sent) {
                r_service.Command("send " + testsupport::MethodMessageHex(R"({"method":"requestReportPtz","job_id":"probe-)" +
                                                                          std::to_string(++v_probe) + "\"}"));
                v_next_probe += PROBE_EVERY;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto v_end = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the last answers settle
        v_answers.Update(r_service);
        const double v_peak_mb = StatusMb(v_client, "VmHWM");
        std::this_thread::sleep_until(v_end + v_after);
        v_answers.Update(r_service);
        const double v_after_mb = StatusMb(v_client, "VmRSS");
        const double v_cpu = CpuSeconds(v_client) - v_cpu_before;

        std::string v_codes;
        for (const auto& cr_code : v_answers.mv_ng) {
            v_codes += ", NG " + cr_code.first + " " + std::to_string(cr_code.second);
        }
        char v_answer_text[160];
        std::snprintf(v_answer_text, sizeof(v_answer_text), "%zu/%zu in %.1f s: OK %zu%s", v_answers.Answered(),
                      v_methods, std::chrono::duration<double>(v_end - v_start).count(), v_answers.mv_ok, v_codes.c_str());
        char v_small_text[32];
        std::snprintf(v_small_text, sizeof(v_small_text), "%zu/%zu", v_answers.mv_probes_ok,
                      v_answers.mv_probes_ok + v_answers.mv_probes_ng);
        std::printf("  %-20s | %-36s | %-10s | %7.1f | %6.1f (%+6.1f) | %6.1f (%+6.1f) | %6.1f | %s%s\n", cr_shape.cp_name,
                    v_answer_text, v_small_text, v_quiet_mb, v_peak_mb, v_peak_mb - v_quiet_mb, v_after_mb,
                    v_after_mb - v_quiet_mb, v_cpu,
                    v_answers.mv_disconnects == 0 ? "held" : (std::to_string(v_answers.mv_disconnects) + " ended").c_str(),
                    v_peak_reset ? "" : " (VmHWM not set back)");
        ShapeResult v_result;
        v_result.mv_shape = cr_shape.cp_name;
        v_result.mv_quiet_mb = v_quiet_mb;
        v_result.mv_peak_mb = v_peak_mb;
        v_result.mv_after_mb = v_after_mb;
        if (cr_shape.mv_outage) {
            const Drain v_drain = KeptSegmentsFrom(r_service, v_back_from, v_up_ms);
            v_result.mv_pace = v_drain.Pace();
            std::printf("  %-20s   after %lld s without the service: %zu kept segments came in %.1f s, %.1f a second%s\n",
                        "", static_cast<long long>(v_outage.count()), v_drain.mv_segments, v_drain.mv_seconds,
                        v_drain.Pace(), testsupport::CountFilesBelow(v_kept_dir) == 0 ? "" : " (some still in storage)");
        }
        if (cr_shape.mv_stop) {
            std::printf("  %-20s   the stop setting sent %zu times, %s\n", "", v_stops,
                        v_stop_sent ? "received" : "never received");
        }
        for (const auto& cr_refusal : v_answers.mv_probe_refusals) {
            std::printf("  %-20s   small method refused %zu x: %s\n", "", cr_refusal.second, cr_refusal.first.c_str());
        }
        std::fflush(stdout);
        r_results.push_back(v_result);
        if (StatusMb(v_client, "VmRSS") < 0) {
            std::printf("  the client has ended\n");
            break;
        }
    }
    return true;
}

// The peak of each shape at each level above its quiet level, beside the first level's; and
// the pace of the delivery beside a burst against its pace alone.
void PrintLevels(const std::vector<std::string>& cr_levels, const std::map<std::string, std::vector<ShapeResult>>& cr_results)
{
    if (cr_levels.empty()) {
        return;
    }
    const std::string& cr_base = cr_levels.front();
    std::printf("peak above the quiet level (MB), by log level; in brackets the difference from %s\n", cr_base.c_str());
    std::printf("  %-28s", "shape");
    for (const std::string& cr_level : cr_levels) {
        std::printf(" | %-18s", cr_level.c_str());
    }
    std::printf("\n");
    for (const ShapeResult& cr_shape : cr_results.at(cr_base)) {
        const double v_base = cr_shape.mv_peak_mb - cr_shape.mv_quiet_mb;
        std::printf("  %-28s", cr_shape.mv_shape.c_str());
        for (const std::string& cr_level : cr_levels) {
            const std::vector<ShapeResult>& cr_level_results = cr_results.at(cr_level);
            const auto v_found = std::find_if(cr_level_results.begin(), cr_level_results.end(),
                                              [&cr_shape](const ShapeResult& cr_other) { return cr_other.mv_shape == cr_shape.mv_shape; });
            if (v_found == cr_level_results.end()) {
                std::printf(" | %-18s", "-");
                continue;
            }
            const double v_peak = v_found->mv_peak_mb - v_found->mv_quiet_mb;
            char v_cell[40];
            std::snprintf(v_cell, sizeof(v_cell), "%+7.1f (%+6.1f)", v_peak, v_peak - v_base);
            std::printf(" | %-18s", v_cell);
        }
        std::printf("\n");
    }
    for (const std::string& cr_level : cr_levels) {
        double v_alone = -1;
        double v_beside = -1;
        for (const ShapeResult& cr_shape : cr_results.at(cr_level)) {
            v_alone = cr_shape.mv_shape == "drain alone" ? cr_shape.mv_pace : v_alone;
            v_beside = cr_shape.mv_shape == "drain beside small objects" ? cr_shape.mv_pace : v_beside;
        }
        if (v_alone > 0 && v_beside >= 0) {
            std::printf("delivery at %s: %.1f segments a second beside the burst, %.1f alone: %.2f of its pace\n",
                        cr_level.c_str(), v_beside, v_alone, v_beside / v_alone);
        }
    }
    std::fflush(stdout);
}

} // namespace

int main()
{
    // The client's syslog lines go to a /dev/log of this process's own (and no further).
    if (!testsupport::EnterOwnDevNamespace()) {
        std::fprintf(stderr, "bench_object_burst: no /dev of its own (%s)\n", testsupport::OwnDevFailure().c_str());
        return 1;
    }
    testsupport::SyslogSocket v_syslog;
    const std::vector<std::string> v_levels = EnvList("BENCH_OBJECT_LEVELS", "WARNING,DEBUG");
    std::map<std::string, std::vector<ShapeResult>> v_results;  // by log level
    for (const std::string& cr_level : v_levels) {
        std::printf("== log level %s (set by the start setting)\n", cr_level.c_str());
        if (!RunShapes(cr_level, v_results[cr_level])) {
            return 1;
        }
    }
    PrintLevels(v_levels, v_results);
    return 0;
}
