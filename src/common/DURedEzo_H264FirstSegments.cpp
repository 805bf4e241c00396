// DURedEzo_H264FirstSegments.cpp
#include "DURedEzo_H264FirstSegments.h"

namespace DURedEzo_RazirOvEVud {

bool H264FirstSegments::Settled(int64_t v_key_us, int64_t v_now_ms, size_t v_waiting)
{
    // The first call starts both clocks at the same instant, so both elapsed times below are zero
    // in it.
    if (!mv_key_known) {
        mv_key_known = true;
        mv_key_us = v_key_us;
        mv_known_ms = v_now_ms;
        mv_moved_ms = v_now_ms;
    } else if (mv_key_us - v_key_us > Limits::H264_FIRST_PICTURE_MOVE_MS * 1000) {
        // Reached only for an earlier time; a later one makes the difference negative and changes
        // nothing.
        mv_key_us = v_key_us;
        mv_moved_ms = v_now_ms;
    }
    // A move restarts only the settling clock; mv_known_ms keeps its first value, so repeated
    // moves cannot extend the hold.
    return v_now_ms - mv_moved_ms >= Limits::H264_FIRST_PICTURE_SETTLE_MS ||
           v_now_ms - mv_known_ms >= Limits::H264_FIRST_PICTURE_HOLD_MS || !MayLeave(v_waiting);
}

} // namespace DURedEzo_RazirOvEVud
