// DURedEzo_Mutex.cpp
#include "DURedEzo_Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

#ifndef NDEBUG
namespace {

// The lock-order check of debug builds: the Mutexes this thread holds (first taken
// first), each with the place it was taken at. Only this thread touches its list. What the
// messages name is copied, so that an entry never reads its Mutex.
struct HeldLock {
    const Mutex* mp_mutex; // its identity only
    LockRank mv_rank;
    // Null for a Mutex declared without a name; PrintLock then writes "a Mutex" and the place it
    // was made tells which one it is.
    const char* mp_name;
    const char* mp_made_file;
    int mv_made_line;
    const char* mp_file;
    int mv_line;
};
// The list has a fixed size, so noting a lock allocates nothing.
constexpr int HELD_LOCKS_MAX = 32;
struct HeldLocks {
    HeldLock mv_locks[HELD_LOCKS_MAX];
    int mv_count = 0;    // entries in mv_locks
    int mv_overflow = 0; // Mutexes held beyond HELD_LOCKS_MAX (not checked against)
};
thread_local HeldLocks sv_held;

// A new LockRank value needs its own case here, or the abort message shows it as "?".
const char* RankText(LockRank v_rank)
{
    switch (v_rank) {
    case LockRank::Unchecked: return "unchecked";
    case LockRank::Unranked: return "unranked";
    case LockRank::Leaf: return "leaf";
    case LockRank::DataDirectory: return "data directory";
    case LockRank::DirectoryRegistry: return "directory registry";
    case LockRank::OnvifOperation: return "ONVIF operation";
    case LockRank::RecorderRun: return "recorder run";
    case LockRank::SettingsFields: return "settings fields";
    case LockRank::SettingsSave: return "settings save";
    case LockRank::Status: return "status";
    case LockRank::Processing: return "processing";
    }
    return "?";
}

HeldLock HeldLockOf(const Mutex& cr_mutex, const char* cp_file, int v_line)
{
    return HeldLock{&cr_mutex, cr_mutex.GetRank(), cr_mutex.GetName(), cr_mutex.GetMadeFile(), cr_mutex.GetMadeLine(),
                    cp_file, v_line};
}

void PrintLock(const char* cp_what, const HeldLock& cr_lock)
{
    std::fprintf(stderr, "  %s: %s (rank %s, made at %s:%d), taken at %s:%d\n", cp_what,
                 cr_lock.mp_name != nullptr ? cr_lock.mp_name : "a Mutex", RankText(cr_lock.mv_rank),
                 cr_lock.mp_made_file, cr_lock.mv_made_line, cr_lock.mp_file, cr_lock.mv_line);
}

// True when a thread that holds a Mutex of rank v_held may wait for one of rank v_taken.
bool MayTakeUnder(LockRank v_held, LockRank v_taken)
{
    // This test comes first: an Unranked Mutex taken under a leaf would otherwise pass the next
    // one.
    if (v_held == LockRank::Leaf) {
        return false; // nothing is locked under a leaf
    }
    if (v_held == LockRank::Unranked || v_taken == LockRank::Unranked) {
        return true; // not in the order
    }
    // Strictly lower, so equal ranks never nest. Holding Status (85), a thread may wait for
    // DataDirectory (40) but not for Processing (100) or another 85.
    return static_cast<int32_t>(v_taken) < static_cast<int32_t>(v_held);
}

// Before a wait for r_mutex: aborts when a Mutex held forbids it.
void CheckOrder(const Mutex& cr_mutex, const char* cp_file, int v_line)
{
    if (cr_mutex.GetRank() == LockRank::Unchecked) {
        return;
    }
    // Every held entry is compared, not just the latest, because a try-lock can put a higher rank
    // on top of a lower one. With 40 held and 100 taken by a try, a wait for 85 passes against 100
    // but fails against 40.
    for (int v_i = 0; v_i < sv_held.mv_count; ++v_i) {
        const HeldLock& cr_held = sv_held.mv_locks[v_i];
        if (MayTakeUnder(cr_held.mv_rank, cr_mutex.GetRank())) {
            continue;
        }
        std::fprintf(stderr, "[FATAL] The lock order is broken (thread %d): a Mutex is taken against the order.\n",
                     static_cast<int>(CurrentKernelThreadId()));
        PrintLock("taken", HeldLockOf(cr_mutex, cp_file, v_line));
        PrintLock("while holding", cr_held);
        for (int v_j = 0; v_j < sv_held.mv_count; ++v_j) {
            PrintLock("held", sv_held.mv_locks[v_j]);
        }
        // abort() need not flush open streams.
        std::fflush(stderr);
        std::abort();
    }
}

void NoteTaken(const Mutex& cr_mutex, const char* cp_file, int v_line)
{
    if (cr_mutex.GetRank() == LockRank::Unchecked) {
        return;
    }
    // With 32 entries in the list, a further Mutex is only counted, so later waits are not
    // compared with it.
    if (sv_held.mv_count == HELD_LOCKS_MAX) {
        ++sv_held.mv_overflow;
        return;
    }
    sv_held.mv_locks[sv_held.mv_count++] = HeldLockOf(cr_mutex, cp_file, v_line);
}

void NoteReleased(const Mutex& cr_mutex)
{
    if (cr_mutex.GetRank() == LockRank::Unchecked) {
        return;
    }
    // Guards may release out of order: the latest entry of this Mutex goes.
    for (int v_i = sv_held.mv_count - 1; v_i >= 0; --v_i) {
        if (sv_held.mv_locks[v_i].mp_mutex == &cr_mutex) {
            // Closes the gap and keeps the rest in the order taken.
            for (int v_j = v_i + 1; v_j < sv_held.mv_count; ++v_j) {
                sv_held.mv_locks[v_j - 1] = sv_held.mv_locks[v_j];
            }
            --sv_held.mv_count;
            return;
        }
    }
    // No entry was found, so this Mutex was taken while the list was full. A 33rd lock raised the
    // overflow to 1, and its release brings it back to 0.
    if (sv_held.mv_overflow > 0) {
        --sv_held.mv_overflow;
    }
}

} // namespace
#endif

