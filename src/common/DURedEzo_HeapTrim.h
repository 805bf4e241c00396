// DURedEzo_HeapTrim.h
// Gives the heap's free pages back to the system.
#pragma once

namespace DURedEzo_RazirOvEVud {

// Gives the heap's free pages back to the system, from every thread's pool: glibc keeps what
// a thread frees for that thread's next allocations, so that a large tree parsed by one
// thread would otherwise stay with it. Any thread may call it at any time. In a sanitizer
// build the sanitizer's allocator owns the heap and this does nothing: glibc's allocator is
// not in use there, and its first use from several threads at once (malloc_trim sets it up
// lazily, without a lock) breaks its count of each arena's threads, which aborts the
// process when those threads end.
void GiveBackFreeHeap();

} // namespace DURedEzo_RazirOvEVud
