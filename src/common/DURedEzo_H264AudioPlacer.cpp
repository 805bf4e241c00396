// DURedEzo_H264AudioPlacer.cpp
#include "DURedEzo_H264AudioPlacer.h"

#include <algorithm>
#include <cstdlib>

namespace DURedEzo_RazirOvEVud {

AudioPlacer::AudioPlacer(int64_t v_frame_ns, int64_t v_margin_ns)
    : mv_frame_ns(v_frame_ns > 0 ? v_frame_ns : 1), mv_margin_ns(v_margin_ns)
{
}

AudioPlacer::Step AudioPlacer::Next(int64_t v_media_ns, int64_t v_length_ns, int64_t v_place_ns, bool v_drifting,
                                    bool v_swinging)
{
    Step v_step;
    v_step.mv_time_ns = v_place_ns;
    if (mv_have) {
        if (v_media_ns <= mv_media_ns) {
            v_step.mv_keep = false; // again, or out of order: never back
            v_step.mv_again = true;
            return v_step;
        }
        const int64_t v_hole = v_media_ns - mv_passed_ns;
        if (v_hole > mv_frame_ns / 2 && !mv_moving_ns) {
            v_step.mv_hole_ns = v_hole;
        }
        // Following the last one placed, never over it (a packet shorter than the one before).
        const int64_t v_end = mv_time_ns + mv_length_ns;
        const int64_t v_on = std::max(mv_time_ns + (v_media_ns - mv_media_ns), v_end);
        const int64_t v_off = v_place_ns - v_on;
        int64_t v_moved = 0;
        if (mv_moving_ns && std::llabs(v_off - *mv_moving_ns) < std::llabs(v_off)) {
            // A move earlier under way, told with its first drop, goes on while it takes the audio
            // nearer the model's place, though that came back within the gate meanwhile (left
            // there, the move told was not made and its drop left a hole).
            v_moved = *mv_moving_ns;
        } else if (!v_swinging && std::llabs(v_off) > Gate(v_drifting) && !mv_moving_ns) {
            // Whole frames towards the model's place, rounded to the nearest; told once (never
            // towards a place that swings with the floors in a burst).
            const int64_t v_frames = (v_off + (v_off > 0 ? mv_frame_ns / 2 : -mv_frame_ns / 2)) / mv_frame_ns;
            v_moved = v_frames * mv_frame_ns;
            v_step.mv_moved_ns = v_moved;
        }
        mv_moving_ns.reset();
        if (v_on + v_moved < v_end) {
            // Earlier, it would overlap what has been placed: dropped until it no longer does.
            mv_moving_ns = v_moved;
            v_step.mv_keep = false;
            v_step.mv_dropped_ns = v_length_ns;
            v_step.mv_hole_ns = 0;
            mv_passed_ns = v_media_ns + v_length_ns;
            return v_step;
        }
        v_step.mv_time_ns = v_on + v_moved;
    }
    mv_have = true;
    mv_media_ns = v_media_ns;
    mv_time_ns = v_step.mv_time_ns;
    mv_length_ns = v_length_ns;
    mv_passed_ns = v_media_ns + v_length_ns;
    return v_step;
}

} // namespace DURedEzo_RazirOvEVud
