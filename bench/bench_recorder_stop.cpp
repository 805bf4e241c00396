// bench_recorder_stop.cpp
// How long the recorder's stop (StopH264Record) takes when it comes at a random moment of a
// start. For each camera form, N times: a fresh RTSP test camera is started, the recorder
// (H264Movie with the test host and file sender) starts recording it, and after a seeded
// random delay of 0-8 s (the first key frame, the audio's first packet and its wait for the
// sender reports, the wait for announced audio, the steady state) the stop is timed.
// Camera forms:
//   audio     AAC audio with the video (--audio --stamp-frames)
//   fresh     the same, each session with a media of its own (--fresh-media)
//   late      audio that begins 3 s after PLAY on a clock of its own (--audio-after-ms 3000
//             --audio-own-clock)
//   tcp       both streams interleaved on the RTSP connection (--tcp-only)
// Prints per form the count, p50, p95, max and the count of stops over 300 ms, and the same
// by the second of the start the stop came in.
//
// Uses only the recorder's public interface, so the same source builds against earlier
// recorders and several builds can be run side by side at the same time on one machine
// with the same seed (same schedule, same load), each with the same camera program
// (BENCH_RTSP_SERVER).
//
// Environment:
//   BENCH_STOP_COUNT    stops per form (default 100: about 30 minutes for the four forms)
//   BENCH_STOP_SEED     seed of the schedule (default 58)
//   BENCH_STOP_FORMS    comma-separated forms to run (default: all, in the order above)
//   BENCH_STOP_MAX_MS   latest stop after the start (default 8000)
//   BENCH_STOP_CSV      a file that gets one line per stop: form,index,delay_ms,stop_ms
//   BENCH_RTSP_SERVER   the RTSP test camera program (default: this build's)
//   BENCH_STOP_LABEL    a name printed with the table (which build this is)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DURedEzo_H264Movie.h"
#include "DURedEzo_Log.h"
#include "support/PeerProcess.h"
#include "support/RecorderFakes.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double SLOW_STOP_MS = 300.0;

struct Form {
    const char* mp_name;
    std::vector<std::string> mv_args;
};

const std::vector<Form>& allForms()
{
    static const std::vector<Form> sv_forms = {
        {"audio", {"--audio", "--stamp-frames"}},
        {"fresh", {"--audio", "--stamp-frames", "--fresh-media"}},
        {"late", {"--audio", "--stamp-frames", "--audio-after-ms", "3000", "--audio-own-clock"}},
        {"tcp", {"--audio", "--stamp-frames", "--tcp-only"}},
    };
    return sv_forms;
}

long envNumber(const char* cp_name, long v_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && cp_value[0] != '\0' ? std::strtol(cp_value, nullptr, 10) : v_default;
}

std::string envText(const char* cp_name, const std::string& cr_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && cp_value[0] != '\0' ? std::string(cp_value) : cr_default;
}

bool formWanted(const std::string& cr_list, const char* cp_name)
{
    if (cr_list.empty()) {
        return true;
    }
    const std::string v_list = "," + cr_list + ",";
    return v_list.find("," + std::string(cp_name) + ",") != std::string::npos;
}

// The value at quantile v_q of sorted values (nearest rank).
double quantile(const std::vector<double>& cr_sorted, double v_q)
{
    if (cr_sorted.empty()) {
        return 0;
    }
    size_t v_rank = static_cast<size_t>(v_q * static_cast<double>(cr_sorted.size()) + 0.999999);
    v_rank = std::min(std::max<size_t>(v_rank, 1), cr_sorted.size());
    return cr_sorted[v_rank - 1];
}

struct Summary {
    size_t mv_count = 0;
    double mv_p50 = 0;
    double mv_p95 = 0;
    double mv_max = 0;
    size_t mv_slow = 0;
};

Summary summarize(std::vector<double> v_values)
{
    std::sort(v_values.begin(), v_values.end());
    Summary v_summary;
    v_summary.mv_count = v_values.size();
    v_summary.mv_p50 = quantile(v_values, 0.50);
    v_summary.mv_p95 = quantile(v_values, 0.95);
    v_summary.mv_max = v_values.empty() ? 0 : v_values.back();
    v_summary.mv_slow =
        static_cast<size_t>(std::count_if(v_values.begin(), v_values.end(), [](double v) { return v > SLOW_STOP_MS; }));
    return v_summary;
}

