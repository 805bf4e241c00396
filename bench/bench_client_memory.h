// bench_client_memory.h
// Shared by the whole-client burst benchmarks: a size setting read from the environment,
// and the client process's resident memory, read once or sampled on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/types.h>

#include "support/ProcessStats.h"

namespace benchsupport {

// A positive number from the environment variable, else v_default.
inline size_t EnvSize(const char* cp_name, size_t v_default)
{
    const char* cp_value = std::getenv(cp_name);
    return cp_value != nullptr && std::atoll(cp_value) > 0 ? static_cast<size_t>(std::atoll(cp_value)) : v_default;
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
