// DURedEzo_Mutex.cpp
#include "DURedEzo_Mutex.h"

#include <cerrno>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

Mutex::Mutex()
{
    const int v_result = ::pthread_mutex_init(&mv_mutex, nullptr);
    if (v_result != 0) {
        MutexInitException v_exception(v_result);
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_exception.what());
        FaultReportQueue::SetErrorInfoText(errorSoftExceptionText, v_exception.what());
        throw v_exception;
    }
}

Mutex::~Mutex()
{
    if (!mv_destroyed) {
        ::pthread_mutex_destroy(&mv_mutex);
    }
}

bool Mutex::lockImpl(bool v_try, const char* cp_func)
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    const int32_t v_tid = CurrentKernelThreadId();
    if (mv_lock_depth.load(std::memory_order_relaxed) > 0 && mv_lock_tid.load(std::memory_order_relaxed) == v_tid) {
        mv_lock_depth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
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
    try {
        OnAfterLock();
    } catch (...) {
        const int v_result = ::pthread_mutex_unlock(&mv_mutex);
        DUREDEZO_ASSERT_LOG(v_result == 0);
        throw;
    }
    mv_lock_tid.store(v_tid, std::memory_order_relaxed);
    mv_lock_depth.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Mutex::GetLock()
{
    lockImpl(false, "GetLock");
}

bool Mutex::TryGetLock()
{
    return lockImpl(true, "TryGetLock");
}

void Mutex::ReleaseLock()
{
    DUREDEZO_ASSERT((this->mv_destroyed) == false);
    DUREDEZO_ASSERT(0 <= (this->mv_lock_tid));
    DUREDEZO_ASSERT(0 < (this->mv_lock_depth));
    if (mv_lock_tid.load(std::memory_order_relaxed) != CurrentKernelThreadId()) {
        return;
    }
    if (mv_lock_depth.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) {
        return;
    }
    try {
        OnBeforeUnlock();
    } catch (...) {
    }
    mv_lock_tid.store(-1, std::memory_order_relaxed);
    const int v_result = ::pthread_mutex_unlock(&mv_mutex);
    DUREDEZO_ASSERT_LOG(v_result == 0);
}

} // namespace DURedEzo_RazirOvEVud
