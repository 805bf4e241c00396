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
#include "support/Wait.h"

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

// A gate that a stop does not open: what a worker sits in when it waits for a slow peer.
struct Gate {
    BinSemaphore mv_open;
    std::atomic<bool> mv_reached{false};
};

// Its thread procedure waits at the gate and then writes into the worker (as a cycle goes
// on with its own members after a long request); optionally it first stops itself.
class GatedWorker : public ResidentThreadBase<int>, public std::enable_shared_from_this<GatedWorker>
{
public:
    GatedWorker(std::shared_ptr<Gate> p_gate, bool v_stop_itself) : mp_gate(std::move(p_gate)), mv_stop_itself(v_stop_itself)
    {
    }
    ~GatedWorker() override { StopThreadBase(); }

    bool StopWithin(int64_t v_limit_ms) { return StopThreadWithin(v_limit_ms, weak_from_this().lock()); }

    std::atomic<int> mv_own_stop{-1}; // what the worker's stop of itself answered (1 ended, 0 left)

protected:
    void threadProc() override
    {
        if (mv_stop_itself) {
            mv_own_stop.store(StopWithin(60000) ? 1 : 0); // must not wait for its own thread
        }
        mp_gate->mv_reached.store(true);
        mp_gate->mv_open.WaitSignalFor(30000);
        mv_written_after_gate = 42;
    }

private:
    std::shared_ptr<Gate> mp_gate;
    const bool mv_stop_itself;
    int mv_written_after_gate = 0;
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

TEST(ResidentThreadConcurrency, BoundedStopLeavesAThreadThatDoesNotEndItsWorkerUntilItHasEnded)
{
    struct Case {
        bool v_stuck;      // the gate stays closed through the stop
        bool v_own_thread; // the worker stops itself
        const char* cp_why;
    };
    const Case v_cases[] = {
        {false, false, "a thread that ends in time: the stop waits for it"},
        {true, false, "a thread that does not end in time is left to end, its worker alive"},
        {true, true, "a stop on the worker's own thread does not wait for itself"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        auto p_gate = std::make_shared<Gate>();
        auto p_worker = std::make_shared<GatedWorker>(p_gate, cr_case.v_own_thread);
        ASSERT_TRUE(p_worker->StartThread(true));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return p_gate->mv_reached.load(); }, 10000));
        if (!cr_case.v_stuck) {
            p_gate->mv_open.SetSignalOn();
        }
        const bool v_ended =
            cr_case.v_own_thread ? p_worker->mv_own_stop.load() == 1 : p_worker->StopWithin(cr_case.v_stuck ? 50 : 10000);
        EXPECT_EQ(!cr_case.v_stuck, v_ended);
        const std::weak_ptr<GatedWorker> v_observer = p_worker;
        p_worker.reset(); // the test's reference goes; the running thread writes into the worker later
        if (cr_case.v_stuck) {
            EXPECT_FALSE(v_observer.expired()) << "the thread holds its worker";
            p_gate->mv_open.SetSignalOn();
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return v_observer.expired(); }, 10000)) << "released at the thread's end";
    }
}
