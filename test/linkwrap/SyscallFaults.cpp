// SyscallFaults.cpp
#include "SyscallFaults.h"

#include <atomic>
#include <pthread.h>

extern "C" int __real_pthread_create(pthread_t* p_thread, const pthread_attr_t* cp_attr, void* (*p_entry)(void*),
                                     void* p_arg);
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* p_mutex);
// The wrappers the linker puts in place of the program's calls (--wrap).
extern "C" int __wrap_pthread_create(pthread_t* p_thread, const pthread_attr_t* cp_attr, void* (*p_entry)(void*),
                                     void* p_arg);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* p_mutex);

namespace {

std::atomic<int> sv_create_error{0};                  // 0: pthread_create works
std::atomic<pthread_mutex_t*> sv_failing_mutex{nullptr};
std::atomic<int> sv_lock_error{0};
thread_local pthread_mutex_t** sp_record_lock = nullptr; // set while finding a Mutex's POSIX mutex

} // namespace

extern "C" int __wrap_pthread_create(pthread_t* p_thread, const pthread_attr_t* cp_attr, void* (*p_entry)(void*),
                                     void* p_arg)
{
    const int v_error = sv_create_error.load();
    if (v_error != 0) {
        return v_error;
    }
    return __real_pthread_create(p_thread, cp_attr, p_entry, p_arg);
}

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* p_mutex)
{
    if (p_mutex != nullptr && p_mutex == sv_failing_mutex.load()) {
        return sv_lock_error.load();
    }
    if (sp_record_lock != nullptr && *sp_record_lock == nullptr) {
        *sp_record_lock = p_mutex;
    }
    return __real_pthread_mutex_lock(p_mutex);
}

namespace linkwrap {

FailThreadCreation::FailThreadCreation(int v_error)
{
    sv_create_error.store(v_error);
}

FailThreadCreation::~FailThreadCreation()
{
    sv_create_error.store(0);
}

FailMutexLock::FailMutexLock(DURedEzo_RazirOvEVud::Mutex& r_mutex, int v_error)
{
    // The first POSIX lock that GetLock makes on this thread is the one inside r_mutex.
    pthread_mutex_t* p_found = nullptr;
    sp_record_lock = &p_found;
    r_mutex.GetLock();
    sp_record_lock = nullptr;
    r_mutex.ReleaseLock();
    sv_lock_error.store(v_error);
    sv_failing_mutex.store(p_found);
}

FailMutexLock::~FailMutexLock()
{
    sv_failing_mutex.store(nullptr);
}

} // namespace linkwrap
