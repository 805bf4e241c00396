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
    // Leaked when the token stays taken: its destructor would then wait for ever.
    TakingWorker* p_worker = new TakingWorker();
    {
        linkwrap::FailThreadCreation v_fail(EAGAIN);
        EXPECT_FALSE(p_worker->StartThread(true));
        p_worker->EnqueueRequest(1);
    }
    EXPECT_TRUE(v_log.Contains("[ResidentThreadBase<REQ_QUE_ELM>::StartThread()] pthread_create() has failed. "
                               "(return code: 11)"))
        << v_log.All();
    // The token went back: nothing counts as running, and a stop does not wait for a
    // thread that never began.
    EXPECT_FALSE(p_worker->IsThreadRunning());
    ASSERT_TRUE(p_worker->WaitThreadEndFor(1000)) << "the failed start kept the token";

    ASSERT_TRUE(p_worker->StartThread(true));
    EXPECT_TRUE(p_worker->IsThreadRunning());
    p_worker->EnqueueRequest(42);
    EXPECT_TRUE(p_worker->WaitTaken(1)) << "a request queued while no thread ran";
    EXPECT_TRUE(p_worker->WaitTaken(42));
    delete p_worker;
}