void printRow(const std::string& cr_name, const Summary& cr_summary)
{
    std::printf("%-14s %6zu %8.1f %8.1f %8.1f %8zu\n", cr_name.c_str(), cr_summary.mv_count, cr_summary.mv_p50,
                cr_summary.mv_p95, cr_summary.mv_max, cr_summary.mv_slow);
}

struct Stop {
    int mv_delay_ms = 0;
    double mv_stop_ms = -1; // below 0: the start failed
};

class Bench
{
public:
    Bench(std::string v_server, std::string v_root) : mv_server(std::move(v_server)), mv_root(std::move(v_root))
    {
        mp_uploader = std::make_shared<testsupport::FakeUploader>(mv_root + "/storage");
        mp_host = std::make_shared<testsupport::FakeHost>();
        mp_host->mv_user = "bench";
        mp_host->mv_password = "bench";
        mp_host->mv_ram_path = mv_root;
        mp_host->mp_uploader = mp_uploader;
        RegisterDirPathMngs(DirPath((mv_root + "/storage").c_str()), DirPath(mv_root.c_str()));
        std::filesystem::create_directories(mv_root + "/vantrel/Movie");
    }

    // One start of the camera and the recorder, stopped v_delay_ms after the recorder's start.
    Stop Once(const Form& cr_form, int v_delay_ms)
    {
        Stop v_stop;
        v_stop.mv_delay_ms = v_delay_ms;
        testsupport::PeerProcess v_camera;
        std::vector<std::string> v_argv = {mv_server, "--port", "0", "--path", "/cam", "--user", "bench",
                                           "--password", "bench", "--seconds", "120"};
        v_argv.insert(v_argv.end(), cr_form.mv_args.begin(), cr_form.mv_args.end());
        if (!v_camera.Start(v_argv) || v_camera.Port() == 0) {
            std::fprintf(stderr, "bench_recorder_stop: the RTSP server did not start\n");
            return v_stop;
        }
        mp_host->mv_uri = "rtsp://127.0.0.1:" + std::to_string(v_camera.Port()) + "/cam";
        auto p_movie = std::make_shared<H264Movie>(mp_host);
        MovieEncValues v_config;
        v_config.mv_Resolution = MovieEncValues::Resolution{640, 360};
        v_config.mv_RateControl = MovieEncValues::RateControl{1000};
        v_config.mv_H264 = MovieEncValues::H264{25};
        const Clock::time_point v_started = Clock::now();
        p_movie->StartH264Record(H264RecordSetting{v_config, true});
        if (!p_movie->IsRecording()) {
            std::fprintf(stderr, "bench_recorder_stop: the recorder did not start\n");
            return v_stop;
        }
        std::this_thread::sleep_until(v_started + std::chrono::milliseconds(v_delay_ms));
        const Clock::time_point v_before = Clock::now();
        p_movie->StopH264Record();
        v_stop.mv_stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - v_before).count();
        p_movie.reset();
        v_camera.Stop();
        clearFiles();
        return v_stop;
    }

private:
    // What the runs left in the movie and storage directories (the recorder clears its work
    // directory itself).
    void clearFiles()
    {
        std::error_code v_error;
        for (const char* cp_dir : {"/vantrel/Movie", "/storage"}) {
            for (const auto& cr_entry : std::filesystem::directory_iterator(mv_root + cp_dir, v_error)) {
                std::filesystem::remove_all(cr_entry.path(), v_error);
            }
        }
    }

    const std::string mv_server;
    const std::string mv_root;
    std::shared_ptr<testsupport::FakeUploader> mp_uploader;
    std::shared_ptr<testsupport::FakeHost> mp_host;
};

} // namespace

