// DURedEzo_EndSignal.h
// EndSignal: set once, when an object has ended, and waited for by whoever must not go on
// before it (the owner whose callbacks the object calls until its very end). Shared
// (std::shared_ptr) between the object and those who wait, so that it outlives the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace DURedEzo_RazirOvEVud {

class EndSignal
{
public:
    EndSignal() = default;
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

    /// The object has ended. Thread: the one that ends it.
    void Set()
    {
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_ended = true;
        }
        mv_cv.notify_all();
    }

    /// Waits at most v_wait for the end; true once it has come. Thread: any.
    bool WaitFor(std::chrono::milliseconds v_wait)
    {
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        return mv_cv.wait_for(v_lock, v_wait, [this] { return mv_ended; });
    }

    /// Waits for the end until v_deadline (not at all once it has passed); true once the
    /// end has come. Thread: any.
    bool WaitUntil(std::chrono::steady_clock::time_point v_deadline)
    {
        std::unique_lock<std::mutex> v_lock(mv_mutex);
        return mv_cv.wait_until(v_lock, v_deadline, [this] { return mv_ended; });
    }

private:
    std::mutex mv_mutex;            // guards mv_ended; taken alone
    std::condition_variable mv_cv;  // woken by Set
    bool mv_ended = false;
};

} // namespace DURedEzo_RazirOvEVud
