// SyscallFaults.cpp
#include "SyscallFaults.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

// Stands between the program's calls to pthread_create, pthread_mutex_lock and fsync and the real
// functions, which the linker's --wrap makes reachable under the __real_ names. The scoped objects
// in namespace linkwrap set and clear shared atomics, and the wrappers read these on each call to
// choose between returning an error, noting a path and passing the call on.
extern "C" int __real_pthread_create(pthread_t* p_thread, const pthread_attr_t* cp_attr, void* (*p_entry)(void*),
                                     void* p_arg);
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* p_mutex);
// The wrappers the linker puts in place of the program's calls (--wrap).
extern "C" int __wrap_pthread_create(pthread_t* p_thread, const pthread_attr_t* cp_attr, void* (*p_entry)(void*),
                                     void* p_arg);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* p_mutex);
extern "C" int __real_fsync(int v_fd);
extern "C" int __wrap_fsync(int v_fd);

namespace {

std::atomic<int> sv_create_error{0};                  // 0: pthread_create works
// Matched by address; null means that no mutex fails.
std::atomic<pthread_mutex_t*> sv_failing_mutex{nullptr};
std::atomic<int> sv_lock_error{0};
// Thread-local, so that locks taken meanwhile on other threads are not mistaken for the one
// sought.
thread_local pthread_mutex_t** sp_record_lock = nullptr; // set while finding a Mutex's POSIX mutex
std::atomic<bool> sv_count_syncs{false};
std::mutex sv_sync_mutex;            // guards sv_synced_paths
std::vector<std::string> sv_synced_paths;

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
    // The null test keeps a null argument from matching the idle value of sv_failing_mutex. A
    // failing call leaves the mutex unlocked.
    if (p_mutex != nullptr && p_mutex == sv_failing_mutex.load()) {
        return sv_lock_error.load();
    }
    // Once the pointee is filled, later locks on this thread leave it alone, so the first one
    // wins.
    if (sp_record_lock != nullptr && *sp_record_lock == nullptr) {
        *sp_record_lock = p_mutex;
    }
    return __real_pthread_mutex_lock(p_mutex);
}

extern "C" int __wrap_fsync(int v_fd)
{
    if (sv_count_syncs.load()) {
        char v_path[PATH_MAX];
        const std::string v_link = "/proc/self/fd/" + std::to_string(v_fd);
        // readlink adds no terminating zero, so the name is built from the returned length; a
        // failure (-1) is recorded as "?".
        const ssize_t v_length = ::readlink(v_link.c_str(), v_path, sizeof(v_path) - 1);
        const std::string v_name = v_length > 0 ? std::string(v_path, static_cast<size_t>(v_length)) : "?";
        std::lock_guard<std::mutex> v_lock(sv_sync_mutex);
        sv_synced_paths.push_back(v_name);
    }
    return __real_fsync(v_fd);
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
    // The error goes in before the address: in the other order a matching lock could return 0
    // without having locked anything.
    sv_lock_error.store(v_error);
    sv_failing_mutex.store(p_found);
}

FailMutexLock::~FailMutexLock()
{
    sv_failing_mutex.store(nullptr);
}

CountFileSyncs::CountFileSyncs()
{
    {
        std::lock_guard<std::mutex> v_lock(sv_sync_mutex);
        // Emptied before counting starts, so paths from an earlier object are not counted.
        sv_synced_paths.clear();
    }
    sv_count_syncs.store(true);
}

CountFileSyncs::~CountFileSyncs()
{
    sv_count_syncs.store(false);
}

size_t CountFileSyncs::Below(const std::string& cr_prefix) const
{
    std::lock_guard<std::mutex> v_lock(sv_sync_mutex);
    size_t v_count = 0;
    for (const std::string& cr_path : sv_synced_paths) {
        // Plain text comparison, not by path component: the prefix "/tmp/a" also counts "/tmp/ab".
        v_count += cr_path.compare(0, cr_prefix.size(), cr_prefix) == 0 ? 1 : 0;
    }
    return v_count;
}

std::string CountFileSyncs::All() const
{
    std::lock_guard<std::mutex> v_lock(sv_sync_mutex);
    std::string v_text;
    for (const std::string& cr_path : sv_synced_paths) {
        v_text += cr_path + "\n";
    }
    return v_text;
}

} // namespace linkwrap
