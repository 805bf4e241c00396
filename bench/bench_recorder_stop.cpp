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
//   BENCH_STOP_MIN_MS   earliest stop after the start (default 0)
//   BENCH_STOP_MAX_MS   latest stop after the start (default 8000)
//   BENCH_STOP_SHARED_CAMERA 1: one camera per form, streaming on from one start of the
//                       recorder to the next (a recorder restarted while its camera runs:
//                       each session joins the camera's stream where it is), instead of a
//                       fresh camera for each start
//   BENCH_STOP_CSV      a file that gets one line per stop: form,index,delay_ms,stop_ms
//   BENCH_RTSP_SERVER   the RTSP test camera program (default: this build's)
//   BENCH_STOP_LABEL    a name printed with the table (which build this is)
//   BENCH_STOP_ELEMENTS 1: also where each stop's time goes: every element's state changes
//                       on the way to NULL are timed (a tracer of GStreamer's state-change
//                       hooks; a bin's time less its children's), printed for each stop
//                       over 300 ms and summed up by element and change at the end, with
//                       the steps of the stop (its run lock, the pipeline before, during
//                       and after its change to NULL, the cycle's stop, the last pass)
//   BENCH_STOP_ELEMENTS_CSV  with BENCH_STOP_ELEMENTS, a file that gets one line per stop
//                       and step or element change: form,index,delay_ms,stop_ms,what,ms
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gst/gst.h>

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


// ---- The steps of a stop (BENCH_STOP_ELEMENTS) ----
// The recorder's own debug lines, caught while a stop runs, mark its steps: the wait for
// the recorder's run lock, the pipeline (until its change to NULL begins, the change, and
// after it: the release and the hand-back), the playlist cycle's stop, the last pass over
// the playlist and the deletion of what is left. The pipeline's change is marked by the
// tracer below (its first change down begins it, its last ends it).
namespace StopSteps {

struct Mark {
    const char* mp_step; // the step that begins here
    const char* mp_line; // the line that marks it (null: marked by the tracer)
    bool mv_last;        // the last time it is seen counts, not the first
};

enum : size_t { RUN_LOCK, PIPELINE, PIPELINE_NULL, AFTER_NULL, AFTER_PIPELINE, CYCLE, LAST_PASS, DELETE_REST, END };

const std::vector<Mark>& Marks()
{
    static const std::vector<Mark> sv_marks = {
        {"run lock", "[Enter] H264Movie::StopH264Record()", false},
        {"pipeline: before NULL", "[Enter] H264Movie::stopGStreamer()", false},
        {"pipeline: NULL", nullptr, false},
        {"pipeline: after NULL", nullptr, true},
        {"after pipeline", "[H264Movie::stopGStreamer] GStreamer Stopped.", false},
        {"cycle stop", "[Enter] H264Movie::stopCycleThread()", false},
        {"last pass", "[Exit ] H264Movie::stopCycleThread()", false},
        {"delete rest", "[Enter] H264Movie::deleteRestFiles()", false},
        {"end", "[Exit ] H264Movie::StopH264Record()", false},
    };
    return sv_marks;
}

std::atomic<bool> sv_catching{false};
// When each mark was first and last seen since Begin (steady clock, ns; none: max and min).
constexpr size_t MARKS = END + 1;
std::atomic<int64_t> sv_first[MARKS];
std::atomic<int64_t> sv_last[MARKS];

void Seen(size_t v_mark)
{
    if (!sv_catching.load()) {
        return;
    }
    const int64_t v_now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    int64_t v_first = sv_first[v_mark].load();
    while (v_now < v_first && !sv_first[v_mark].compare_exchange_weak(v_first, v_now)) {
    }
    int64_t v_last = sv_last[v_mark].load();
    while (v_now > v_last && !sv_last[v_mark].compare_exchange_weak(v_last, v_now)) {
    }
}

void sink(int, const char* cp_line, void*)
{
    for (size_t v_i = 0; v_i < Marks().size(); ++v_i) {
        if (Marks()[v_i].mp_line != nullptr && std::strstr(cp_line, Marks()[v_i].mp_line) != nullptr) {
            Seen(v_i);
        }
    }
}

void Install()
{
    LogThreshold.store(LOG_LV_DEBUG);
    SetLogSinkForTest(&sink, nullptr);
}

void Begin()
{
    for (size_t v_i = 0; v_i < MARKS; ++v_i) {
        sv_first[v_i].store(INT64_MAX);
        sv_last[v_i].store(INT64_MIN);
    }
    sv_catching.store(true);
}

// Each step's time (ms) from the marks seen since Begin.
std::map<std::string, double> End(Clock::time_point v_begin)
{
    sv_catching.store(false);
    std::vector<int64_t> v_at(MARKS, INT64_MAX);
    for (size_t v_i = 0; v_i < MARKS; ++v_i) {
        v_at[v_i] = Marks()[v_i].mv_last ? sv_last[v_i].load() : sv_first[v_i].load();
        v_at[v_i] = v_at[v_i] == INT64_MIN ? INT64_MAX : v_at[v_i];
    }
    v_at[RUN_LOCK] = std::chrono::duration_cast<std::chrono::nanoseconds>(v_begin.time_since_epoch()).count();
    std::map<std::string, double> v_steps;
    size_t v_from = 0;
    for (size_t v_i = 1; v_i < MARKS; ++v_i) {
        if (v_at[v_i] == INT64_MAX) {
            continue;
        }
        v_steps[std::string("step: ") + Marks()[v_from].mp_step] = static_cast<double>(v_at[v_i] - v_at[v_from]) / 1e6;
        v_from = v_i;
    }
    return v_steps;
}

} // namespace StopSteps

