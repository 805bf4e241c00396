// DURedEzo_H264AudioPlacer.cpp
#include "DURedEzo_H264AudioPlacer.h"

#include <algorithm>
#include <cstdlib>

namespace DURedEzo_RazirOvEVud {

AudioPlacer::AudioPlacer(int64_t v_frame_ns, int64_t v_margin_ns)
    : mv_frame_ns(v_frame_ns > 0 ? v_frame_ns : 1), mv_margin_ns(v_margin_ns)
{
}

AudioPlacer::Step AudioPlacer::Next(int64_t v_media_ns, int64_t v_length_ns, int64_t v_place_ns)
{
    Step v_step;
    v_step.mv_time_ns = v_place_ns;
    if (mv_have) {
        if (v_media_ns <= mv_media_ns) {
            v_step.mv_keep = false; // again, or out of order: never back
            return v_step;
        }
        const int64_t v_hole = v_media_ns - mv_passed_ns;
        if (v_hole > mv_frame_ns / 2) {
            v_step.mv_hole_ns = v_hole;
        }
        // Following the last one placed, never over it (a packet shorter than the one before).
        const int64_t v_on = std::max(mv_time_ns + (v_media_ns - mv_media_ns), mv_time_ns + mv_length_ns);
        const int64_t v_off = v_place_ns - v_on;
        v_step.mv_time_ns = v_on;
        if (std::llabs(v_off) > Gate()) {
            // Whole frames towards the model's place, rounded to the nearest.
            const int64_t v_frames = (v_off + (v_off > 0 ? mv_frame_ns / 2 : -mv_frame_ns / 2)) / mv_frame_ns;
            const int64_t v_moved = v_frames * mv_frame_ns;
            if (v_on + v_moved < mv_time_ns + mv_length_ns) {
                // It would overlap what has been placed: dropped, and the next one moves.
                v_step.mv_keep = false;
                mv_dropped_ns += v_length_ns;
                mv_passed_ns = v_media_ns + v_length_ns;
                v_step.mv_hole_ns = 0;
                return v_step;
            }
            v_step.mv_time_ns = v_on + v_moved;
            v_step.mv_moved_ns = v_moved;
            v_step.mv_dropped_ns = mv_dropped_ns;
            v_step.mv_hole_ns = mv_dropped_ns > 0 ? 0 : v_step.mv_hole_ns;
        } else if (mv_dropped_ns > 0) {
            // The model's place came back within the gate: the drop was the move.
            v_step.mv_dropped_ns = mv_dropped_ns;
            v_step.mv_hole_ns = 0;
        }
        mv_dropped_ns = 0;
    }
    mv_have = true;
    mv_media_ns = v_media_ns;
    mv_time_ns = v_step.mv_time_ns;
    mv_length_ns = v_length_ns;
    mv_passed_ns = v_media_ns + v_length_ns;
    return v_step;
}

} // namespace DURedEzo_RazirOvEVud
