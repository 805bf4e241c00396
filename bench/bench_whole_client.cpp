// bench_whole_client.cpp
// The whole client as on a gateway box (support/WholeClient.h: the client process against
// the registration API, the service, the host, the ONVIF camera and the RTSP stream, all
// on loopback), recording a 1080p, 25 fps, 4 Mbit/s stream with AAC audio and delivering
// every segment to the service, for BENCH_WHOLE_SECONDS (default 120) once the setting
// runs: the first half without direct methods, the second half with them
// ("requestReportSetting", each sent once the one before is answered, 200 ms apart). In
// the same run, side by side:
//  - the client's CPU time (user + system) and peak resident memory (VmHWM) against the
//    bare gst-launch-1.0 pipeline of the recorder recording the same stream at the same
//    time, as a ratio over the half without methods (goals: CPU at most 1.10 times,
//    resident memory at most 10 MB above);
//  - the CPU per method: the client's CPU of the half with methods less what the half
//    without them used in as long, over the methods;
//  - direct method to "RECEIVED" on the service's clock: p50, p99 (goal: p99 under 5 ms);
//  - gateway status files written per method (the files the host took in the half with
//    methods, over the methods);
//  - client start to the "reportDevice" the service received (registered start);
//  - segment written (moved into the live RAM directory, seen by inotify) to acknowledged
//    (the service's acknowledgement): p50, p95, p99 (goal: p95 under 1.2 s).
// The bench's own polling reads only the service's new events, so that its CPU does not
// crowd the client's. Needs root (the peers listen on port 443 of loopback addresses) and
// /usr/bin/python3.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/FakeServiceClient.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/ServiceEvents.h"
#include "support/Wait.h"
#include "support/WholeClient.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEFAULT_SECONDS = 120;
constexpr const char* SETTING_JOB = "bench-setting";

double Now()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of a process so far, from /proc/<pid>/stat; -1 when gone.
double CpuSeconds(pid_t v_pid)
{
    const std::string v_stat = testsupport::ReadWholeFile("/proc/" + std::to_string(v_pid) + "/stat");
    const size_t v_end = v_stat.rfind(')');
    if (v_end == std::string::npos) {
        return -1;
    }
    // After the command: state (field 3) ... utime (14) and stime (15).
    std::vector<std::string> v_fields;
    size_t v_at = v_end + 2;
    while (v_at < v_stat.size() && v_fields.size() < 13) {
        const size_t v_space = v_stat.find(' ', v_at);
        v_fields.push_back(v_stat.substr(v_at, v_space - v_at));
        v_at = v_space == std::string::npos ? v_stat.size() : v_space + 1;
    }
    if (v_fields.size() < 13) {
        return -1;
    }
    const double v_ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::strtod(v_fields[11].c_str(), nullptr) + std::strtod(v_fields[12].c_str(), nullptr)) / v_ticks;
}

// The peak resident memory of a process (VmHWM), in MB; -1 when gone.
double PeakRssMb(pid_t v_pid)
{
    const std::string v_text = testsupport::ReadWholeFile("/proc/" + std::to_string(v_pid) + "/status");
    const size_t v_at = v_text.find("VmHWM:");
    return v_at == std::string::npos ? -1 : std::strtod(v_text.c_str() + v_at + 6, nullptr) / 1024.0;
}

// The capture time (ms since the epoch) of a data file named "YYYYMMDD_HHMMSS_mmm..." in
// local time, as the client names them; -1 for another name.
int64_t CaptureOfName(const std::string& cr_name)
{
    std::tm v_tm{};
    int v_ms = 0;
    if (std::sscanf(cr_name.c_str(), "%4d%2d%2d_%2d%2d%2d_%3d", &v_tm.tm_year, &v_tm.tm_mon, &v_tm.tm_mday,
                    &v_tm.tm_hour, &v_tm.tm_min, &v_tm.tm_sec, &v_ms) != 7) {
        return -1;
    }
    v_tm.tm_year -= 1900;
    v_tm.tm_mon -= 1;
    v_tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&v_tm)) * 1000 + v_ms;
}

