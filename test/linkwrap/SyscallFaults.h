// SyscallFaults.h
// Makes pthread_create and pthread_mutex_lock fail on demand, for failures that no outside
// action can cause, and counts fsync calls by the path they sync. Only for the test
// executable linked with -Wl,--wrap=pthread_create -Wl,--wrap=pthread_mutex_lock
// -Wl,--wrap=fsync (test/CMakeLists.txt); the wrappers pass every other call on unchanged.
#pragma once

#include <cstddef>
#include <string>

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

// While alive, records the path of every file or directory that the program's fsync
// calls sync (as /proc/self/fd names it). Only one at a time.
class CountFileSyncs
{
public:
    CountFileSyncs();
    ~CountFileSyncs();
    CountFileSyncs(const CountFileSyncs&) = delete;
    CountFileSyncs& operator=(const CountFileSyncs&) = delete;

    // The syncs recorded so far whose path begins with the text.
    size_t Below(const std::string& cr_prefix) const;
    // Every recorded path, one a line (for failure messages).
    std::string All() const;
};

} // namespace linkwrap
