// DURedEzo_RecordingSeams.h
// What the recording side (the recording manager's one-second cycle and its capture step)
// needs of the event thread, as one small abstract class. The event thread
// (MainEventThread) implements it; tests use a small fake. Observed by the recording side
// through a weak pointer: a cycle that a stop left to end by itself may outlive it.
//
// The processing mutex: the event thread holds it while an event runs, and the events
// that stop recording wait, holding it, until the cycle has ended. So the cycle never
// waits for it: it takes it with a bounded try-lock and, when the mutex stays busy, leaves
// the snapshot time to its next turn. The pending camera events have a lock of their own,
// a leaf that no stopping path holds, so the cycle takes them in every turn.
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

    /// The pending camera events, under their own lock (a leaf: nothing is locked inside
    /// it). The camera-event intake appends one; the cycle moves them all out (oldest
    /// first, the list is left empty) and handles them after the lock is released.
    /// Thread: any; never waits for the processing mutex.
    virtual void AppendCameraEvent(std::shared_ptr<const CameraEventBytes> p_event) = 0;
    virtual CameraEventList TakeCameraEvents() = 0;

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
