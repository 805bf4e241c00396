// DURedEzo_RecordingIf.h
// The seams of the recording side: the file sender, the H.264 recorder and the
// recording manager. They are declared here, in the lowest folder that uses them (the
// recorder and the manager live in src/common and hand files to the sender), so that no
// include points upward. The event thread holds each by std::shared_ptr; tests put fakes
// behind them.
#pragma once

#include <cstdint>

#include "DURedEzo_FilePath.h"
#include "DURedEzo_H264Setting.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

// Kind paths of the three data directories (below the storage and the RAM data paths).
constexpr const char* KIND_PATH_MOVIE = "/vantrel/Movie";
constexpr const char* KIND_PATH_SNAP = "/vantrel/SnapShots";
constexpr const char* KIND_PATH_EVENT = "/vantrel/EventShots";

// The file sender worker (a resident thread) and the data file store it keeps: what the
// event thread, the recorder and the recording manager call on it.
class IFileServerCommDriver
{
public:
    virtual ~IFileServerCommDriver() = default;
    /// Starts the worker's thread; false when it could not be created.
    virtual bool StartThread(bool v_reset_stop) = 0;
    /// Sets the stop flag, wakes the thread and waits (bounded) until it has ended.
    virtual void StopThread() = 0;
    /// True while a thread of the worker runs.
    virtual bool IsThreadRunning() = 0;

    /// Asks for one sending turn (queues a request only when none waits). Thread: any.
    virtual void NotifyFileSend() = 0;
    /// The H.264 (movie) mode the sender was built with. Thread: any.
    virtual bool IsH264Mode() const = 0;

    /// Whether the storage tree lies on the storage card (decided once, at construction,
    /// from the storage data path). Thread: any.
    virtual bool isDirectoryOnSDCard(const IFixedString& cr_path) = 0;
    /// Card mode housekeeping: re-reads the card's free space into the card-full flag.
    virtual void updateSDCardFull() = 0;
    /// Counted mode housekeeping: recomputes the per-kind limits from the RAM disk's space.
    virtual void updateBackupFileCount() = 0;
    /// Counted mode: deletes the oldest stored files of the kind (KIND_PATH_*) so that its
    /// count plus v_move stays within the limit. The caller holds the kind's DirPathMng mutex.
    virtual void DeleteOldFilesIfNeeded(const IFixedString& cr_kind_path, int64_t v_move) = 0;
    /// Moves one live file into the storage tree; true when moved or already stored. The
    /// caller holds the kind's DirPathMng mutex.
    virtual bool BackupDataFile(const FilePath& cr_file) = 0;
};

// The H.264 recorder, built stopped. The recording manager drives it from its own thread;
// the event thread only stops it (after the recording manager has been stopped).
class IH264Movie
{
public:
    virtual ~IH264Movie() = default;
    /// Starts the playlist cycle and the pipeline; a failure is logged and leaves the
    /// recorder stopped (IsRecording false). Never throws.
    virtual void StartH264Record(const H264RecordSetting& cr_setting) = 0;
    /// Stops the pipeline and the playlist cycle and clears the recording flag.
    virtual void StopH264Record() = 0;
    /// A start has launched the pipeline and no stop followed.
    virtual bool IsRecording() = 0;
    /// The pipeline must be restarted (no segment for the freeze time-out, or four or
    /// more too-long segments in the current playlist).
    virtual bool RestartMe() = 0;
    /// At least one segment has been moved since the playlist cycle started.
    virtual bool IsTsCreated() = 0;
    /// No segment has been moved since the start yet, but a camera whose key frames come
    /// up to the freeze time apart could still make its first one: its first video, its
    /// first key frame and the end of its first segment each within the freeze time (and
    /// its grace) of the one before. False when a segment came, when not recording, and
    /// once that deadline has passed. Thread: the recording manager's.
    virtual bool IsFirstSegmentOnItsWay() = 0;
};

// The recording manager and its one-second cycle.
class IRecordingMng
{
public:
    virtual ~IRecordingMng() = default;
    virtual void StartRecording() = 0;
    /// Sets the cycle's exit flag and waits (bounded) for the thread to end. True when it
    /// has ended; false when it was left to end by itself.
    virtual bool StopRecording() = 0;
    /// True from a start that launched the cycle until the next stop.
    virtual bool IsRecording() const = 0;
};

} // namespace DURedEzo_RazirOvEVud
