// Mutex (owner re-entry, misuse) and BinSemaphore (one-slot signal).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Semaphore.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

TEST(MutexConcurrency, ThirdReleaseUnlocksForTheWaitingThread)
{
    Mutex v_mutex;
    v_mutex.GetLock();
    v_mutex.GetLock();
    v_mutex.GetLock();
    EXPECT_EQ(v_mutex.GetLockDepth(), 3);
    std::atomic<bool> v_entered{false};
    std::thread v_other([&]() {
        v_mutex.GetLock();
        v_entered.store(true);
        v_mutex.ReleaseLock();
    });
    v_mutex.ReleaseLock();
    v_mutex.ReleaseLock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(v_entered.load());
    v_mutex.ReleaseLock();
    v_other.join();
    EXPECT_TRUE(v_entered.load());
}

TEST(MutexConcurrency, ReleaseByAnotherThreadChangesNothing)
{
    Mutex v_mutex;
    v_mutex.GetLock();
    std::thread([&]() {
        v_mutex.ReleaseLock();
        EXPECT_FALSE(v_mutex.TryGetLock());
    }).join();
    EXPECT_EQ(v_mutex.GetLockDepth(), 1);
    EXPECT_TRUE(v_mutex.TryGetLock());
    EXPECT_EQ(v_mutex.GetLockDepth(), 2);
    v_mutex.ReleaseLock();
    v_mutex.ReleaseLock();
}

// Another thread takes the mutex and keeps it until told to let go.
class OtherHolder
{
public:
    explicit OtherHolder(Mutex& r_mutex)
        : mv_thread([this, &r_mutex] {
              r_mutex.GetLock();
              mv_taken.SetSignalOn();
              mv_release.WaitSignalFor(10000);
              r_mutex.ReleaseLock();
          })
    {
        mv_taken.WaitSignalFor(10000);
    }
    ~OtherHolder()
    {
        mv_release.SetSignalOn();
        mv_thread.join();
    }

private:
    BinSemaphore mv_taken;
    BinSemaphore mv_release;
    std::thread mv_thread;
};

TEST(MutexConcurrency, HeldByCurrentThreadOnlyForItsHolder)
{
    Mutex v_mutex;
    EXPECT_FALSE(v_mutex.IsHeldByCurrentThread()) << "free";
    v_mutex.GetLock();
    v_mutex.GetLock();
    EXPECT_TRUE(v_mutex.IsHeldByCurrentThread()) << "held twice by this thread";
    std::thread([&] { EXPECT_FALSE(v_mutex.IsHeldByCurrentThread()) << "asked by another thread"; }).join();
    v_mutex.ReleaseLock();
    EXPECT_TRUE(v_mutex.IsHeldByCurrentThread()) << "still held once";
    v_mutex.ReleaseLock();
    EXPECT_FALSE(v_mutex.IsHeldByCurrentThread()) << "released";
    {
        OtherHolder v_other(v_mutex);
        EXPECT_FALSE(v_mutex.IsHeldByCurrentThread()) << "held by another thread";
    }
}

TEST(MutexConcurrency, TryLockGuardNeverWaitsAndHoldsOnlyAFreeMutex)
{
    Mutex v_mutex;
    {
        OtherHolder v_other(v_mutex);
        const auto v_start = std::chrono::steady_clock::now();
        MutexLocker v_lock(v_mutex, MutexLocker::TryLock{});
        EXPECT_FALSE(v_lock.IsLocked());
        EXPECT_LT(std::chrono::steady_clock::now() - v_start, std::chrono::milliseconds(2000)) << "it waited";
    } // the guard that holds nothing releases nothing: the other thread's unlock succeeds
    EXPECT_EQ(0, v_mutex.GetLockDepth());
    {
        MutexLocker v_lock(v_mutex, MutexLocker::TryLock{});
        ASSERT_TRUE(v_lock.IsLocked());
        EXPECT_TRUE(v_mutex.IsHeldByCurrentThread());
        MutexLocker v_again(v_mutex, MutexLocker::TryLock{});
        EXPECT_TRUE(v_again.IsLocked()) << "its holder takes it again";
        EXPECT_EQ(2, v_mutex.GetLockDepth());
    }
    EXPECT_EQ(0, v_mutex.GetLockDepth());
}

TEST(MutexTest, ReleaseOfFreeMutexIsAnAssertion)
{
    FaultReportQueue::ClearForTest();
    LogCapture v_capture(6);
    Mutex v_mutex;
    try {
        v_mutex.ReleaseLock();
        FAIL();
    } catch (const AssertFailedException& cr_e) {
        EXPECT_NE(std::string(cr_e.what()).find("0 <= (this->mv_lock_tid)"), std::string::npos);
    }
    EXPECT_EQ(FaultReportQueue::GetQueuedCount(), 1U);
    FaultReportQueue::ClearForTest();
}

TEST(MutexTest, DetachedLockerReleasesNothing)
{
    Mutex v_mutex;
    {
        MutexLocker v_lock(v_mutex);
        v_lock.Detach();
    }
    EXPECT_EQ(v_mutex.GetLockDepth(), 1);
    v_mutex.ReleaseLock();
    EXPECT_EQ(v_mutex.GetLockDepth(), 0);
}

TEST(BinSemaphoreTest, OneSlotSemantics)
{
    BinSemaphore v_sem;
    EXPECT_FALSE(v_sem.TryWaitSignal());
    v_sem.SetSignalOn();
    v_sem.SetSignalOn();
    v_sem.WaitSignal();                      // returns at once
    EXPECT_FALSE(v_sem.WaitSignalFor(30));   // the second set counted nothing
    v_sem.SetSignalOn();
    EXPECT_TRUE(v_sem.TryWaitSignal());
    EXPECT_FALSE(v_sem.TryWaitSignal());
    EXPECT_FALSE(v_sem.WaitSignalFor(0));
    EXPECT_FALSE(v_sem.WaitSignalFor(-5));
}

TEST(BinSemaphoreConcurrency, WaiterReleasedBySetFromAnotherThread)
{
    BinSemaphore v_sem;
    std::atomic<bool> v_released{false};
    std::thread v_waiter([&]() {
        v_sem.WaitSignal();
        v_released.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(v_released.load());
    v_sem.SetSignalOn();
    v_waiter.join();
    EXPECT_TRUE(v_released.load());
    EXPECT_FALSE(v_sem.TryWaitSignal());
}

TEST(BinSemaphoreConcurrency, OneSetReleasesExactlyOneOfTwoWaiters)
{
    BinSemaphore v_sem;
    std::atomic<int> v_released{0};
    std::thread v_a([&]() { if (v_sem.WaitSignalFor(2000)) ++v_released; });
    std::thread v_b([&]() { if (v_sem.WaitSignalFor(2000)) ++v_released; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v_sem.SetSignalOn();
    v_a.join();
    v_b.join();
    EXPECT_EQ(v_released.load(), 1);
}