int main()
{
    LogThreshold.store(LOG_LV_WARNG);
    const long v_count = std::max(1L, envNumber("BENCH_STOP_COUNT", 100));
    const unsigned long v_seed = static_cast<unsigned long>(envNumber("BENCH_STOP_SEED", 58));
    const int v_max_ms = static_cast<int>(std::max(0L, envNumber("BENCH_STOP_MAX_MS", 8000)));
    const std::string v_forms = envText("BENCH_STOP_FORMS", "");
    const std::string v_label = envText("BENCH_STOP_LABEL", "this build");
    const std::string v_server = envText("BENCH_RTSP_SERVER", RTSP_SERVER_PATH);
    const std::string v_csv_path = envText("BENCH_STOP_CSV", "");
    FILE* p_csv = v_csv_path.empty() ? nullptr : std::fopen(v_csv_path.c_str(), "w");

    char v_template[] = "/dev/shm/bench_recorder_stop_XXXXXX";
    const char* cp_root = ::mkdtemp(v_template);
    if (cp_root == nullptr) {
        return 1;
    }
    Bench v_bench(v_server, cp_root);
    std::printf("Recorder stops at random moments 0-%d ms after the start (%s): %ld per form, seed %lu\n", v_max_ms,
                v_label.c_str(), v_count, v_seed);
    std::fflush(stdout);

    struct Result {
        std::string mv_form;
        std::vector<Stop> mv_stops;
    };
    std::vector<Result> v_results;
    int v_failed = 0;
    for (size_t v_f = 0; v_f < allForms().size(); ++v_f) {
        const Form& cr_form = allForms()[v_f];
        if (!formWanted(v_forms, cr_form.mp_name)) {
            continue;
        }
        // Each form has a schedule of its own: the same whichever forms run.
        std::mt19937_64 v_random(v_seed * 1000 + v_f);
        std::uniform_int_distribution<int> v_delay(0, v_max_ms);
        Result v_result;
        v_result.mv_form = cr_form.mp_name;
        for (long v_i = 0; v_i < v_count; ++v_i) {
            const Stop v_stop = v_bench.Once(cr_form, v_delay(v_random));
            if (v_stop.mv_stop_ms < 0) {
                ++v_failed;
                continue;
            }
            v_result.mv_stops.push_back(v_stop);
            if (p_csv != nullptr) {
                std::fprintf(p_csv, "%s,%ld,%d,%.1f\n", cr_form.mp_name, v_i, v_stop.mv_delay_ms, v_stop.mv_stop_ms);
                std::fflush(p_csv);
            }
        }
        v_results.push_back(std::move(v_result));
    }

    std::printf("\nStop of the recorder (ms), %s\n", v_label.c_str());
    std::printf("%-14s %6s %8s %8s %8s %8s\n", "form", "count", "p50", "p95", "max", ">300ms");
    std::vector<double> v_all;
    for (const Result& cr_result : v_results) {
        std::vector<double> v_times;
        for (const Stop& cr_stop : cr_result.mv_stops) {
            v_times.push_back(cr_stop.mv_stop_ms);
        }
        v_all.insert(v_all.end(), v_times.begin(), v_times.end());
        printRow(cr_result.mv_form, summarize(v_times));
    }
    printRow("all", summarize(v_all));

    std::printf("\nBy the second of the start the stop came in (all forms)\n");
    std::printf("%-14s %6s %8s %8s %8s %8s\n", "after", "count", "p50", "p95", "max", ">300ms");
    const int v_last_second = std::max(0, (v_max_ms - 1) / 1000); // a stop at the very end counts in the last
    for (int v_s = 0; v_s <= v_last_second; ++v_s) {
        std::vector<double> v_times;
        for (const Result& cr_result : v_results) {
            for (const Stop& cr_stop : cr_result.mv_stops) {
                if (std::min(cr_stop.mv_delay_ms / 1000, v_last_second) == v_s) {
                    v_times.push_back(cr_stop.mv_stop_ms);
                }
            }
        }
        if (!v_times.empty()) {
            printRow(std::to_string(v_s) + "-" + std::to_string(v_s + 1) + " s", summarize(v_times));
        }
    }
    if (v_failed > 0) {
        std::printf("\n%d starts failed (not counted)\n", v_failed);
    }
    if (p_csv != nullptr) {
        std::fclose(p_csv);
    }
    std::error_code v_error;
    std::filesystem::remove_all(cp_root, v_error);
    return v_failed > 0 ? 1 : 0;
}
