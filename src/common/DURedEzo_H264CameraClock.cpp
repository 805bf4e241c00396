// DURedEzo_H264CameraClock.cpp
#include "DURedEzo_H264CameraClock.h"

#include <cstdlib>

namespace DURedEzo_RazirOvEVud {

// A rate of 0 is held as 1, so no conversion here works with a zero rate.
CameraClockTimeline::CameraClockTimeline(uint32_t v_clock_rate, int64_t v_jump_limit_ns)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_jump_limit_ns(v_jump_limit_ns)
{
}

bool CameraClockTimeline::TimeOf(uint32_t v_rtp_time, int64_t& r_time_ns) const
{
    if (!mv_have_base) {
        return false;
    }
    // Counted from the last placed packet without moving it, so a query leaves the count as it
    // was.
    const int64_t v_extended = mv_last_rtp + RtpDistance(static_cast<uint32_t>(mv_last_rtp), v_rtp_time);
    r_time_ns = mv_base_ns + RtpTicksToNs(v_extended, mv_clock_rate);
    return true;
}

bool CameraClockTimeline::RtpTimeOf(int64_t v_time_ns, uint32_t& r_rtp_time) const
{
    if (!mv_have_base) {
        return false;
    }
    const int64_t v_since = v_time_ns - mv_base_ns;
    // Whole seconds and the rest are converted apart to keep the products small; the half second
    // added rounds to the nearest tick: at 90000 Hz, 1.00001 s gives 90000 + 1.
    const int64_t v_ticks = (v_since / RTP_NS_PER_S) * mv_clock_rate +
                            ((v_since % RTP_NS_PER_S) * static_cast<int64_t>(mv_clock_rate) + RTP_NS_PER_S / 2) /
                                RTP_NS_PER_S;
    r_rtp_time = static_cast<uint32_t>(v_ticks);
    return true;
}

int64_t CameraClockTimeline::Place(uint32_t v_rtp_time, int64_t v_source_ns)
{
    // RTP times counted on: a step of less than half the range either way is no wrap.
    mv_last_rtp = mv_have_base ? mv_last_rtp + RtpDistance(static_cast<uint32_t>(mv_last_rtp), v_rtp_time) : v_rtp_time;
    const int64_t v_rtp_ns = RtpTicksToNs(mv_last_rtp, mv_clock_rate);
    if (!mv_have_base || std::llabs(v_source_ns - (mv_base_ns + v_rtp_ns)) > mv_jump_limit_ns) {
        mv_have_base = true;
        // With this base the packet's time comes out as exactly v_source_ns, and later packets
        // count on from there.
        mv_base_ns = v_source_ns - v_rtp_ns;
    }
    return mv_base_ns + v_rtp_ns;
}

} // namespace DURedEzo_RazirOvEVud