Mutex::Mutex(LockRank v_rank, const char* cp_name, const char* cp_file, int v_line)
    : mv_rank(v_rank), mp_name(cp_name), mp_made_file(cp_file), mv_made_line(v_line)
{
    const int v_result = ::pthread_mutex_init(&mv_mutex, nullptr);
    if (v_result != 0) {
        MutexInitException v_exception(v_result);
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_exception.what());
        FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, v_exception.what());
        // The destructor does not run after a throwing constructor, so the POSIX mutex that failed
        // to initialise is never destroyed.
        throw v_exception;
    }
}

Mutex::~Mutex()
{
    if (!mv_destroyed) {
        ::pthread_mutex_destroy(&mv_mutex);
    }
}

// The common path of GetLock and TryGetLock. It returns false only when the try form finds the
// mutex busy; any other failure throws in both forms.
bool Mutex::lockImpl(bool v_try, const char* cp_func, const char* cp_file, int v_line)
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    const int32_t v_tid = CurrentKernelThreadId();
    // Relaxed reads are enough: only this thread ever stores its own id here, and it stores -1
    // before it unlocks, so no other holder can look like the caller. A re-lock skips the POSIX
    // mutex, which would block its own owner, and runs no hook.
    if (mv_lock_depth.load(std::memory_order_relaxed) > 0 && mv_lock_tid.load(std::memory_order_relaxed) == v_tid) {
        mv_lock_depth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
#ifndef NDEBUG
    // Checked before the wait, since a thread already stuck in a deadlock could no longer report
    // it.
    if (!v_try) {
        CheckOrder(*this, cp_file, v_line);
    }
#else
    (void)cp_file;
    (void)v_line;
#endif
    const int v_lock_result = v_try ? ::pthread_mutex_trylock(&mv_mutex) : ::pthread_mutex_lock(&mv_mutex);
    if (v_try && v_lock_result == EBUSY) {
        return false;
    }
    if (v_lock_result != 0) {
        MutexLockException v_exception(v_lock_result);
        DUREDEZO_LOG_AS(LOG_LV_ERROR, cp_func, "%s", v_exception.what());
        FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, v_exception.what());
        throw v_exception;
    }
    DUREDEZO_ASSERT_LOG((this->mv_lock_depth) == 0);
    // The hook runs with the mutex held but depth and owner not yet set, so an override must not
    // lock this Mutex again. If it throws, the mutex is unlocked here, because the caller's guard
    // was never constructed and will not release it.
    try {
        OnAfterLock();
    } catch (...) {
        const int v_result = ::pthread_mutex_unlock(&mv_mutex);
        DUREDEZO_ASSERT_LOG(v_result == 0);
        throw;
    }
    mv_lock_tid.store(v_tid, std::memory_order_relaxed);
    mv_lock_depth.fetch_add(1, std::memory_order_relaxed);
#ifndef NDEBUG
    NoteTaken(*this, cp_file, v_line);
#endif
    return true;
}

void Mutex::GetLock(const char* cp_file, int v_line)
{
    lockImpl(false, "GetLock", cp_file, v_line);
}

bool Mutex::TryGetLock(const char* cp_file, int v_line)
{
    return lockImpl(true, "TryGetLock", cp_file, v_line);
}

void Mutex::ReleaseLock()
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    DUREDEZO_ASSERT(0 <= (this->mv_lock_tid));
    DUREDEZO_ASSERT(0 < (this->mv_lock_depth));
    if (mv_lock_tid.load(std::memory_order_relaxed) != CurrentKernelThreadId()) {
        return;
    }
    // fetch_sub returns the old depth. From 2 the result is 1 and the mutex stays held; from 1 it
    // is 0 and the real unlock follows.
    if (mv_lock_depth.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) {
        return;
    }
    // An exception from the hook is dropped so that the unlock still happens; MutexLocker also
    // releases from noexcept functions, where an escaping one would end the process.
    try {
        OnBeforeUnlock();
    } catch (...) {
    }
    // Cleared while the mutex is still held; after the unlock this store could overwrite the id of
    // the next holder.
    mv_lock_tid.store(-1, std::memory_order_relaxed);
#ifndef NDEBUG
    // Reads the Mutex's rank, so it too comes before the unlock, after which another thread may
    // take the Mutex.
    NoteReleased(*this);
#endif
    const int v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
}

} // namespace DURedEzo_RazirOvEVud
