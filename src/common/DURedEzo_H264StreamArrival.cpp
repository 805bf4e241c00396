// DURedEzo_H264StreamArrival.cpp
#include "DURedEzo_H264StreamArrival.h"

#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

StreamArrival::StreamArrival(uint32_t v_clock_rate, int64_t v_window_ns, int64_t v_jump_limit_ns)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_window_ns(v_window_ns), mv_jump_limit_ns(v_jump_limit_ns)
{
}

int64_t StreamArrival::rtpNs(uint32_t v_from, uint32_t v_to) const
{
    return RtpTicksToNs(RtpDistance(v_from, v_to), mv_clock_rate);
}

void StreamArrival::NoteArrival(int64_t v_arrival_ns, uint32_t v_rtp_time)
{
    const bool v_anew = mv_have_arrival && std::llabs(rtpNs(mv_last_rtp, v_rtp_time) -
                                                      (v_arrival_ns - mv_last_arrival_ns)) > mv_jump_limit_ns;
    mv_last_arrival_ns = v_arrival_ns;
    mv_last_rtp = v_rtp_time;
    if (!mv_have_arrival || v_anew) {
        mv_have_arrival = true;
        mv_have_best = false;
        mv_have_source = false;
        mv_first_arrival_ns = v_arrival_ns;
        mv_first_rtp = v_rtp_time;
        mv_candidate_arrival_ns = v_arrival_ns;
        mv_candidate_rtp = v_rtp_time;
        return;
    }
    if (v_rtp_time == mv_candidate_rtp || v_arrival_ns - mv_first_arrival_ns > mv_window_ns) {
        return; // a further packet of the same frame, or the first seconds are over
    }
    // The last frame lies before this one (it was not sent ahead of its time): sooner for
    // its RTP time than the best so far, it tells an earlier start. After a step back, the
    // last frame tells nothing.
    if (rtpNs(mv_candidate_rtp, v_rtp_time) > 0 &&
        (!mv_have_best || mv_candidate_arrival_ns - mv_best_arrival_ns < rtpNs(mv_best_rtp, mv_candidate_rtp))) {
        mv_have_best = true;
        mv_best_arrival_ns = mv_candidate_arrival_ns;
        mv_best_rtp = mv_candidate_rtp;
    }
    mv_candidate_arrival_ns = v_arrival_ns;
    mv_candidate_rtp = v_rtp_time;
}

void StreamArrival::NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time)
{
    // A packet of the clock before (still in the source when the new one came) fixes nothing.
    if (!mv_have_source && mv_have_arrival && std::llabs(rtpNs(mv_first_rtp, v_rtp_time)) <= mv_jump_limit_ns) {
        mv_have_source = true;
        mv_source_ns = v_time_ns;
        mv_source_rtp = v_rtp_time;
    }
}

bool StreamArrival::Lateness(int64_t& r_late_ns) const
{
    if (!mv_have_arrival || !mv_have_source) {
        return false;
    }
    // The source's time of the best frame less when it came (the first frame until one has
    // been followed by a later one).
    const int64_t v_arrival = mv_have_best ? mv_best_arrival_ns : mv_candidate_arrival_ns;
    const uint32_t v_rtp = mv_have_best ? mv_best_rtp : mv_candidate_rtp;
    r_late_ns = mv_source_ns + rtpNs(mv_source_rtp, v_rtp) - v_arrival;
    return true;
}

} // namespace DURedEzo_RazirOvEVud