// When each segment appeared in the live RAM directory (inotify, on this process's clock),
// by capture time; watched on a thread of its own until stopped.
class LiveDirWatch
{
public:
    bool Start(const std::string& cr_dir)
    {
        mv_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (mv_fd < 0 || ::inotify_add_watch(mv_fd, cr_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            return false;
        }
        mv_thread = std::thread([this] { Loop(); });
        return true;
    }
    void Stop()
    {
        mv_stop = true;
        if (mv_thread.joinable()) {
            mv_thread.join();
        }
        if (mv_fd >= 0) {
            ::close(mv_fd);
        }
    }
    std::map<int64_t, double> Seen()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_seen;
    }

private:
    void Loop()
    {
        alignas(inotify_event) char v_buffer[64 * 1024];
        while (!mv_stop) {
            // Woken by the next event; the time-out only bounds the reaction to a stop.
            pollfd v_poll{mv_fd, POLLIN, 0};
            if (::poll(&v_poll, 1, 100) <= 0) {
                continue;
            }
            const ssize_t v_n = ::read(mv_fd, v_buffer, sizeof(v_buffer));
            if (v_n <= 0) {
                continue;
            }
            const double v_now = Now();
            for (ssize_t v_at = 0; v_at < v_n;) {
                const auto* cp_event = reinterpret_cast<const inotify_event*>(v_buffer + v_at);
                const std::string v_name = cp_event->len > 0 ? cp_event->name : "";
                const int64_t v_capture = CaptureOfName(v_name);
                if (v_capture >= 0 && v_name.size() > 3 && v_name.compare(v_name.size() - 3, 3, ".ts") == 0) {
                    std::lock_guard<std::mutex> v_lock(mv_mutex);
                    mv_seen.emplace(v_capture, v_now); // the first sight counts
                }
                v_at += static_cast<ssize_t>(sizeof(inotify_event) + cp_event->len);
            }
        }
    }

    int mv_fd = -1;
    std::atomic<bool> mv_stop{false};
    std::thread mv_thread;
    std::mutex mv_mutex; // guards mv_seen
    std::map<int64_t, double> mv_seen;
};

std::vector<std::string> BarePipeline(const std::string& cr_uri, const std::string& cr_dir)
{
    return {"/usr/bin/gst-launch-1.0", "-q", "-e", "mpegtsmux", "name=mmux", "!", "hlssink",
            "playlist-location=" + cr_dir + "/playlist.m3u8", "location=" + cr_dir + "/bare_%05d.ts",
            "playlist-length=5", "max-files=5", "target-duration=1", "rtspsrc", "buffer-mode=4",
            std::string("user-id=") + testsupport::WHOLE_CLIENT_CAMERA_USER,
            std::string("user-pw=") + testsupport::WHOLE_CLIENT_CAMERA_PASSWORD, "location=" + cr_uri, "name=cam_src",
            "cam_src.", "!", "capsfilter", "caps=application/x-rtp, media=video, encoding-name=H264", "!", "queue", "!",
            "rtpjitterbuffer", "!", "rtph264depay", "!", "h264parse", "!",
            "video/x-h264,stream-format=byte-stream,alignment=au", "!", "mmux.", "cam_src.", "!", "capsfilter",
            "caps=application/x-rtp, media=audio, encoding-name=MPEG4-GENERIC", "!", "queue", "!", "rtpjitterbuffer",
            "!", "rtpmp4gdepay", "!", "aacparse", "!", "mmux."};
}

// The service's events, read incrementally: each look copies only the lines that are new.
class EventTail
{
public:
    explicit EventTail(const testsupport::FakeServiceClient& cr_service) : mr_service(cr_service) {}
    // Takes in the new lines; all lines so far.
    const std::vector<std::string>& Update()
    {
        std::vector<std::string> v_new = mr_service.EventsFrom(mv_lines.size());
        mv_lines.insert(mv_lines.end(), std::make_move_iterator(v_new.begin()), std::make_move_iterator(v_new.end()));
        return mv_lines;
    }

private:
    const testsupport::FakeServiceClient& mr_service;
    std::vector<std::string> mv_lines;
};

// Direct methods in a row until the deadline; the times from each to its "RECEIVED" (ms),
// one entry per method sent (-1 when either time is missing).
std::vector<double> MethodsUntil(testsupport::FakeServiceClient& r_service, EventTail& r_tail, double v_deadline)
{
    std::vector<double> v_ms;
    for (int v_i = 0; Now() < v_deadline; ++v_i) {
        const std::string v_job = "bench-" + std::to_string(v_i);
        const size_t v_from = r_tail.Update().size();
        r_service.Command("send " + testsupport::MethodMessageHex("{\"method\":\"requestReportSetting\",\"job_id\":\"" +
                                                                  v_job + "\"}"));
        const std::string v_result = "\"job_id\":\"" + v_job + "\",\"cause_method\":\"requestReportSetting\",\"result\":\"";
        // Only the lines since the method was sent are looked through.
        testsupport::WaitUntil([&] { return testsupport::ReportIndex(r_tail.Update(), v_result + "OK", v_from) >= 0; },
                               10000, 2);
        const std::vector<std::string>& cr_events = r_tail.Update();
        double v_sent_t = -1;
        for (size_t v_e = v_from; v_e < cr_events.size(); ++v_e) {
            if (cr_events[v_e].find("\"ev\":\"sent\"") != std::string::npos) {
                v_sent_t = testsupport::NumberMember(cr_events[v_e], "t");
                break;
            }
        }
        const double v_received_t = testsupport::ReportTime(cr_events, v_result + "RECEIVED", v_from);
        v_ms.push_back(v_sent_t > 0 && v_received_t > 0 ? (v_received_t - v_sent_t) * 1000.0 : -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // spread over the run
    }
    return v_ms;
}

// The CPU seconds of the client and of the bare pipeline over one phase.
struct PhaseCpu {
    double mv_client = 0;
    double mv_bare = 0;
    double mv_seconds = 0;
};

} // namespace

