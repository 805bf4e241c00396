// DURedEzo_H264AudioPlacement.cpp
#include "DURedEzo_H264AudioPlacement.h"

#include <algorithm>
#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

AudioPlacement::AudioPlacement(uint32_t v_clock_rate, int64_t v_move_limit_ns, int64_t v_jump_limit_ns)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_move_limit_ns(v_move_limit_ns),
      mv_jump_limit_ns(v_jump_limit_ns)
{
}

bool AudioPlacement::BeginsAnew(uint32_t v_rtp) const
{
    return mv_have && std::llabs(RtpTicksToNs(RtpDistance(mv_rtp, v_rtp), mv_clock_rate)) > mv_jump_limit_ns;
}

AudioPlacement::Step AudioPlacement::Next(uint32_t v_rtp, int64_t v_told_ns, bool v_by_reports)
{
    Step v_step{true, v_told_ns, 0};
    if (mv_have) {
        const int64_t v_distance = RtpTicksToNs(RtpDistance(mv_rtp, v_rtp), mv_clock_rate);
        if (v_distance <= 0 && v_distance >= -mv_jump_limit_ns) {
            v_step.mv_keep = false; // again, or out of order: never back
            return v_step;
        }
        if (!mv_length_known && v_distance > 0 && v_distance <= mv_jump_limit_ns) {
            mv_length_known = true; // the first packet after the last one kept ends it
            mv_length_ns = v_distance;
        }
        const int64_t v_end = mv_time_ns + mv_length_ns; // of what has been recorded
        if (BeginsAnew(v_rtp)) {
            v_step.mv_time_ns = std::max(v_told_ns, v_end); // a clock that began anew
            mv_catching_up = false;
        } else {
            const int64_t v_on = mv_time_ns + v_distance; // following the last packet kept
            const bool v_moves = v_by_reports && (mv_catching_up || std::llabs(v_told_ns - v_on) > mv_move_limit_ns);
            if (v_moves && !mv_catching_up) {
                v_step.mv_moved_ns = v_told_ns - v_on;
            }
            if (!v_moves) {
                v_step.mv_time_ns = v_on;
            } else if (v_told_ns < v_end) {
                mv_catching_up = true; // it would overlap what has been recorded
                v_step.mv_keep = false;
                return v_step;
            }
            mv_catching_up = false;
        }
    }
    mv_have = true;
    mv_rtp = v_rtp;
    mv_time_ns = v_step.mv_time_ns;
    mv_length_known = false;
    return v_step;
}

} // namespace DURedEzo_RazirOvEVud
