// DURedEzo_SignalStack.cpp
#include "DURedEzo_SignalStack.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Gives the calling thread a separate stack for signal handlers: the constructor maps guard page
// and stack as one block and registers the part above the guard. The destructor undoes this in
// reverse order. Failures only leave the object not installed.
ThreadSignalStack::ThreadSignalStack()
{
    const long v_page_size = ::sysconf(_SC_PAGESIZE);
    const size_t v_guard = v_page_size > 0 ? static_cast<size_t>(v_page_size) : 4096U;
    mv_mapping_bytes = v_guard + Limits::SIGNAL_STACK_BYTES;
    void* p_mapping = ::mmap(nullptr, mv_mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                             -1, 0);
    if (p_mapping == MAP_FAILED) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The alternate signal stack of this thread could not be mapped. (errno %d)", errno);
        return;
    }
    // Stored before registration, so the destructor also unmaps the block when sigaltstack fails.
    mp_mapping = p_mapping;
    // The stack grows down: a handler that overruns it meets the guard page, not other memory.
    (void)::mprotect(mp_mapping, v_guard, PROT_NONE);
    stack_t v_stack{};
    // With a 4096-byte page, the usable stack starts 4096 bytes into the mapping.
    v_stack.ss_sp = static_cast<char*>(mp_mapping) + v_guard;
    v_stack.ss_size = Limits::SIGNAL_STACK_BYTES;
    v_stack.ss_flags = 0;
    if (::sigaltstack(&v_stack, &mv_previous) != 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "The alternate signal stack of this thread could not be set. (errno %d)", errno);
        return;
    }
    mv_installed = true;
}

ThreadSignalStack::~ThreadSignalStack()
{
    // The earlier stack goes back before the unmapping; otherwise a signal in between could run on
    // unmapped memory.
    if (mv_installed) {
        stack_t v_previous = mv_previous;
        v_previous.ss_flags &= SS_DISABLE; // SS_ONSTACK is a report, not a request
        (void)::sigaltstack(&v_previous, nullptr);
    }
    if (mp_mapping != nullptr) {
        ::munmap(mp_mapping, mv_mapping_bytes);
    }
}

} // namespace DURedEzo_RazirOvEVud
