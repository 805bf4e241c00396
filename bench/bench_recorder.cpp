// bench_recorder.cpp
// The recording's cost against the bare pipeline. One RTSP camera stream (the test peer:
// 1080p, 25 fps, 4 Mbit/s, with AAC audio) is recorded side by side, at the same time, by
//   - the client's recorder (pipeline and playlist cycle, moving each segment with its side
//     file into the live movie directory in RAM), in a child process, and
//   - the bare gst-launch-1.0 pipeline of the original description writing the same
//     one-second segments, in another child process,
// for the same time (60 s; BENCH_RECORDER_SECONDS shortens it). Reports the CPU time
// (user + system) and the peak resident memory of each child (wait4) and their ratios.
// Goal: CPU at most 1.10 times the bare pipeline, resident memory at most 10 MB above it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DURedEzo_H264Movie.h"
#include "DURedEzo_Log.h"
#include "support/PeerProcess.h"
#include "support/RecorderFakes.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

struct Usage {
    double mv_cpu_s = 0;
    long mv_max_rss_kib = 0;
    int mv_segments = 0;
};

std::string selfPath()
{
    char v_path[4096];
    const ssize_t v_length = ::readlink("/proc/self/exe", v_path, sizeof(v_path) - 1);
    return v_length > 0 ? std::string(v_path, static_cast<size_t>(v_length)) : std::string();
}

pid_t spawn(const std::vector<std::string>& cr_argv)
{
    const pid_t v_pid = ::fork();
    if (v_pid == 0) {
        std::vector<char*> v_args;
        for (const std::string& cr_arg : cr_argv) {
            v_args.push_back(const_cast<char*>(cr_arg.c_str()));
        }
        v_args.push_back(nullptr);
        ::execvp(v_args[0], v_args.data());
        ::_exit(127);
    }
    return v_pid;
}

Usage waitUsage(pid_t v_pid)
{
    Usage v_usage;
    struct rusage v_rusage {};
    int v_status = 0;
    while (::wait4(v_pid, &v_status, 0, &v_rusage) < 0 && errno == EINTR) {
    }
    v_usage.mv_cpu_s = static_cast<double>(v_rusage.ru_utime.tv_sec + v_rusage.ru_stime.tv_sec) +
                       static_cast<double>(v_rusage.ru_utime.tv_usec + v_rusage.ru_stime.tv_usec) / 1e6;
    v_usage.mv_max_rss_kib = v_rusage.ru_maxrss;
    return v_usage;
}

int countFiles(const std::string& cr_dir, const char* cp_suffix)
{
    int v_count = 0;
    std::error_code v_error;
    for (const auto& cr_entry : std::filesystem::recursive_directory_iterator(cr_dir, v_error)) {
        v_count += cr_entry.path().extension() == cp_suffix ? 1 : 0;
    }
    return v_count;
}

// The child that runs the client's recorder for v_seconds.
int runRecorder(const std::string& cr_uri, const std::string& cr_ram, int v_seconds)
{
    auto p_uploader = std::make_shared<testsupport::FakeUploader>(cr_ram + "/storage");
    p_uploader->mv_move_on_backup = false; // the segments stay where the recorder put them
    auto p_host = std::make_shared<testsupport::FakeHost>();
    p_host->mv_user = "bench";
    p_host->mv_password = "bench";
    p_host->mv_uri = cr_uri;
    p_host->mv_ram_path = cr_ram;
    p_host->mp_uploader = p_uploader;
    RegisterDirPathMngs(DirPath((cr_ram + "/storage").c_str()), DirPath(cr_ram.c_str()));
    std::filesystem::create_directories(cr_ram + "/vantrel/Movie");
    H264Movie v_movie(p_host);
    MovieEncValues v_config;
    v_config.mv_Resolution = MovieEncValues::Resolution{1920, 1080};
    v_config.mv_RateControl = MovieEncValues::RateControl{4000};
    v_config.mv_H264 = MovieEncValues::H264{25};
    v_movie.StartH264Record(H264RecordSetting{v_config, true});
    if (!v_movie.IsRecording()) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(v_seconds));
    v_movie.StopH264Record();
    return 0;
}

