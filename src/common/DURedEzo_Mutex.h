// DURedEzo_Mutex.h
// The lock type of the client: a default POSIX mutex that its owner may lock again (the
// depth is counted here; the POSIX mutex stays non-recursive), and its scoped guard.
//
// Which lock to use:
// - Mutex for every lock that the system's design names (the processing, status, queue,
//   directory, fault-queue, start-up and operation mutexes: a Mutex there), for a lock
//   that its holder may take again, for a lock that other threads wait on through the
//   system's own operations, and for a lock that a function requires its caller to hold:
//   such a function checks it with DUREDEZO_ASSERT(mutex.IsHeldByCurrentThread()).
// - std::mutex (with std::lock_guard, std::unique_lock, std::condition_variable) only for
//   a private leaf lock of one class or file that the design does not name: it guards a
//   few members for a moment, is never taken twice by one thread, and nothing else is
//   locked or called out while it is held (e.g. the event thread's holder and heartbeat
//   mutexes).
//
// The lock order of the client (the one place it is written; the headers refer to it). A
// thread that holds a lock of this list takes only locks further down; it never waits for
// a lock higher up.
//  1. The event thread's processing mutex (MainEventThread): held while an event runs and
//     by every driver start and stop. Under it, in this order: the status mutex, then the
//     status writer's queue mutex; the settings' save mutex, then their fields mutex.
//     Then the recorder's run mutex (H264Movie), held for a whole start or stop of the
//     recorder: the event thread takes it under 1, the recording manager's cycle alone.
//  2. The ONVIF operation mutex (OnvifClient): held for one whole operation of the shared
//     ONVIF handler; under it the client's state mutex (a leaf).
//  3. The camera HTTP worker (HttpCommToCameraThread): its queue, and a synchronous
//     request's wait for the answer (bounded by the request's time-out).
//  4. The data directory mutexes (DirPathMng), one at a time, and the file sender's own
//     locks inside the calls made under them. The directory registry's mutex
//     (DirPathMngMapMutex) may be held while a directory mutex is taken, never the
//     reverse; RecordingPathMutex comes after the registry's mutex.
//  5. Leaf locks: nothing is locked or called out while one is held (the event thread's
//     holder, heartbeat and camera-event mutexes, the recorder's status mutex, a worker's
//     queue mutex, the fault-report queue, the camera registry of the ONVIF library).
// One exception, by design: the recording manager's snapshot step takes 1 while it holds
// the snapshot directory's mutex (4). It does so only by a bounded try-lock that gives up
// at a stop request, never by a wait, so no cycle can close through it. The camera-mode
// updater takes 1 the same way (a try-lock that gives up at a stop request).
// The threads that a holder of 1 stops and waits for (the recording manager's cycle, the
// recorder's playlist cycle, the notification listener, the file sender, the camera-mode
// updater) never wait for 1, and each of those stops waits with a bound.
//
// Each Mutex of this list declares its place where it is declared (LockRank below); a
// Mutex declared without one is not in the list. A debug build (NDEBUG not defined, as in
// the test builds) checks the order on every lock that waits: each thread keeps the
// Mutexes it holds, and taking one whose rank is not below the rank of every one held
// aborts with a message that names both. A try-lock is not checked (it never waits) but
// counts as held. The owner's re-lock of a Mutex it holds is not checked. A Mutex without
// a rank is checked only against the leaves: taking any Mutex while a leaf is held aborts.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// The place of a Mutex in the lock order above: a thread that holds a Mutex takes only
// Mutexes of a lower rank. Ranks of the same value never nest.
enum class LockRank : int32_t {
    // A lock inside a value (the shared buffer of FixedString): taken for a moment under
    // any lock and nothing under it; never checked, never counted.
    Unchecked = -2,
    // Not in the order: checked only against the leaves held.
    Unranked = -1,
    Leaf = 10,              // 5. nothing is locked under it
    DataDirectory = 40,     // 4. one data directory's mutex, RecordingPathMutex
    DirectoryRegistry = 45, // 4. DirPathMngMapMutex
    OnvifOperation = 60,    // 2. one whole operation of the ONVIF client
    RecorderRun = 70,       // 1. the recorder's run mutex (H264Movie)
    SettingsFields = 75,    // 1. the settings' fields mutex
    SettingsSave = 80,      // 1. the settings' save mutex
    Status = 85,            // 1. the event thread's status mutex
    Processing = 100,       // 1. the event thread's processing mutex
};

