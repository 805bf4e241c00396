// SyscallFaults.h
// Makes pthread_create and pthread_mutex_lock fail on demand, for failures that no outside
// action can cause. Only for the test executable linked with
// -Wl,--wrap=pthread_create -Wl,--wrap=pthread_mutex_lock (test/CMakeLists.txt); the
// wrappers pass every other call on unchanged.
#pragma once

#include "DURedEzo_Mutex.h"

namespace linkwrap {

// While alive, every pthread_create of the program's own code fails with v_error.
class FailThreadCreation
{
public:
    explicit FailThreadCreation(int v_error);
    ~FailThreadCreation();
    FailThreadCreation(const FailThreadCreation&) = delete;
    FailThreadCreation& operator=(const FailThreadCreation&) = delete;
};

// While alive, every lock of the POSIX mutex inside r_mutex fails with v_error (r_mutex
// must not be held). Only one at a time.
class FailMutexLock
{
public:
    FailMutexLock(DURedEzo_RazirOvEVud::Mutex& r_mutex, int v_error);
    ~FailMutexLock();
    FailMutexLock(const FailMutexLock&) = delete;
    FailMutexLock& operator=(const FailMutexLock&) = delete;
};

} // namespace linkwrap
