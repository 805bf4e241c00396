// DURedEzo_H264StreamArrival.cpp
#include "DURedEzo_H264StreamArrival.h"

#include <algorithm>
#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

StreamArrival::StreamArrival(uint32_t v_clock_rate, const Bounds& cr_bounds)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_bounds(cr_bounds)
{
}

int64_t StreamArrival::rtpNs(uint32_t v_from, uint32_t v_to) const
{
    return RtpTicksToNs(RtpDistance(v_from, v_to), mv_clock_rate);
}

void StreamArrival::startAnew(int64_t v_arrival_ns, uint32_t v_rtp_time)
{
    mv_have_arrival = true;
    mv_have_source = false;
    mv_first_arrival_ns = v_arrival_ns;
    mv_first_rtp = v_rtp_time;
    mv_rtp_of.clear();
    mv_frames.clear();
    mv_counted = 0;
}

void StreamArrival::NoteArrival(int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp_time)
{
    const bool v_anew = mv_have_arrival && std::llabs(rtpNs(mv_last_rtp, v_rtp_time) -
                                                      (v_arrival_ns - mv_last_arrival_ns)) > mv_bounds.mv_jump_limit_ns;
    mv_last_arrival_ns = v_arrival_ns;
    mv_last_rtp = v_rtp_time;
    if (!mv_have_arrival || v_anew) {
        startAnew(v_arrival_ns, v_rtp_time);
    } else if (v_arrival_ns - mv_first_arrival_ns > mv_bounds.mv_window_ns) {
        mv_rtp_of.clear(); // the first seconds are over: what they told stays
        mv_frames.clear();
        return;
    }
    mv_rtp_of[v_seq] = v_rtp_time;
    // A frame's first packet to come tells it (the packets of a frame leave together).
    mv_frames.emplace(v_rtp_time, Frame{v_arrival_ns - rtpNs(mv_first_rtp, v_rtp_time), false});
    noteFollowing(static_cast<uint16_t>(v_seq - 1));
    noteFollowing(v_seq);
}

// The packet v_seq and the one sent after it, once both have come: when they belong to two
// frames and the second lies after the first, the first frame counts.
void StreamArrival::noteFollowing(uint16_t v_seq)
{
    const auto p_this = mv_rtp_of.find(v_seq);
    const auto p_next = mv_rtp_of.find(static_cast<uint16_t>(v_seq + 1));
    if (p_this == mv_rtp_of.end() || p_next == mv_rtp_of.end() || RtpDistance(p_this->second, p_next->second) <= 0) {
        return;
    }
    const auto p_frame = mv_frames.find(p_this->second);
    if (p_frame == mv_frames.end() || p_frame->second.mv_counted) {
        return;
    }
    p_frame->second.mv_counted = true;
    const int64_t v_told = p_frame->second.mv_told_ns;
    mv_least_ns = mv_counted == 0 ? v_told : std::min(mv_least_ns, v_told);
    mv_most_ns = mv_counted == 0 ? v_told : std::max(mv_most_ns, v_told);
    ++mv_counted;
}

void StreamArrival::NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time)
{
    // A packet of the clock before (still in the source when the new one came) fixes nothing.
    if (!mv_have_source && mv_have_arrival && std::llabs(rtpNs(mv_first_rtp, v_rtp_time)) <= mv_bounds.mv_jump_limit_ns) {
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
    // The source's time of the first packet less when it came, by the frame that came most
    // promptly for its time (the first packet until a frame has been followed by a later one).
    const int64_t v_told = mv_counted > 0 ? mv_least_ns : mv_first_arrival_ns;
    r_late_ns = mv_source_ns - rtpNs(mv_first_rtp, mv_source_rtp) - v_told;
    return true;
}

bool StreamArrival::Settled(int64_t v_now_ns) const
{
    if (!mv_have_arrival) {
        return false;
    }
    if (v_now_ns - mv_first_arrival_ns > mv_bounds.mv_window_ns) {
        return true;
    }
    return mv_counted >= mv_bounds.mv_frames_min &&
           mv_most_ns - mv_least_ns <= static_cast<int64_t>(mv_counted + 1) * mv_bounds.mv_precision_ns;
}

} // namespace DURedEzo_RazirOvEVud
