// DURedEzo_HelperThreadGate.cpp
#include "DURedEzo_HelperThreadGate.h"

#include <exception>
#include <utility>

#include <openssl/crypto.h>

#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// The gate of the helper that runs on this thread (set by ThreadScope).
thread_local std::shared_ptr<HelperThreadGate> tp_thread_gate;
} // namespace

bool HelperThreadGate::StartThread(const std::shared_ptr<HelperThreadGate>& p_gate, std::function<void()> v_body)
{
    if (!p_gate->Enter()) {
        return false;
    }
    try {
        StartPlainThread([p_gate, v_body = std::move(v_body)]() mutable {
            {
                const ThreadScope v_gate_scope(p_gate);
                v_body();
            }
            // What the body kept alive goes before the helper leaves: the end signal that
            // its leaving may set lets the owner go next. The gate outlives the owner. So
            // does the thread's OpenSSL state (a method's HTTPS exchange made it), let go of
            // here, not at the thread's exit, which the process's exit (freeing OpenSSL's
            // locks) could overtake once the owner has gone on.
            v_body = nullptr;
            OPENSSL_thread_stop();
            p_gate->Leave();
        }).detach();
    } catch (const std::exception& cr_e) {
        p_gate->Leave();
        DUREDEZO_LOG(LOG_LV_ERROR, "An unexpected error has occurred. (%s)", cr_e.what());
        return false;
    }
    return true;
}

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
    std::shared_ptr<EndSignal> p_end;
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        if (--mv_helpers == 0) {
            p_end = std::move(mp_end);
        }
    }
    if (p_end) {
        p_end->Set();  // the object has ended before: this was its last helper
    }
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

void HelperThreadGate::EndWith(std::shared_ptr<EndSignal> p_end)
{
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        if (mv_helpers > 0) {
            mp_end = std::move(p_end);  // the last helper's Leave sets it
            return;
        }
    }
    p_end->Set();
}

} // namespace DURedEzo_RazirOvEVud
