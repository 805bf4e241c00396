// Mutex (owner re-entry, misuse) and BinSemaphore (one-slot signal).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Semaphore.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

// Exercises a mutex that its owner may take repeatedly, the guard built on it, and a signal with a
// single slot. Contention comes from real threads: either a plain std::thread, or OtherHolder,
// which uses two of the signals to keep a mutex taken while the test looks at it from outside.
// Short sleeps give a wrong thread the time to get through before its flag is checked. The tests
// of the lock order exist only in builds without NDEBUG and provoke the abort in a child process.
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
        // A release by a thread that does not own the mutex must neither unlock it nor lower its
        // depth, so the attempt to take it on the next line fails.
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
    // Returns once the thread has reported that it holds the mutex, so the code after the
    // declaration meets a taken mutex without sleeping.
    explicit OtherHolder(Mutex& r_mutex)
        : mv_thread([this, &r_mutex] {
              r_mutex.GetLock();
              mv_taken.SetSignalOn();
              // Bounded, so that a test whose main thread is stuck on the mutex gets it after 10
              // seconds and fails instead of hanging.
              mv_release.WaitSignalFor(10000);
              r_mutex.ReleaseLock();
          })
    {
        mv_taken.WaitSignalFor(10000);
    }
    // Lets the thread itself unlock, since a release from here would change nothing. After the
    // join the mutex is free.
    ~OtherHolder()
    {
        mv_release.SetSignalOn();
        mv_thread.join();
    }

private:
    BinSemaphore mv_taken;
    BinSemaphore mv_release;
    // Declared last because members are initialised in this order: the thread uses both signals as
    // soon as it starts.
    std::thread mv_thread;
};

TEST(MutexConcurrency, HeldByCurrentThreadOnlyForItsHolder)
{
    Mutex v_mutex;
    EXPECT_FALSE(v_mutex.IsHeldByCurrentThread()) << "free";
    v_mutex.GetLock();
    v_mutex.GetLock();
    EXPECT_TRUE(v_mutex.IsHeldByCurrentThread()) << "held twice by this thread";
    // Joined within the statement, so the other thread has asked before this one goes on to
    // release.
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
        // Far below the 10 seconds for which the holder would keep the mutex, so a guard that
        // waited is told apart from a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - v_start, std::chrono::milliseconds(2000)) << "it waited";
    } // the guard that holds nothing releases nothing: the other thread's unlock succeeds
    // The guard went first, then v_other, whose thread unlocked and was joined. A depth of 0 shows
    // that the guard did not disturb that release.
    EXPECT_EQ(0, v_mutex.GetLockDepth());
    {
        MutexLocker v_lock(v_mutex, MutexLocker::TryLock{});
        ASSERT_TRUE(v_lock.IsLocked());
        EXPECT_TRUE(v_mutex.IsHeldByCurrentThread());
        // Succeeds because this thread already is the owner; the depth goes from 1 to 2, and each
        // guard takes back its own step at the end of the block.
        MutexLocker v_again(v_mutex, MutexLocker::TryLock{});
        EXPECT_TRUE(v_again.IsLocked()) << "its holder takes it again";
        EXPECT_EQ(2, v_mutex.GetLockDepth());
    }
    EXPECT_EQ(0, v_mutex.GetLockDepth());
}

TEST(MutexTest, ReleaseOfFreeMutexIsAnAssertion)
{
    // The queue is shared by the whole process. Emptying it first makes the count of exactly 1
    // below valid, and emptying it again at the end keeps this fault away from later tests.
    FaultReportQueue::ClearForTest();
    LogCapture v_capture(6);
    Mutex v_mutex;
    try {
        v_mutex.ReleaseLock();
        FAIL();
    } catch (const AssertFailedException& cr_e) {
        // The message quotes the condition that failed, which is how the test knows it was the
        // check for an owner and not some other assertion.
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
        // From here on the guard no longer unlocks at the end of its scope. The lock stays with
        // this thread, which has to release it by hand below.
        v_lock.Detach();
    }
    EXPECT_EQ(v_mutex.GetLockDepth(), 1);
    v_mutex.ReleaseLock();
    EXPECT_EQ(v_mutex.GetLockDepth(), 0);
}

