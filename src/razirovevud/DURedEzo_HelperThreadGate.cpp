// DURedEzo_HelperThreadGate.cpp
#include "DURedEzo_HelperThreadGate.h"

#include <utility>

namespace DURedEzo_RazirOvEVud {

namespace {
// The gate of the helper that runs on this thread (set by ThreadScope).
thread_local std::shared_ptr<HelperThreadGate> tp_thread_gate;
} // namespace

std::shared_ptr<HelperThreadGate> HelperThreadGate::OfThisThread()
{
    return tp_thread_gate;
}

HelperThreadGate::ThreadScope::ThreadScope(std::shared_ptr<HelperThreadGate> p_gate)
{
    tp_thread_gate = std::move(p_gate);
}

HelperThreadGate::ThreadScope::~ThreadScope()
{
    tp_thread_gate.reset();
}

bool HelperThreadGate::Enter()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    if (mv_closed) {
        return false;
    }
    ++mv_helpers;
    return true;
}

void HelperThreadGate::Leave()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    --mv_helpers;
    mv_cv.notify_all();
}

void HelperThreadGate::Close()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_closed = true;
    mv_cv.notify_all();
}

void HelperThreadGate::Open()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_closed = false;
}

bool HelperThreadGate::IsClosed()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_closed;
}

bool HelperThreadGate::WaitClosedFor(std::chrono::milliseconds v_wait)
{
    std::unique_lock<std::mutex> v_lock(mv_mutex);
    return mv_cv.wait_for(v_lock, v_wait, [this] { return mv_closed; });
}

size_t HelperThreadGate::WaitLeftFor(size_t v_own, std::chrono::milliseconds v_wait)
{
    std::unique_lock<std::mutex> v_lock(mv_mutex);
    mv_cv.wait_for(v_lock, v_wait, [this, v_own] { return mv_helpers <= v_own; });
    return mv_helpers > v_own ? mv_helpers - v_own : 0;
}

} // namespace DURedEzo_RazirOvEVud
