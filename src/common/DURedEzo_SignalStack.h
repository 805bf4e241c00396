// DURedEzo_SignalStack.h
// The alternate signal stack of one thread. The fatal-signal handler runs on it, so a
// thread whose own stack has overflowed still writes its backtrace and syslog lines. Every
// thread the client starts makes one first thing: the worker template does it, and plain
// threads are started with StartPlainThread.
#pragma once

#include <csignal>
#include <cstddef>
#include <thread>
#include <utility>

namespace DURedEzo_RazirOvEVud {

// Maps Limits::SIGNAL_STACK_BYTES (with an inaccessible guard page below it) and makes it
// the calling thread's alternate signal stack. The destructor puts back the stack that was
// there before (a sanitizer runtime may own one and free it at thread exit) and unmaps.
// Thread: built and destroyed on the same thread, as a local of the thread's body. A
// failure is logged at level 3 and the thread runs without an alternate stack.
class ThreadSignalStack
{
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

    bool IsInstalled() const { return mv_installed; }

private:
    void* mp_mapping = nullptr; // owned: guard page + stack
    size_t mv_mapping_bytes = 0;
    stack_t mv_previous{};      // the thread's alternate stack before this one
    bool mv_installed = false;
};

// A std::thread whose body runs with a ThreadSignalStack of its own. Throws
// std::system_error, as std::thread does, when the thread cannot be created.
template <typename FUNC>
std::thread StartPlainThread(FUNC&& r_body)
{
    return std::thread([v_body = std::forward<FUNC>(r_body)]() mutable {
        ThreadSignalStack v_signal_stack;
        v_body();
    });
}

} // namespace DURedEzo_RazirOvEVud