std::vector<std::string> barePipeline(const std::string& cr_uri, const std::string& cr_dir)
{
    return {"gst-launch-1.0", "-q", "-e", "mpegtsmux", "name=mmux", "!", "hlssink",
            "playlist-location=" + cr_dir + "/playlist.m3u8", "location=" + cr_dir + "/bare_%05d.ts",
            "playlist-length=5", "max-files=5", "target-duration=1", "rtspsrc", "buffer-mode=4", "user-id=bench",
            "user-pw=bench", "location=" + cr_uri, "name=cam_src", "cam_src.", "!", "capsfilter",
            "caps=application/x-rtp, media=video, encoding-name=H264", "!", "queue", "!", "rtpjitterbuffer", "!",
            "rtph264depay", "!", "h264parse", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!",
            "mmux.", "cam_src.", "!", "capsfilter", "caps=application/x-rtp, media=audio, encoding-name=MPEG4-GENERIC",
            "!", "queue", "!", "rtpjitterbuffer", "!", "rtpmp4gdepay", "!", "aacparse", "!", "mmux."};
}

void report(const char* cp_name, const Usage& cr_usage, int v_seconds)
{
    std::printf("%-22s CPU %7.2f s (%5.1f %% of one core)  peak RSS %7.1f MB  segments %d\n", cp_name,
                cr_usage.mv_cpu_s, 100.0 * cr_usage.mv_cpu_s / v_seconds, cr_usage.mv_max_rss_kib / 1024.0,
                cr_usage.mv_segments);
}

} // namespace

int main(int argc, char** argv)
{
    LogThreshold.store(LOG_LV_INFO);
    if (argc == 5 && std::string(argv[1]) == "--child-recorder") {
        return runRecorder(argv[2], argv[3], std::atoi(argv[4]));
    }
    const char* cp_seconds = std::getenv("BENCH_RECORDER_SECONDS");
    const int v_seconds = cp_seconds != nullptr && std::atoi(cp_seconds) > 0 ? std::atoi(cp_seconds) : 60;
    testsupport::PeerProcess v_camera;
    if (!v_camera.Start({RTSP_SERVER_PATH, "--port", "0", "--path", "/cam", "--audio", "--width", "1920", "--height",
                         "1080", "--fps", "25", "--bitrate", "4000", "--user", "bench", "--password", "bench",
                         "--seconds", std::to_string(v_seconds + 60)})) {
        std::fprintf(stderr, "bench_recorder: the RTSP server did not start\n");
        return 1;
    }
    const std::string v_uri = "rtsp://127.0.0.1:" + std::to_string(v_camera.Port()) + "/cam";
    char v_template[] = "/dev/shm/bench_recorder_XXXXXX";
    const char* cp_root = ::mkdtemp(v_template);
    if (cp_root == nullptr) {
        return 1;
    }
    const std::string v_root = cp_root;
    std::filesystem::create_directories(v_root + "/bare");
    std::printf("Recording %s side by side for %d s (1080p, 25 fps, 4 Mbit/s, AAC)\n", v_uri.c_str(), v_seconds);
    const pid_t v_client =
        spawn({selfPath(), "--child-recorder", v_uri, v_root + "/client", std::to_string(v_seconds)});
    const pid_t v_bare = spawn(barePipeline(v_uri, v_root + "/bare"));
    std::this_thread::sleep_for(std::chrono::seconds(v_seconds));
    ::kill(v_bare, SIGINT); // -e: end of stream, the last segment is closed
    Usage v_bare_usage = waitUsage(v_bare);
    Usage v_client_usage = waitUsage(v_client);
    v_client_usage.mv_segments = countFiles(v_root + "/client/vantrel/Movie", ".ts");
    v_bare_usage.mv_segments = 5; // hlssink keeps the newest five
    report("client recorder", v_client_usage, v_seconds);
    report("bare gst-launch-1.0", v_bare_usage, v_seconds);
    const double v_cpu_ratio = v_bare_usage.mv_cpu_s > 0 ? v_client_usage.mv_cpu_s / v_bare_usage.mv_cpu_s : 0;
    const double v_rss_delta_mb = (v_client_usage.mv_max_rss_kib - v_bare_usage.mv_max_rss_kib) / 1024.0;
    std::printf("CPU ratio %.3f (goal <= 1.10), RSS difference %+.1f MB (goal <= +10 MB)\n", v_cpu_ratio,
                v_rss_delta_mb);
    std::filesystem::remove_all(v_root);
    return 0;
}
