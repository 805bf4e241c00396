// DURedEzo_RecordingIf.h
// The seams of the recording side: the file sender, the H.264 recorder and the
// recording manager. They are declared here, in the lowest folder that uses them (the
// recorder and the manager live in src/common and hand files to the sender), so that no
// include points upward. The event thread holds each by std::shared_ptr; tests put fakes
// behind them.
#pragma once

namespace DURedEzo_RazirOvEVud {

// The file sender worker (a resident thread).
class IFileServerCommDriver
{
public:
    virtual ~IFileServerCommDriver() = default;
    /// Starts the worker's thread; false when it could not be created.
    virtual bool StartThread(bool v_reset_stop) = 0;
    /// Sets the stop flag and wakes the thread; does not wait.
    virtual void StopThread() = 0;
    /// True while a thread of the worker runs.
    virtual bool IsThreadRunning() = 0;
};

// The H.264 recorder, built stopped.
class IH264Movie
{
public:
    virtual ~IH264Movie() = default;
    /// Stops the pipeline and the playlist cycle and clears the recording flag.
    virtual void StopH264Record() = 0;
};

// The recording manager and its one-second cycle.
class IRecordingMng
{
public:
    virtual ~IRecordingMng() = default;
    virtual void StartRecording() = 0;
    /// Sets the cycle's exit flag and waits (bounded) for the thread to end.
    virtual void StopRecording() = 0;
};

} // namespace DURedEzo_RazirOvEVud