#ifndef NDEBUG
// The lock-order check of debug builds. Each case takes its Mutexes in the given order on
// one thread (guards released in reverse order at the end); a case that breaks the order
// must abort with a message that names the Mutex taken and the one held against it.
namespace {

struct OrderStep {
    int mutex;    // index into the case's Mutexes
    // A try-lock cannot wait and so may go against the order. It still counts as held for the
    // locks taken after it.
    bool try_lock;
};

struct OrderCase {
    const char* why;
    // Rank and name of each mutex. The names appear in the abort message and are what the expected
    // patterns look for.
    std::vector<std::pair<LockRank, const char*>> mutexes;
    std::vector<OrderStep> steps;
    // A regular expression that is matched against what the child process writes to stderr.
    const char* death; // empty: the steps run through
};

void RunOrderSteps(const OrderCase& cr_case)
{
    std::vector<std::unique_ptr<Mutex>> v_mutexes;
    for (const auto& cr_mutex : cr_case.mutexes) {
        // Each Mutex is allocated on its own, so it keeps its address while the vector grows.
        v_mutexes.push_back(std::make_unique<Mutex>(cr_mutex.first, cr_mutex.second));
    }
    std::vector<std::unique_ptr<MutexLocker>> v_locks;
    for (const OrderStep& cr_step : cr_case.steps) {
        Mutex& r_mutex = *v_mutexes[static_cast<size_t>(cr_step.mutex)];
        if (cr_step.try_lock) {
            v_locks.push_back(std::make_unique<MutexLocker>(r_mutex, MutexLocker::TryLock{}));
            ASSERT_TRUE(v_locks.back()->IsLocked());
        } else {
            v_locks.push_back(std::make_unique<MutexLocker>(r_mutex));
        }
    }
    // Removed one by one from the back, because the standard does not fix the order in which a
    // vector destroys its elements.
    while (!v_locks.empty()) {
        v_locks.pop_back();
    }
}

} // namespace

TEST(LockOrderDeathTest, TakingAMutexAgainstTheOrderAborts)
{
    // In this style gtest starts the program again for each death test instead of only forking,
    // which also works when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Processing comes before Status, and Status before Leaf. While a mutex is held, another one
    // may be waited for only if its rank comes later; equal ranks are refused as well, since two
    // threads could take such a pair in opposite orders.
    const LockRank PROC = LockRank::Processing;
    const LockRank STATUS = LockRank::Status;
    const LockRank LEAF = LockRank::Leaf;
    // May be taken between ranked ones but not under a leaf. It does not hide what is held outside
    // it: with lo-proc, lo-none and then lo-proc-b, the last is still refused because of lo-proc.
    const LockRank NONE = LockRank::Unranked;
    // Exempt from the order, so it may be taken even under a leaf.
    const LockRank VALUE = LockRank::Unchecked;
    const OrderCase v_cases[] = {
        {"down the order", {{PROC, "lo-proc"}, {STATUS, "lo-status"}, {LEAF, "lo-leaf"}},
         {{0, false}, {1, false}, {2, false}}, ""},
        {"the holder's re-lock of a higher Mutex", {{PROC, "lo-proc"}, {STATUS, "lo-status"}},
         {{0, false}, {1, false}, {0, false}}, ""},
        {"an unranked Mutex between ranked ones", {{PROC, "lo-proc"}, {NONE, "lo-none"}, {STATUS, "lo-status"}},
         {{0, false}, {1, false}, {2, false}}, ""},
        {"a try-lock up the order never waits", {{STATUS, "lo-status"}, {PROC, "lo-proc"}},
         {{0, false}, {1, true}}, ""},
        {"a value's lock under a leaf", {{LEAF, "lo-leaf"}, {VALUE, "lo-value"}}, {{0, false}, {1, false}}, ""},
        {"up the order", {{STATUS, "lo-status"}, {PROC, "lo-proc"}}, {{0, false}, {1, false}},
         "taken: lo-proc .*while holding: lo-status "},
        {"two of the same rank", {{STATUS, "lo-status-a"}, {STATUS, "lo-status-b"}}, {{0, false}, {1, false}},
         "taken: lo-status-b .*while holding: lo-status-a "},
        {"an unranked Mutex under a leaf", {{LEAF, "lo-leaf"}, {NONE, "lo-none"}}, {{0, false}, {1, false}},
         "taken: lo-none .*while holding: lo-leaf "},
        {"a leaf under a leaf", {{LEAF, "lo-leaf-a"}, {LEAF, "lo-leaf-b"}}, {{0, false}, {1, false}},
         "taken: lo-leaf-b .*while holding: lo-leaf-a "},
        {"under a try-locked leaf", {{LEAF, "lo-leaf"}, {PROC, "lo-proc"}}, {{0, true}, {1, false}},
         "taken: lo-proc .*while holding: lo-leaf "},
        {"against the outer of two held", {{PROC, "lo-proc"}, {NONE, "lo-none"}, {PROC, "lo-proc-b"}},
         {{0, false}, {1, false}, {2, false}}, "taken: lo-proc-b .*while holding: lo-proc "},
    };
    for (const OrderCase& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        if (*cr_case.death == '\0') {
            RunOrderSteps(cr_case);
        } else {
            // The steps run in the child, so the abort and the locks it leaves behind do not touch
            // this process.
            EXPECT_DEATH(RunOrderSteps(cr_case), cr_case.death);
        }
    }
}

