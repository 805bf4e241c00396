// DURedEzo_FileLock.h
// Internal to the file module: bounded waits for fcntl record locks of a whole file.
#pragma once

namespace DURedEzo_RazirOvEVud {
namespace filelock {

enum class LockResult { Locked, TimedOut, Unsupported };

// Takes a whole-file lock of the given type (F_RDLCK or F_WRLCK) on the descriptor,
// waiting at most v_limit_ms for another process to release a conflicting one. A file
// system without record locks gives Unsupported (the caller goes on without the lock).
LockResult LockWholeFile(int v_fd, short v_type, int v_limit_ms);
// Releases the lock (F_UNLCK); never fails visibly.
void UnlockWholeFile(int v_fd);

} // namespace filelock
} // namespace DURedEzo_RazirOvEVud