// ---- Where a stop's time goes (BENCH_STOP_ELEMENTS) ----
// A tracer of GStreamer's state-change hooks: each element's change on the way down (to
// PAUSED, READY, NULL) is timed on the thread that makes it; a bin's children change inside
// its own change, so each element is charged its own time only (its time less its
// children's). Elements are named by their given name, or by their kind and the element
// before them ("queue<audio_caps"), so that the same element of each run counts together.
namespace ElementTimes {

struct Change {
    std::string mv_element;
    GstStateChange mv_transition;
    double mv_own_ms;
};

struct Frame {
    GstElement* mp_element;
    GstStateChange mv_transition;
    GstClockTime mv_start;
    GstClockTime mv_children;
};

thread_local std::vector<Frame> tv_frames;
std::mutex sv_mutex;               // guards sv_changes
std::vector<Change> sv_changes;    // since the last Take()

bool isDownward(GstStateChange v_transition)
{
    return v_transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED || v_transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
           v_transition == GST_STATE_CHANGE_READY_TO_NULL;
}

// A name given in the description, or the factory's name followed by digits.
bool givenName(GstElement* p_element)
{
    GstElementFactory* p_factory = gst_element_get_factory(p_element);
    const char* cp_factory = p_factory != nullptr ? GST_OBJECT_NAME(p_factory) : "";
    const std::string v_name = GST_ELEMENT_NAME(p_element) != nullptr ? GST_ELEMENT_NAME(p_element) : "";
    if (v_name.compare(0, std::strlen(cp_factory), cp_factory) != 0) {
        return true;
    }
    return v_name.find_first_not_of("0123456789", std::strlen(cp_factory)) != std::string::npos;
}

std::string nameOf(GstElement* p_element)
{
    if (givenName(p_element)) {
        return GST_ELEMENT_NAME(p_element);
    }
    GstElementFactory* p_factory = gst_element_get_factory(p_element);
    std::string v_name = p_factory != nullptr ? GST_OBJECT_NAME(p_factory) : "?";
    GstPad* p_sink = gst_element_get_static_pad(p_element, "sink");
    GstPad* p_peer = p_sink != nullptr ? gst_pad_get_peer(p_sink) : nullptr;
    GstElement* p_before = p_peer != nullptr ? gst_pad_get_parent_element(p_peer) : nullptr;
    if (p_before != nullptr && givenName(p_before)) {
        v_name += "<" + std::string(GST_ELEMENT_NAME(p_before));
    }
    for (gpointer p_object : {static_cast<gpointer>(p_before), static_cast<gpointer>(p_peer),
                              static_cast<gpointer>(p_sink)}) {
        if (p_object != nullptr) {
            gst_object_unref(p_object);
        }
    }
    return v_name;
}

void onPre(GObject*, GstClockTime v_ts, GstElement* p_element, GstStateChange v_transition)
{
    if (GST_IS_PIPELINE(p_element) && isDownward(v_transition)) {
        StopSteps::Seen(StopSteps::PIPELINE_NULL);
    }
    tv_frames.push_back(Frame{p_element, v_transition, v_ts, 0});
}

void onPost(GObject*, GstClockTime v_ts, GstElement* p_element, GstStateChange v_transition, GstStateChangeReturn)
{
    if (tv_frames.empty() || tv_frames.back().mp_element != p_element ||
        tv_frames.back().mv_transition != v_transition) {
        return;
    }
    const Frame v_frame = tv_frames.back();
    tv_frames.pop_back();
    if (GST_IS_PIPELINE(p_element) && isDownward(v_transition)) {
        StopSteps::Seen(StopSteps::AFTER_NULL);
    }
    const GstClockTime v_took = v_ts - v_frame.mv_start;
    if (!tv_frames.empty()) {
        tv_frames.back().mv_children += v_took;
    }
    if (!isDownward(v_transition)) {
        return;
    }
    // A change that no pipeline's change holds runs beside the stop (an element's own
    // thread); it is told apart and not counted in the stop's state changes.
    GstElement* p_bottom = tv_frames.empty() ? p_element : tv_frames.front().mp_element;
    const bool v_beside = !GST_IS_PIPELINE(p_bottom);
    Change v_change{nameOf(p_element) + (v_beside ? " (beside)" : ""), v_transition,
                    static_cast<double>(v_took - v_frame.mv_children) / 1e6};
    std::lock_guard<std::mutex> v_lock(sv_mutex);
    sv_changes.push_back(std::move(v_change));
}

struct Tracer {
    GstTracer mv_parent;
};
struct TracerClass {
    GstTracerClass mv_parent_class;
};

GType tracerType()
{
    static GType sv_type = g_type_register_static_simple(
        GST_TYPE_TRACER, "VantrelBenchStopTracer", sizeof(TracerClass), nullptr, sizeof(Tracer),
        [](GTypeInstance* p_instance, gpointer) {
            gst_tracing_register_hook(reinterpret_cast<GstTracer*>(p_instance), "element-change-state-pre",
                                      G_CALLBACK(&onPre));
            gst_tracing_register_hook(reinterpret_cast<GstTracer*>(p_instance), "element-change-state-post",
                                      G_CALLBACK(&onPost));
        },
        GTypeFlags(0));
    return sv_type;
}

void Install()
{
    gst_init(nullptr, nullptr);
    (void)g_object_new(tracerType(), nullptr); // lives as long as the process
}

std::vector<Change> Take()
{
    std::lock_guard<std::mutex> v_lock(sv_mutex);
    std::vector<Change> v_changes;
    v_changes.swap(sv_changes);
    return v_changes;
}

const char* transitionName(GstStateChange v_transition)
{
    return v_transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED ? "to PAUSED"
           : v_transition == GST_STATE_CHANGE_PAUSED_TO_READY ? "to READY"
                                                               : "to NULL";
}

std::string keyOf(const Change& cr_change)
{
    return cr_change.mv_element + " " + transitionName(cr_change.mv_transition);
}

// One stop's changes by element and change (several elements of one name add up).
std::map<std::string, double> ByKey(const std::vector<Change>& cr_changes)
{
    std::map<std::string, double> v_by_key;
    for (const Change& cr_change : cr_changes) {
        v_by_key[keyOf(cr_change)] += cr_change.mv_own_ms;
    }
    return v_by_key;
}

} // namespace ElementTimes


