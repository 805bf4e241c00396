// DURedEzo_H264FirstSegments.h
// The playlist cycle's hold on the first segments of a pipeline run (no files and no clocks
// read here; the cycle passes its monotonic "now"):
// - Before the first segment is named, the time of the recording's first key frame must
//   have settled: a recording whose first packets were read late, all at once, is told an
//   earlier time by the packets that come promptly after them, a source latency later. The
//   segments wait while the time still moves earlier by more than the least move (counted
//   from the time last taken as a move, so that small steps add up), until it has stood
//   still for the settling time, and at most the hold time after it became known
//   (Limits::H264_FIRST_PICTURE_MOVE_MS, _SETTLE_MS, _HOLD_MS).
// - The segments held by that wait are then moved one a pass, the first one alone, so that
//   the file sender takes each live, until a pass finds none left to move.
// - Neither keeps so many segments waiting after a pass that the playlist's window could drop
//   the oldest unmoved before the next pass (a wait that lasts, passes that come less often
//   than segments on a loaded machine): it leaves Limits::H264_FIRST_SEGMENTS_ROOM; with
//   more waiting, the wait ends and the pass moves them all.
//
// Thread: the playlist cycle's (one user).
#pragma once

#include <cstddef>
#include <cstdint>

#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

class H264FirstSegments
{
public:
    /// v_window: the segments the playlist lists and keeps.
    explicit H264FirstSegments(size_t v_window) : mv_window(v_window) {}

    /// Before the first name: whether the first key frame's time, v_key_us (on the monotonic
    /// clock) as the pipeline tells it at v_now_ms (monotonic), has settled, with v_waiting
    /// segments listed.
    bool Settled(int64_t v_key_us, int64_t v_now_ms, size_t v_waiting);

    /// Whether the next pass moves one segment only: the pass that gives the first name
    /// (v_named: a name was given before it) and those after it while each moved one.
    bool OneAPass(bool v_named) const { return !v_named || mv_draining; }
    /// Whether such a pass, having moved one, leaves the v_left segments listed after it.
    bool MayLeave(size_t v_left) const { return v_left + Limits::H264_FIRST_SEGMENTS_ROOM <= mv_window; }
    /// The pass has ended; v_stopped_after_one: it moved one segment and left the rest.
    void PassEnded(bool v_stopped_after_one) { mv_draining = v_stopped_after_one; }

private:
    size_t mv_window;
    bool mv_key_known = false;
    int64_t mv_key_us = 0;    // the time last taken as a move (monotonic)
    int64_t mv_known_ms = 0;  // since when a time is known (monotonic)
    int64_t mv_moved_ms = 0;  // when it last moved earlier (monotonic)
    bool mv_draining = false; // segments held by the wait are still being moved
};

} // namespace DURedEzo_RazirOvEVud