// Held Mutexes are forgotten at their release, also out of order, and each thread has its
// own: a leaf released early no longer forbids, and another thread's leaf never does.
TEST(LockOrderDeathTest, ReleasedAndOtherThreadsMutexesDoNotCount)
{
    Mutex v_proc(LockRank::Processing, "lo-proc");
    Mutex v_leaf(LockRank::Leaf, "lo-leaf");
    Mutex v_status(LockRank::Status, "lo-status");
    {
        MutexLocker v_outer(v_leaf);
        // The guard object lives on until the end of the block. Only the explicit release makes
        // the next line legal, because lo-proc may not be taken under a leaf.
        v_outer.Release();
        MutexLocker v_then(v_proc);
    }
    {
        MutexLocker v_first(v_proc);
        MutexLocker v_second(v_status);
        // Releases the outer one first. The record must drop lo-proc and keep lo-status, not
        // simply remove the entry added last.
        v_first.Release(); // out of order
        v_second.Release();
    }
    MutexLocker v_again(v_proc); // nothing is left of the two above
    v_again.Release();
    // Holds the leaf on another thread while this one takes lo-proc. A record shared between
    // threads would abort here.
    OtherHolder v_other(v_leaf);
    MutexLocker v_lock(v_proc);
    EXPECT_TRUE(v_proc.IsHeldByCurrentThread());
}
#endif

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
    // With no time to wait, a zero or negative value amounts to a single look at the empty slot
    // and returns false.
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
    // The waiter used up the signal, so nothing is left for a later wait.
    EXPECT_FALSE(v_sem.TryWaitSignal());
}

TEST(BinSemaphoreConcurrency, OneSetReleasesExactlyOneOfTwoWaiters)
{
    BinSemaphore v_sem;
    std::atomic<int> v_released{0};
    // Bounded, because one of the two threads gets no signal: its wait has to end by itself, with
    // false, before it can be joined.
    std::thread v_a([&]() { if (v_sem.WaitSignalFor(2000)) ++v_released; });
    std::thread v_b([&]() { if (v_sem.WaitSignalFor(2000)) ++v_released; });
    // Gives both threads time to start waiting. A late one does not change the result, since one
    // signal can be consumed only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v_sem.SetSignalOn();
    v_a.join();
    v_b.join();
    EXPECT_EQ(v_released.load(), 1);
}
