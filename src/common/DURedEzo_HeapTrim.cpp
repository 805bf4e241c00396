// DURedEzo_HeapTrim.cpp
#include "DURedEzo_HeapTrim.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_SANITIZER_HEAP 1
#endif
#endif

namespace DURedEzo_RazirOvEVud {

// Passing 0 leaves no spare room at the heap's top; whether anything was released is ignored, as
// the function returns nothing.
void GiveBackFreeHeap()
{
#ifndef VANTREL_SANITIZER_HEAP
    (void)malloc_trim(0);
#endif
}

} // namespace DURedEzo_RazirOvEVud