struct Stop {
    int mv_delay_ms = 0;
    double mv_stop_ms = -1; // below 0: the start failed
    std::map<std::string, double> mv_elements; // BENCH_STOP_ELEMENTS: own time by element and change
    std::map<std::string, double> mv_steps;    // BENCH_STOP_ELEMENTS: the time of each step of the stop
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

    // One start of the recorder, stopped v_delay_ms after it, on a fresh camera, or with
    // v_shared on the form's camera that runs on from one stop to the next (a recorder that
    // restarts while its camera streams on).
    Stop Once(const Form& cr_form, int v_delay_ms, bool v_shared)
    {
        Stop v_stop;
        v_stop.mv_delay_ms = v_delay_ms;
        if (!v_shared || mv_camera_form != cr_form.mp_name) {
            mp_camera.reset(); // stops it
            mv_camera_form.clear();
            mp_camera = std::make_unique<testsupport::PeerProcess>();
            std::vector<std::string> v_argv = {mv_server, "--port", "0", "--path", "/cam", "--user", "bench",
                                               "--password", "bench", "--seconds", v_shared ? "0" : "120"};
            v_argv.insert(v_argv.end(), cr_form.mv_args.begin(), cr_form.mv_args.end());
            if (!mp_camera->Start(v_argv) || mp_camera->Port() == 0) {
                std::fprintf(stderr, "bench_recorder_stop: the RTSP server did not start\n");
                mp_camera.reset();
                return v_stop;
            }
            mv_camera_form = cr_form.mp_name;
        }
        testsupport::PeerProcess& v_camera = *mp_camera;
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
        (void)ElementTimes::Take(); // only the stop's
        StopSteps::Begin();
        const Clock::time_point v_before = Clock::now();
        p_movie->StopH264Record();
        v_stop.mv_stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - v_before).count();
        v_stop.mv_elements = ElementTimes::ByKey(ElementTimes::Take());
        v_stop.mv_steps = StopSteps::End(v_before);
        p_movie.reset();
        if (!v_shared) {
            v_camera.Stop();
            mp_camera.reset();
            mv_camera_form.clear();
        }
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
    std::unique_ptr<testsupport::PeerProcess> mp_camera; // the camera of the stop that runs
    std::string mv_camera_form;                          // whose it is (shared: runs on)
    std::shared_ptr<testsupport::FakeUploader> mp_uploader;
    std::shared_ptr<testsupport::FakeHost> mp_host;
};


