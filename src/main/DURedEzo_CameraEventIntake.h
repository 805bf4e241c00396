// DURedEzo_CameraEventIntake.h
// The camera-event intake: the event callback of the notification listener
// (MainEventThread::onEventNotification) turns an accepted notification into one pending
// camera event (an Axis alarm record of 532 bytes, or for any other camera the
// notification text behind its 16-bit big-endian length). A notification is accepted
// while the event-sensor switch is on, the current half hour is active in the capture
// schedule, and no event was accepted within the last minute (CameraEventGate).
//
// Also the Axis event handling of the start procedure: the scenario-file watcher and the
// Axis event handler, built on an Axis camera before the camera starts.
#pragma once

#include <cstdint>
#include <mutex>

#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

class MainEventThread;

// The pause between two accepted camera events, on the monotonic clock (a step of the wall
// clock neither opens nor closes it). Thread: any; the mutex is a leaf.
class CameraEventGate
{
public:
    /// True when an event may be accepted at v_now_ms: none accepted yet, or the pause has
    /// passed since the last.
    bool IsOpen(int64_t v_now_ms) const;
    /// Accepts an event at v_now_ms; false (and nothing changes) when the gate is closed.
    bool Take(int64_t v_now_ms);
    /// The pause (one minute; tests shorten it). Applies to the next look.
    void SetPause(int64_t v_pause_ms);

private:
    mutable std::mutex mv_mutex; // guards the three below
    bool mv_taken = false;
    int64_t mv_last_ms = 0;
    int64_t mv_pause_ms = Limits::CAMERA_EVENT_PAUSE_MS;
};

/// The Axis event handling of the start procedure: a new scenario-file watcher for the
/// path of VANTREL_EVENT_SCENARIO_FILE_PATH (none when it is empty) and the Axis event
/// handler, both held by the event thread (an earlier watcher is stopped when replaced).
/// Thread: the event thread.
void CreateAxisEventHandling(MainEventThread& r_mother);

} // namespace DURedEzo_RazirOvEVud
