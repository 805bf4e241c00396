// ResidentThreadBase: order of requests, stop with leftovers, failures of the thread
// procedure, restart, and destruction right after start.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "DURedEzo_Thread.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

namespace {

// Collects the requests it takes; the hook records what was left at stop.
class CollectingWorker : public ResidentThreadBase<int>
{
public:
    ~CollectingWorker() override { StopThreadBase(); }

    std::vector<int> Taken()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_taken;
    }
    std::vector<int> Leftovers()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return mv_leftovers;
    }
    // The thread blocks before taking requests until released.
    void HoldBeforeDequeue() { mv_hold.store(true); }
    void Release() { mv_gate.SetSignalOn(); }
    bool WaitTaken(size_t v_count)
    {
        for (int v_i = 0; v_i < 500; ++v_i) {
            if (Taken().size() >= v_count) {
                return true;
            }
            BinSemaphore v_sleep;
            v_sleep.WaitSignalFor(10);
        }
        return false;
    }
    size_t QueueSize()
    {
        MutexLocker v_lock(mv_queue_mutex);
        return mv_request_queue.size();
    }

protected:
    void threadProc() override
    {
        if (mv_hold.load()) {
            mv_gate.WaitSignalFor(5000);
        }
        int v_request = 0;
        while (DequeueRequest(v_request)) {
            if (v_request < 0) {
                throw std::runtime_error("negative request");
            }
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_taken.push_back(v_request);
        }
    }
    void onClearLeavingRequests(std::list<int>& r_queue) override
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        mv_leftovers.assign(r_queue.begin(), r_queue.end());
    }

private:
    std::mutex mv_mutex; // guards the two vectors
    std::vector<int> mv_taken;
    std::vector<int> mv_leftovers;
    std::atomic<bool> mv_hold{false};
    BinSemaphore mv_gate;
};

} // namespace

TEST(ResidentThreadConcurrency, RequestsPostedBeforeStartRunInOrder)
{
    LogCapture v_capture(6);
    CollectingWorker v_worker;
    v_worker.EnqueueRequest(1);
    v_worker.EnqueueRequest(2);
    v_worker.EnqueueRequest(3);
    ASSERT_TRUE(v_worker.StartThread(true));
    ASSERT_TRUE(v_worker.WaitTaken(3));
    EXPECT_EQ(v_worker.Taken(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(v_capture.Contains("[ResidentThreadBase<REQ_QUE_ELM>::StartThread()] Stack Size of the new thread: 4194304"));
}

TEST(ResidentThreadConcurrency, StopWithRequestsQueuedHandsThemToTheHook)
{
    CollectingWorker v_worker;
    v_worker.HoldBeforeDequeue();
    ASSERT_TRUE(v_worker.StartThread(true));
    v_worker.EnqueueRequest(7);
    v_worker.EnqueueRequest(8);
    v_worker.RequestStop();
    v_worker.Release();
    ASSERT_TRUE(v_worker.WaitThreadEndFor(5000));
    EXPECT_TRUE(v_worker.Taken().empty());
    EXPECT_EQ(v_worker.Leftovers(), (std::vector<int>{7, 8}));
    EXPECT_EQ(v_worker.QueueSize(), 0U);
}

TEST(ResidentThreadConcurrency, ThrowingProcedureIsLoggedAndWorkerRestarts)
{
    LogCapture v_capture(4);
    CollectingWorker v_worker;
    ASSERT_TRUE(v_worker.StartThread(true));
    v_worker.EnqueueRequest(-1);
    ASSERT_TRUE(v_worker.WaitThreadEndFor(5000));
    const auto v_lines = v_capture.Matching(
        "[ResidentThreadBase<REQ_QUE_ELM>::realThreadProc()] The Thread Procedure threw an error. (negative request)");
    ASSERT_EQ(v_lines.size(), 1U);
    EXPECT_NE(v_lines[0].find("[ERROR] src/threadif/DURedEzo_Thread.h:realThreadProc(L."), std::string::npos)
        << v_lines[0];
    EXPECT_FALSE(v_worker.IsThreadRunning());

    ASSERT_TRUE(v_worker.StartThread(true));
    EXPECT_TRUE(v_worker.IsThreadRunning());
    v_worker.EnqueueRequest(5);
    ASSERT_TRUE(v_worker.WaitTaken(1));
    EXPECT_EQ(v_worker.Taken(), (std::vector<int>{5}));
}

TEST(ResidentThreadConcurrency, DestroyRightAfterStart)
{
    for (int v_round = 0; v_round < 1000; ++v_round) {
        CollectingWorker v_worker;
        ASSERT_TRUE(v_worker.StartThread(true));
        // The token is handed over at creation: the worker counts as running at once.
        ASSERT_TRUE(v_worker.IsThreadRunning());
    }
}

TEST(ResidentThreadTest, NeverStartedWorkerIsDestroyedAtOnce)
{
    CollectingWorker v_worker;
    EXPECT_FALSE(v_worker.IsThreadRunning());
}
