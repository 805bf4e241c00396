// DURedEzo_Semaphore.cpp
#include "DURedEzo_Semaphore.h"

#include <cerrno>
#include <ctime>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Passes one wake-up between threads as a flag behind a mutex, with a condition variable for
// waiters to sleep on. SetSignalOn raises the flag, and each waiting method lowers it before
// unlocking, so one setting releases at most one waiter and a signal set before the wait is kept.
// The constructor throws when the mutex or the condition variable cannot be created.
BinSemaphore::BinSemaphore()
{
    int v_result = ::pthread_mutex_init(&mv_mutex, nullptr);
    if (v_result == 0) {
        pthread_condattr_t v_attr;
        v_result = ::pthread_condattr_init(&v_attr);
        if (v_result == 0) {
            ::pthread_condattr_setclock(&v_attr, CLOCK_MONOTONIC);
            v_result = ::pthread_cond_init(&mv_cond, &v_attr);
            ::pthread_condattr_destroy(&v_attr);
        }
        // The throw below means the destructor will not run, so the mutex already created is
        // released here.
        if (v_result != 0) {
            ::pthread_mutex_destroy(&mv_mutex);
        }
    }
    if (v_result != 0) {
        SemaphoreInitException v_exception(v_result);
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_exception.what());
        FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, v_exception.what());
        throw v_exception;
    }
}

BinSemaphore::~BinSemaphore()
{
    if (mv_destroyed) {
        return;
    }
    int v_result = ::pthread_mutex_destroy(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    v_result = ::pthread_cond_destroy(&mv_cond);
    DUREDEZO_ASSERT_LOG(v_result == 0);
}

void BinSemaphore::WaitSignal()
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    int v_result = ::pthread_mutex_lock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    // A wake-up alone proves nothing: it can be spurious, or another thread may have taken the
    // signal first. Hence the flag is tested again under the mutex.
    while (!mv_signal) {
        v_result = ::pthread_cond_wait(&mv_cond, &mv_mutex);
        if (v_result != 0) {
            DUREDEZO_ASSERT_LOG(v_result == 0);
            break;
        }
    }
    mv_signal = false;
    v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
}

bool BinSemaphore::WaitSignalFor(int64_t v_timeout_ms)
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    struct timespec v_deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &v_deadline);
    // A negative timeout counts as 0: a signal already set is still taken.
    if (v_timeout_ms < 0) {
        v_timeout_ms = 0;
    }
    v_deadline.tv_sec += static_cast<time_t>(v_timeout_ms / 1000);
    v_deadline.tv_nsec += static_cast<long>((v_timeout_ms % 1000) * 1000000);
    // The wait needs nanoseconds below one second. From 10.7 s, 1500 ms gives 11 s and 1200000000
    // ns, carried to 12 s and 200000000 ns. The deadline is absolute, so repeated wake-ups do not
    // lengthen the wait.
    if (v_deadline.tv_nsec >= 1000000000L) {
        v_deadline.tv_sec += 1;
        v_deadline.tv_nsec -= 1000000000L;
    }
    int v_result = ::pthread_mutex_lock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    while (!mv_signal) {
        v_result = ::pthread_cond_timedwait(&mv_cond, &mv_mutex, &v_deadline);
        if (v_result == ETIMEDOUT) {
            break;
        }
        if (v_result != 0) {
            DUREDEZO_ASSERT_LOG(v_result == 0);
            break;
        }
    }
    // The flag decides, not the wait's result: a signal set just as the time ran out still counts
    // as taken.
    const bool v_taken = mv_signal;
    mv_signal = false;
    v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    return v_taken;
}

bool BinSemaphore::TryWaitSignal()
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    int v_result = ::pthread_mutex_lock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    const bool v_signal = mv_signal;
    mv_signal = false;
    v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    return v_signal;
}

void BinSemaphore::SetSignalOn()
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    int v_result = ::pthread_mutex_lock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
    // The condition was already signalled when the flag went up, so a repeat changes nothing.
    if (!mv_signal) {
        mv_signal = true;
        v_result = ::pthread_cond_signal(&mv_cond);
        DUREDEZO_ASSERT_LOG(v_result == 0);
    }
    v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
}

} // namespace DURedEzo_RazirOvEVud
