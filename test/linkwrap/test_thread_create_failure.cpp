// A worker whose thread cannot be created: reported, not counted as running, no stop or
// destroy waits for it, and it starts once threads can be created again.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "DURedEzo_Thread.h"
#include "SyscallFaults.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

class TakingWorker : public ResidentThreadBase<int>
{
public:
    ~TakingWorker() override { StopThreadBase(); }
    bool WaitTaken(int v_request)
    {
        for (int v_i = 0; v_i < 500; ++v_i) {
            {
                std::lock_guard<std::mutex> v_lock(mv_mutex);
                for (int v_taken : mv_taken) {
                    if (v_taken == v_request) {
                        return true;
                    }
                }
            }
            BinSemaphore v_sleep;
            v_sleep.WaitSignalFor(10);
        }
        return false;
    }

protected:
    void threadProc() override
    {
        int v_request = 0;
        while (DequeueRequest(v_request)) {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            mv_taken.push_back(v_request);
        }
    }

private:
    std::mutex mv_mutex; // guards mv_taken
    std::vector<int> mv_taken;
};

} // namespace

TEST(ThreadCreateFailure, WorkerReportsItHoldsNoTokenAndStartsLater)
{
    testsupport::LogCapture v_log(2);
    TakingWorker v_worker;
    {
        linkwrap::FailThreadCreation v_fail(EAGAIN);
        EXPECT_FALSE(v_worker.StartThread(true));
    }
    EXPECT_TRUE(v_log.Contains("[ResidentThreadBase<REQ_QUE_ELM>::StartThread()] pthread_create() has failed. "
                               "(return code: 11)"))
        << v_log.All();
    // The token went back: nothing counts as running, and a stop does not wait for a
    // thread that never began.
    EXPECT_FALSE(v_worker.IsThreadRunning());
    EXPECT_TRUE(v_worker.WaitThreadEndFor(1000));

    ASSERT_TRUE(v_worker.StartThread(true));
    EXPECT_TRUE(v_worker.IsThreadRunning());
    v_worker.EnqueueRequest(42);
    EXPECT_TRUE(v_worker.WaitTaken(42));
}

TEST(ThreadCreateFailure, WorkerThatNeverRanIsDestroyedAtOnce)
{
    linkwrap::FailThreadCreation v_fail(EAGAIN);
    for (int v_round = 0; v_round < 3; ++v_round) {
        TakingWorker v_worker;
        EXPECT_FALSE(v_worker.StartThread(true));
        v_worker.EnqueueRequest(v_round); // discarded with the worker, never taken
    }
}
