// Wait.h
// Polling with a deadline (every wait of a test for another thread or process is
// bounded), and elapsed time on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testsupport {

// Polls the predicate every v_poll_ms until it holds (true) or v_timeout_ms have passed
// (false, after one last look).
inline bool WaitUntil(const std::function<bool()>& cr_done, int v_timeout_ms = 5000, int v_poll_ms = 5)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_timeout_ms);
    while (std::chrono::steady_clock::now() < v_deadline) {
        if (cr_done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(v_poll_ms));
    }
    return cr_done();
}

// Milliseconds on the monotonic clock since v_start.
inline int64_t ElapsedMs(std::chrono::steady_clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
}

} // namespace testsupport
