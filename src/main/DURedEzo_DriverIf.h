// DURedEzo_DriverIf.h
// What the event thread uses of the drivers that later subsystems build: the camera
// driver, the PTZ converter, the file sender, the H.264 recorder and the recording
// manager. Each is an abstract class here; the subsystem that builds the driver derives
// its class from it, and tests put fakes behind it.
//
// Ownership: the event thread holds each driver by std::shared_ptr (MainEventThread).
#pragma once

#include <memory>

namespace DURedEzo_RazirOvEVud {

// The camera driver (camera HTTP worker and notification listener). Dropping the last
// reference stops its listener and releases the camera.
class ITelkCamDriver
{
public:
    virtual ~ITelkCamDriver() = default;
};

// The PTZ coordinate converter; set by the PTZ set-up of the command handlers.
class IPtzConverter
{
public:
    virtual ~IPtzConverter() = default;
};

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
