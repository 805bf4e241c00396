// DURedEzo_HelperThreadGate.h
// HelperThreadGate: the detached helper threads of one object (the control channel's
// resident message threads, its refusal thread and its post-connect helper). A helper enters before it is started and
// leaves as its very last step, after it has let go of everything it kept alive; a stop
// closes the gate (no helper enters any more). The object's end is signalled once the
// object has ended and the last helper has left, on whichever thread comes last: the
// object's owner waits for that one signal, never for a helper of its own. Shared
// (std::shared_ptr) between the object and its helpers, so that a helper that outlives the
// object still finds the gate to leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "DURedEzo_EndSignal.h"

namespace DURedEzo_RazirOvEVud {

class HelperThreadGate
{
public:
    HelperThreadGate() = default;
    HelperThreadGate(const HelperThreadGate&) = delete;
    HelperThreadGate& operator=(const HelperThreadGate&) = delete;

    /// Counts one more helper. False (and nothing counted) while the gate is closed.
    /// Thread: any.
    bool Enter();
    /// The helper's last step. Thread: the helper (or its starter when the start failed).
    void Leave();

    /// Closes the gate and wakes the helpers that pause (WaitClosedFor). Thread: any.
    void Close();
    /// Opens it again (a restart of the object). Thread: any.
    void Open();
    bool IsClosed();

    /// A helper's pause: returns at once when the gate closes. True when it is closed.
    bool WaitClosedFor(std::chrono::milliseconds v_wait);
    /// The object has ended (the gate is closed): p_end is set once no helper is counted,
    /// at once when none is, otherwise by the last helper's Leave. Waits for nothing.
    /// Thread: the object's end.
    void EndWith(std::shared_ptr<EndSignal> p_end);

    /// Enters p_gate and runs v_body on a detached thread (with a signal stack) that leaves
    /// it as its very last step; v_body must catch what it throws. False (v_body dropped,
    /// nothing counted) when the gate is closed or no thread could be started.
    static bool StartThread(const std::shared_ptr<HelperThreadGate>& p_gate, std::function<void()> v_body);
    /// The gate of the helper that runs on the calling thread, null on any other thread.
    /// Long work of a helper (the log upload) watches it, so that it ends within the
    /// owner's bounded wait for the object's end and never outlives what it calls.
    static std::shared_ptr<HelperThreadGate> OfThisThread();
    /// Makes p_gate the calling thread's gate until the scope ends. Thread: the helper.
    class ThreadScope
    {
    public:
        explicit ThreadScope(std::shared_ptr<HelperThreadGate> p_gate);
        ~ThreadScope();
        ThreadScope(const ThreadScope&) = delete;
        ThreadScope& operator=(const ThreadScope&) = delete;
    };

private:
    std::mutex mv_mutex;           // guards the three below; taken alone
    std::condition_variable mv_cv; // woken when the gate closes
    size_t mv_helpers = 0;         // entered and not yet left
    bool mv_closed = false;
    std::shared_ptr<EndSignal> mp_end;  // set by EndWith: the last helper to leave sets it
};

} // namespace DURedEzo_RazirOvEVud
