// DURedEzo_RecordingSeams.h
// What the recording side (the recording manager's one-second cycle and its capture step)
// needs of the event thread, as one small abstract class. The event thread
// (MainEventThread) implements it; tests use a small fake. Borrowed by the recording
// side: the implementation outlives it.
//
// The processing mutex: the event thread holds it while an event runs, and the events
// that stop recording wait, holding it, until the cycle has ended. So the cycle never
// waits for it: it takes it with MutexLocker(..., MutexLocker::TryLock{}) and, when the
// mutex is busy, leaves the pending events and the snapshot time to its next turn.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DURedEzo_Mutex.h"
#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

// One pending camera event: the bytes of its event shot's side file (an alarm record, or
// a notification text with its length in front); never changed once it is queued.
using CameraEventBytes = std::vector<uint8_t>;
// The pending camera events, oldest first.
using CameraEventList = std::vector<std::shared_ptr<const CameraEventBytes>>;

class IRecordingOwner
{
public:
    virtual ~IRecordingOwner() = default;

    /// The event thread's processing mutex (see above: the cycle only try-locks it).
    virtual Mutex& GetProcessingMutex() = 0;

    /// The pending camera events. The caller holds the processing mutex (checked: throws
    /// AssertFailedException otherwise); the cycle moves them out and handles them after
    /// releasing it.
    virtual CameraEventList& GetCameraEventList() = 0;

    /// The next snapshot time (empty when none), and its change or removal. They take the
    /// processing mutex, so the cycle calls them only while it holds it by a try-lock.
    virtual std::shared_ptr<SystemTime> GetSnapshotTime() = 0;
    virtual void SetSnapshotTime(const SystemTime& cr_time) = 0;
    virtual void ClearSnapshotTime() = 0;

    /// The liveness check of the service connection (every tenth cycle): restarts the
    /// connection when its heartbeat is too old. Never waits for the processing mutex.
    virtual void CheckAliveServerCommDriver() = 0;

    /// The file sender: whether there is one, and it (co-owned by the caller for the call;
    /// throws AssertFailedException when there is none). Thread: any.
    virtual bool FileServerCommDriverExists() = 0;
    virtual std::shared_ptr<IFileServerCommDriver> GetDataUploader() = 0;
};

} // namespace DURedEzo_RazirOvEVud