int main()
{
    const char* cp_seconds = std::getenv("BENCH_WHOLE_SECONDS");
    const int v_seconds = cp_seconds != nullptr && std::atoi(cp_seconds) > 0 ? std::atoi(cp_seconds) : DEFAULT_SECONDS;
    testsupport::EnsureCurlGlobalInit();
    testsupport::WholeClientOptions v_options;
    v_options.mv_rtsp_server = RTSP_SERVER_PATH;
    v_options.mv_stream_args = {"--width", "1920", "--height", "1080", "--fps", "25", "--bitrate", "4000", "--user",
                                testsupport::WHOLE_CLIENT_CAMERA_USER, "--password",
                                testsupport::WHOLE_CLIENT_CAMERA_PASSWORD};
    v_options.mv_setting = testsupport::WholeClientSettingBody(SETTING_JOB, 4096);
    v_options.mv_env["LOG_LEVEL"] = "4"; // as in the field, not the tests' every line
    testsupport::WholeClient v_lab;
    if (!v_lab.Start(v_options)) {
        std::fprintf(stderr, "bench_whole_client: %s\n", v_lab.Error().c_str());
        return 1;
    }
    testsupport::FakeServiceClient& r_service = v_lab.Service();
    const std::string v_ok = "\"job_id\":\"" + std::string(SETTING_JOB) + "\",\"cause_method\":\"desiredSetting\",\"result\":\"OK\"";
    if (!testsupport::WaitUntil([&] { return testsupport::ReportIndex(r_service.Events(), v_ok) >= 0; }, 180000, 50) ||
        !testsupport::WaitUntil([&] { return testsupport::ReceivedFiles(r_service.Events()).size() >= 3; }, 60000, 50)) {
        std::fprintf(stderr, "bench_whole_client: the setting did not start the delivery\n");
        return 1;
    }
    LiveDirWatch v_watch;
    if (!v_watch.Start(v_lab.RamDir() + "/vantrel/Movie")) {
        std::fprintf(stderr, "bench_whole_client: the live movie directory cannot be watched\n");
        return 1;
    }
    const std::string v_bare_dir = v_lab.Dir() + "/bare";
    std::filesystem::create_directories(v_bare_dir);
    const std::string v_uri = "rtsp://127.0.0.1:" + std::to_string(v_lab.StreamPort()) + "/cam";
    testsupport::ChildProcess v_bare;
    testsupport::ChildOptions v_bare_options;
    v_bare.Start(BarePipeline(v_uri, v_bare_dir), v_bare_options);

    const pid_t v_client = v_lab.Client().Pid();
    const std::string v_host_log = v_lab.Dir() + "/hostlog";
    EventTail v_tail(r_service);
    (void)v_tail.Update();
    const double v_start = Now();
    const double v_half = v_seconds / 2.0;
    // The half without methods: the bench only sleeps.
    PhaseCpu v_quiet;
    const size_t v_status_files0 = testsupport::CountFilesBelow(v_host_log);
    {
        const double v_client_cpu0 = CpuSeconds(v_client);
        const double v_bare_cpu0 = CpuSeconds(v_bare.Pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(v_half));
        v_quiet.mv_client = CpuSeconds(v_client) - v_client_cpu0;
        v_quiet.mv_bare = CpuSeconds(v_bare.Pid()) - v_bare_cpu0;
        v_quiet.mv_seconds = Now() - v_start;
    }
    // The half with methods.
    PhaseCpu v_busy;
    const size_t v_status_files1 = testsupport::CountFilesBelow(v_host_log);
    std::vector<double> v_method_ms;
    {
        const double v_busy_start = Now();
        const double v_client_cpu0 = CpuSeconds(v_client);
        const double v_bare_cpu0 = CpuSeconds(v_bare.Pid());
        v_method_ms = MethodsUntil(r_service, v_tail, v_start + v_seconds);
        v_busy.mv_client = CpuSeconds(v_client) - v_client_cpu0;
        v_busy.mv_bare = CpuSeconds(v_bare.Pid()) - v_bare_cpu0;
        v_busy.mv_seconds = Now() - v_busy_start;
    }
    const size_t v_methods = v_method_ms.size();
    // A status file of the last methods may still be on its way to the host.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t v_status_files2 = testsupport::CountFilesBelow(v_host_log);
    const double v_client_rss = PeakRssMb(v_client);
    const double v_bare_rss = PeakRssMb(v_bare.Pid());
    v_watch.Stop();

    std::vector<double> v_received_ms;
    for (double v_ms : v_method_ms) {
        if (v_ms >= 0) {
            v_received_ms.push_back(v_ms);
        }
    }
    const std::vector<std::string>& cr_all_events = v_tail.Update();
    const double v_report_at = testsupport::ReportTime(cr_all_events, "\"method\":\"reportDevice\"");
    std::vector<double> v_ack_s;
    const std::map<int64_t, double> v_seen = v_watch.Seen();
    for (const testsupport::SentAck& cr_ack : testsupport::SentAcks(cr_all_events)) {
        const auto v_found = v_seen.find(cr_ack.mv_capture);
        if ((cr_ack.mv_kind & 0x7FFF) == 0x0101 && v_found != v_seen.end() && v_found->second <= v_start + v_seconds) {
            v_ack_s.push_back(cr_ack.mv_t - v_found->second);
        }
    }
    v_bare.Stop(5000);
    v_lab.Stop();

    const double v_quiet_rate = v_quiet.mv_seconds > 0 ? v_quiet.mv_client / v_quiet.mv_seconds : 0.0;
    const double v_cpu_per_method_ms =
        v_methods > 0 ? 1000.0 * (v_busy.mv_client - v_quiet_rate * v_busy.mv_seconds) / static_cast<double>(v_methods)
                      : 0.0;
    const auto f_pct = [](double v_cpu, double v_s) { return v_s > 0 ? 100.0 * v_cpu / v_s : 0.0; };

    std::printf("Whole client recording 1080p25 4 Mbit/s with AAC for %d s (%.0f s without methods, then %.0f s with "
                "them), delivering to the service\n",
                v_seconds, v_quiet.mv_seconds, v_busy.mv_seconds);
    std::printf("%-34s CPU %7.2f s (%5.1f %% of one core)\n", "client, without methods", v_quiet.mv_client,
                f_pct(v_quiet.mv_client, v_quiet.mv_seconds));
    std::printf("%-34s CPU %7.2f s (%5.1f %% of one core)\n", "bare gst-launch-1.0, same time", v_quiet.mv_bare,
                f_pct(v_quiet.mv_bare, v_quiet.mv_seconds));
    std::printf("%-34s CPU %7.2f s (%5.1f %% of one core)\n", "client, with methods", v_busy.mv_client,
                f_pct(v_busy.mv_client, v_busy.mv_seconds));
    std::printf("%-34s CPU %7.2f s (%5.1f %% of one core)\n", "bare gst-launch-1.0, same time", v_busy.mv_bare,
                f_pct(v_busy.mv_bare, v_busy.mv_seconds));
    std::printf("CPU ratio without methods %.3f (goal <= 1.10); with methods %.3f\n",
                v_quiet.mv_bare > 0 ? v_quiet.mv_client / v_quiet.mv_bare : 0.0,
                v_busy.mv_bare > 0 ? v_busy.mv_client / v_busy.mv_bare : 0.0);
    std::printf("peak RSS client %.1f MB, bare %.1f MB, difference %+.1f MB (goal <= +10 MB)\n", v_client_rss,
                v_bare_rss, v_client_rss - v_bare_rss);
    std::printf("segment written to acknowledged (%zu segments): p50 %.3f s, p95 %.3f s, p99 %.3f s (goal p95 < 1.2 s)\n",
                v_ack_s.size(), testsupport::Percentile(v_ack_s, 0.50), testsupport::Percentile(v_ack_s, 0.95),
                testsupport::Percentile(v_ack_s, 0.99));
    std::printf("side by side (%zu methods, %.1f a second):\n", v_methods,
                v_busy.mv_seconds > 0 ? static_cast<double>(v_methods) / v_busy.mv_seconds : 0.0);
    std::printf("  CPU per method                  %.3f ms\n", v_cpu_per_method_ms);
    std::printf("  method to RECEIVED              p50 %.3f ms, p99 %.3f ms (goal p99 < 5 ms; %zu measured)\n",
                testsupport::Percentile(v_received_ms, 0.50), testsupport::Percentile(v_received_ms, 0.99),
                v_received_ms.size());
    std::printf("  status files written per method %.3f (%zu files; %zu in the half without methods)\n",
                v_methods > 0 ? static_cast<double>(v_status_files2 - v_status_files1) / static_cast<double>(v_methods)
                              : 0.0,
                v_status_files2 - v_status_files1, v_status_files1 - v_status_files0);
    if (v_report_at > 0) {
        std::printf("  start to reportDevice           %.0f ms (registered start, on the service's clock)\n",
                    (v_report_at - v_lab.ClientStartTime()) * 1000.0);
    } else {
        std::printf("  start to reportDevice           none received\n");
    }
    return 0;
}