class Mutex
{
public:
    class MutexInitException : public Exception<64>
    {
    public:
        explicit MutexInitException(int32_t v_err) : mv_err(v_err)
        {
            FormatMessage("fail in pthread_mutex_init. err = %d", v_err);
        }
        int32_t GetErrorNumber() const noexcept { return mv_err; }

    private:
        int32_t mv_err;
    };

    class MutexLockException : public Exception<64>
    {
    public:
        explicit MutexLockException(int32_t v_err) : mv_err(v_err)
        {
            FormatMessage("fail in pthread_mutex_lock. err = %d", v_err);
        }
        int32_t GetErrorNumber() const noexcept { return mv_err; }

    private:
        int32_t mv_err;
    };

    /// v_rank: its place in the lock order; cp_name: how the order check names it (a
    /// static text). The place of the construction is kept for the check's message.
    explicit Mutex(LockRank v_rank = LockRank::Unranked, const char* cp_name = nullptr,
                   const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE());
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// cp_file, v_line: the caller's place, named by the order check.
    void GetLock(const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE());
    /// Never waits: true when the caller holds the mutex now (taken, or taken again by its
    /// holder), false when another thread holds it.
    bool TryGetLock(const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE());
    void ReleaseLock();

    LockRank GetRank() const noexcept { return mv_rank; }
    /// Its name for messages: the declared name, else where it was made.
    const char* GetName() const noexcept { return mp_name; }
    const char* GetMadeFile() const noexcept { return mp_made_file; }
    int GetMadeLine() const noexcept { return mv_made_line; }

    int32_t GetLockDepth() const { return mv_lock_depth.load(std::memory_order_relaxed); }
    int32_t GetLockTid() const { return mv_lock_tid.load(std::memory_order_relaxed); }
    /// True when the calling thread holds the mutex, for the checks of functions whose
    /// caller must hold it. (The owner and depth are written by the holder only, so the
    /// answer about the caller itself is exact.)
    bool IsHeldByCurrentThread() const
    {
        return GetLockDepth() > 0 && GetLockTid() == CurrentKernelThreadId();
    }

protected:
    virtual void OnAfterLock() {}
    virtual void OnBeforeUnlock() {}

private:
    bool lockImpl(bool v_try, const char* cp_func, const char* cp_file, int v_line);

    const LockRank mv_rank;
    const char* const mp_name;      // static text, may be null
    const char* const mp_made_file; // where the Mutex was made
    const int mv_made_line;
    pthread_mutex_t mv_mutex;
    // Written only by the holder of mv_mutex; read by any thread on entry to GetLock.
    std::atomic<int32_t> mv_lock_tid{-1};
    std::atomic<int32_t> mv_lock_depth{0};
    bool mv_destroyed = false;
};

// Scoped guard of a Mutex.
class MutexLocker
{
public:
    // Asks for the try form: the guard never waits and holds the mutex only when it was free.
    struct TryLock {};

    explicit MutexLocker(Mutex* p_mutex, const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE())
        : mp_mutex(p_mutex)
    {
        if (mp_mutex != nullptr) {
            mp_mutex->GetLock(cp_file, v_line);
        }
    }
    explicit MutexLocker(Mutex& r_mutex, const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE())
        : MutexLocker(&r_mutex, cp_file, v_line)
    {
    }
    // Try form: IsLocked() tells whether the guard holds the mutex.
    MutexLocker(Mutex& r_mutex, TryLock, const char* cp_file = __builtin_FILE(), int v_line = __builtin_LINE())
        : mp_mutex(r_mutex.TryGetLock(cp_file, v_line) ? &r_mutex : nullptr)
    {
    }
    ~MutexLocker() noexcept { Release(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    // Forgets the mutex without releasing it.
    void Detach() noexcept { mp_mutex = nullptr; }
    // Releases early and forgets the mutex.
    void Release() noexcept
    {
        if (mp_mutex != nullptr) {
            Mutex* p_mutex = mp_mutex;
            mp_mutex = nullptr;
            p_mutex->ReleaseLock();
        }
    }
    bool IsLocked() const noexcept { return mp_mutex != nullptr; }

private:
    Mutex* mp_mutex;
};

} // namespace DURedEzo_RazirOvEVud
