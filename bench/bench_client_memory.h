// bench_client_memory.h
// Shared by the whole-client burst benchmarks: a size setting read from the environment,
// the start of the whole client up to its delivery, and the client process's resident
// memory, read once or sampled on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/types.h>

#include "support/FakeServiceClient.h"
#include "support/ProcessStats.h"
#include "support/ServiceEvents.h"
#include "support/Wait.h"
#include "support/WholeClient.h"

namespace benchsupport {

// A positive number from the environment variable, else v_default.
inline size_t EnvSize(const char* cp_name, size_t v_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && std::atoll(cp_value) > 0 ? static_cast<size_t>(std::atoll(cp_value)) : v_default;
}

// Starts the whole client as on a gateway box (the camera's stream at 640x360, 25 fps,
// 1 Mbit/s, recorded at 1,024 kbit/s by the start setting of the job cr_start_job, the log
// at the field's level or at the setting's cr_log_level) and waits (bounded) until it
// delivers. False, with a line on
// stderr that names cp_bench, when it does not. The RTSP server peer is RTSP_SERVER_PATH,
// which the build defines for each benchmark that includes this. cr_ram_dir and
// cr_storage_dir, when given, are the client's data trees (e.g. small tmpfs mounts, as on
// the box: the client sizes its stored-file limits by their file systems).
inline bool StartDeliveringClient(testsupport::WholeClient& r_lab, const char* cp_bench, const std::string& cr_start_job,
                                  const std::string& cr_ram_dir = std::string(),
                                  const std::string& cr_storage_dir = std::string(),
                                  const std::string& cr_log_level = "INFO")
{
    testsupport::EnsureCurlGlobalInit();
    testsupport::WholeClientOptions v_options;
    v_options.mv_rtsp_server = RTSP_SERVER_PATH;
    v_options.mv_stream_args = {"--user", testsupport::WHOLE_CLIENT_CAMERA_USER, "--password",
                                testsupport::WHOLE_CLIENT_CAMERA_PASSWORD};
    v_options.mv_setting = testsupport::WholeClientSettingBody(cr_start_job, 1024, cr_log_level);
    v_options.mv_env["LOG_LEVEL"] = "4";  // as in the field
    v_options.mv_ram_dir = cr_ram_dir;
    v_options.mv_storage_dir = cr_storage_dir;
    if (!r_lab.Start(v_options)) {
        std::fprintf(stderr, "%s: %s\n", cp_bench, r_lab.Error().c_str());
        return false;
    }
    testsupport::FakeServiceClient& r_service = r_lab.Service();
    const std::string v_ok = "\"job_id\":\"" + cr_start_job + "\",\"cause_method\":\"desiredSetting\",\"result\":\"OK\"";
    if (!testsupport::WaitUntil([&] { return testsupport::ReportIndex(r_service.Events(), v_ok) >= 0; }, 180000, 50) ||
        !testsupport::WaitUntil([&] { return testsupport::ReceivedFiles(r_service.Events()).size() >= 3; }, 60000, 50)) {
        std::fprintf(stderr, "%s: the setting did not start the delivery\n", cp_bench);
        return false;
    }
    return true;
}

// A size line of the status of a process ("VmRSS", "VmHWM") in MB; -1 when gone.
inline double StatusMb(pid_t v_pid, const char* cp_name)
{
    const long v_kb = testsupport::ProcessStatusKb(std::to_string(v_pid), cp_name);
    return v_kb < 0 ? -1 : static_cast<double>(v_kb) / 1024.0;
}

// The most resident memory of a process, sampled every 10 ms on a thread of its own until
// stopped.
class RssSampler
{
public:
    explicit RssSampler(pid_t v_pid) : mv_pid(v_pid), mv_thread([this] { Loop(); }) {}
    ~RssSampler() { Stop(); }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;

    double Stop()
    {
        mv_stop = true;
        if (mv_thread.joinable()) {
            mv_thread.join();
        }
        return mv_max_mb;
    }

private:
    void Loop()
    {
        while (!mv_stop) {
            mv_max_mb = std::max(mv_max_mb, StatusMb(mv_pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const pid_t mv_pid;
    std::atomic<bool> mv_stop{false};
    double mv_max_mb = 0;  // the sampling thread's until Stop has joined it
    std::thread mv_thread;
};

} // namespace benchsupport
