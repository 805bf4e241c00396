// DURedEzo_FileLock.cpp
// fcntl locks with a deadline: F_SETLKW cannot be bounded in a threaded process (no
// signal-based time-out), so the lock is tried and re-tried with short pauses.
#include "DURedEzo_FileLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {
namespace filelock {

namespace {
constexpr int LOCK_RETRY_FIRST_MS = Limits::FILE_LOCK_RETRY_FIRST_MS; // doubled up to the next value
constexpr int LOCK_RETRY_MAX_MS = Limits::FILE_LOCK_RETRY_MAX_MS;

int setLock(int v_fd, short v_type)
{
    struct flock v_lock {};
    v_lock.l_type = v_type;
    v_lock.l_whence = SEEK_SET;
    v_lock.l_start = 0;
    v_lock.l_len = 0;
    int v_result = 0;
    do {
        v_result = fcntl(v_fd, F_SETLK, &v_lock);
    } while (v_result != 0 && errno == EINTR);
    return v_result;
}
} // namespace

LockResult LockWholeFile(int v_fd, short v_type, int v_limit_ms)
{
    const auto v_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(v_limit_ms);
    int v_pause_ms = LOCK_RETRY_FIRST_MS;
    for (;;) {
        if (setLock(v_fd, v_type) == 0) {
            return LockResult::Locked;
        }
        if (errno != EACCES && errno != EAGAIN) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[FileLock] Record lock not available (errno: %d); going on without it.", errno);
            return LockResult::Unsupported;
        }
        if (std::chrono::steady_clock::now() >= v_deadline) {
            return LockResult::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(v_pause_ms));
        v_pause_ms = std::min(v_pause_ms * 2, LOCK_RETRY_MAX_MS);
    }
}

void UnlockWholeFile(int v_fd)
{
    (void)setLock(v_fd, F_UNLCK);
}

} // namespace filelock
} // namespace DURedEzo_RazirOvEVud