// The pipeline's state changes of one stop: their sum, and the elements that took longest.
double pipelineMs(const Stop& cr_stop)
{
    double v_sum = 0;
    for (const auto& cr_entry : cr_stop.mv_elements) {
        if (cr_entry.first.find(" (beside)") == std::string::npos && cr_entry.first.compare(0, 6, "step: ") != 0) {
            v_sum += cr_entry.second;
        }
    }
    return v_sum;
}

void printSlowStop(const char* cp_form, const Stop& cr_stop)
{
    std::vector<std::pair<double, std::string>> v_order;
    for (const auto& cr_entry : cr_stop.mv_elements) {
        v_order.emplace_back(cr_entry.second, cr_entry.first);
    }
    std::sort(v_order.rbegin(), v_order.rend());
    std::printf("slow stop: %s at %d ms took %.1f ms (state changes %.1f ms):", cp_form, cr_stop.mv_delay_ms,
                cr_stop.mv_stop_ms, pipelineMs(cr_stop));
    for (size_t v_i = 0; v_i < v_order.size() && v_i < 4; ++v_i) {
        std::printf(" %s %.1f;", v_order[v_i].second.c_str(), v_order[v_i].first);
    }
    std::printf("\n    steps:");
    for (const auto& cr_step : cr_stop.mv_steps) {
        std::printf(" %s %.1f;", cr_step.first.c_str() + 6, cr_step.second);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// By element and change over all stops (0 for a stop without it), the largest sums first;
// then what the stop spent outside the pipeline's state changes.
template <typename Results>
void printElements(const Results& cr_results)
{
    std::map<std::string, std::vector<double>> v_by_key;
    std::vector<double> v_outside;
    size_t v_stops = 0;
    for (const auto& cr_result : cr_results) {
        for (const Stop& cr_stop : cr_result.mv_stops) {
            for (const auto& cr_entry : cr_stop.mv_elements) {
                v_by_key[cr_entry.first].push_back(cr_entry.second);
            }
            for (const auto& cr_entry : cr_stop.mv_steps) {
                v_by_key[cr_entry.first].push_back(cr_entry.second);
            }
            const auto v_pipeline = cr_stop.mv_steps.find("step: pipeline: NULL");
            v_outside.push_back((v_pipeline != cr_stop.mv_steps.end() ? v_pipeline->second : cr_stop.mv_stop_ms) -
                                pipelineMs(cr_stop));
            ++v_stops;
        }
    }
    std::vector<std::pair<double, std::string>> v_order;
    for (auto& r_entry : v_by_key) {
        r_entry.second.resize(v_stops, 0.0);
        double v_sum = 0;
        for (double v : r_entry.second) {
            v_sum += v;
        }
        v_order.emplace_back(v_sum, r_entry.first);
    }
    std::sort(v_order.rbegin(), v_order.rend());
    std::printf("\nOwn time of each element's state change in the stops (ms; all forms, %zu stops)\n", v_stops);
    std::printf("%-40s %8s %8s %8s %8s %8s\n", "element and change", "sum", "p50", "p95", "max", ">100ms");
    for (size_t v_i = 0; v_i < v_order.size() && v_i < 32; ++v_i) {
        const Summary v_summary = summarize(v_by_key[v_order[v_i].second]);
        const size_t v_over = static_cast<size_t>(std::count_if(v_by_key[v_order[v_i].second].begin(),
                                                                v_by_key[v_order[v_i].second].end(),
                                                                [](double v) { return v > 100.0; }));
        std::printf("%-40s %8.0f %8.1f %8.1f %8.1f %8zu\n", v_order[v_i].second.c_str(), v_order[v_i].first,
                    v_summary.mv_p50, v_summary.mv_p95, v_summary.mv_max, v_over);
    }
    const Summary v_summary = summarize(v_outside);
    std::printf("%-40s %8s %8.1f %8.1f %8.1f\n", "(the change to NULL outside them)", "", v_summary.mv_p50, v_summary.mv_p95,
                v_summary.mv_max);
}

} // namespace

int main()
{
    LogThreshold.store(LOG_LV_WARNG);
    const long v_count = std::max(1L, envNumber("BENCH_STOP_COUNT", 100));
    const unsigned long v_seed = static_cast<unsigned long>(envNumber("BENCH_STOP_SEED", 58));
    const int v_max_ms = static_cast<int>(std::max(0L, envNumber("BENCH_STOP_MAX_MS", 8000)));
    const int v_min_ms = static_cast<int>(std::min<long>(v_max_ms, std::max(0L, envNumber("BENCH_STOP_MIN_MS", 0))));
    const bool v_shared = envNumber("BENCH_STOP_SHARED_CAMERA", 0) != 0;
    const std::string v_forms = envText("BENCH_STOP_FORMS", "");
    const std::string v_label = envText("BENCH_STOP_LABEL", "this build");
    const std::string v_server = envText("BENCH_RTSP_SERVER", RTSP_SERVER_PATH);
    const std::string v_csv_path = envText("BENCH_STOP_CSV", "");
    const bool v_elements = envNumber("BENCH_STOP_ELEMENTS", 0) != 0;
    const std::string v_elements_csv_path = envText("BENCH_STOP_ELEMENTS_CSV", "");
    FILE* p_elements_csv =
        v_elements && !v_elements_csv_path.empty() ? std::fopen(v_elements_csv_path.c_str(), "w") : nullptr;
    if (v_elements) {
        ElementTimes::Install();
        StopSteps::Install();
    }
    FILE* p_csv = v_csv_path.empty() ? nullptr : std::fopen(v_csv_path.c_str(), "w");

    char v_template[] = "/dev/shm/bench_recorder_stop_XXXXXX";
    const char* cp_root = ::mkdtemp(v_template);
    if (cp_root == nullptr) {
        return 1;
    }
    Bench v_bench(v_server, cp_root);
    std::printf("Recorder stops at random moments %d-%d ms after the start (%s): %ld per form, seed %lu%s\n", v_min_ms,
                v_max_ms, v_label.c_str(), v_count, v_seed,
                v_shared ? "; each form's camera streams on from one start to the next" : "");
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
        std::uniform_int_distribution<int> v_delay(v_min_ms, v_max_ms);
        Result v_result;
        v_result.mv_form = cr_form.mp_name;
        for (long v_i = 0; v_i < v_count; ++v_i) {
            const Stop v_stop = v_bench.Once(cr_form, v_delay(v_random), v_shared);
            if (v_stop.mv_stop_ms < 0) {
                ++v_failed;
                continue;
            }
            if (v_elements && v_stop.mv_stop_ms > SLOW_STOP_MS) {
                printSlowStop(cr_form.mp_name, v_stop);
            }
            v_result.mv_stops.push_back(v_stop);
            if (p_csv != nullptr) {
                std::fprintf(p_csv, "%s,%ld,%d,%.1f\n", cr_form.mp_name, v_i, v_stop.mv_delay_ms, v_stop.mv_stop_ms);
                std::fflush(p_csv);
            }
            if (p_elements_csv != nullptr) {
                for (const auto* p_map : {&v_stop.mv_steps, &v_stop.mv_elements}) {
                    for (const auto& cr_entry : *p_map) {
                        std::fprintf(p_elements_csv, "%s,%ld,%d,%.1f,%s,%.1f\n", cr_form.mp_name, v_i,
                                     v_stop.mv_delay_ms, v_stop.mv_stop_ms, cr_entry.first.c_str(), cr_entry.second);
                    }
                }
                std::fflush(p_elements_csv);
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
    if (v_elements) {
        printElements(v_results);
    }
    if (v_failed > 0) {
        std::printf("\n%d starts failed (not counted)\n", v_failed);
    }
    if (p_csv != nullptr) {
        std::fclose(p_csv);
    }
    if (p_elements_csv != nullptr) {
        std::fclose(p_elements_csv);
    }
    std::error_code v_error;
    std::filesystem::remove_all(cp_root, v_error);
    return v_failed > 0 ? 1 : 0;
}
