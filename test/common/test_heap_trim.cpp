// test_heap_trim.cpp
// The heap's free pages given back from many threads at once, first thing in a process
// (each test runs in a process of its own): the message threads that finish large methods
// together do this. The threads end afterwards, as message threads do at a stop; a process
// whose allocator's count of threads was broken aborts then.
#include "DURedEzo_HeapTrim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace DURedEzo_RazirOvEVud;

namespace {

TEST(HeapTrimConcurrency, ManyThreadsGiveTheHeapBackAtOnceAndEnd)
{
    constexpr int THREADS = 8;
    for (int v_round = 0; v_round < 20; ++v_round) {
        std::atomic<int> v_ready{0};
        std::vector<std::thread> v_threads;
        for (int v_t = 0; v_t < THREADS; ++v_t) {
            v_threads.emplace_back([&v_ready] {
                // All start together: the first calls of a process race as they do in the driver.
                ++v_ready;
                while (v_ready.load() < THREADS) {
                    std::this_thread::yield();
                }
                GiveBackFreeHeap();
            });
        }
        for (std::thread& r_thread : v_threads) {
            r_thread.join();
        }
    }
    SUCCEED() << "no thread's end aborted the process";
}

} // namespace
