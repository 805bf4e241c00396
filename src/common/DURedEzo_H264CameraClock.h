// DURedEzo_H264CameraClock.h
// A stream timed by the camera's own clock (no GStreamer here; times in nanoseconds of the
// pipeline's running time): each packet gets the time of the stream's first packet plus its
// distance from it by the RTP clock, whatever the source did with it on the way (its lip
// sync by the sender reports moves a stream, a new base taken after a step back moves it by
// the jitter of one packet). A difference of more than the jump limit is no such move but a
// camera whose clock began anew: the count starts again from that packet.
//
// Thread: one user at a time (a stream's packets come on one streaming thread).
#pragma once

#include <cstdint>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

class CameraClockTimeline
{
public:
    CameraClockTimeline(uint32_t v_clock_rate, int64_t v_jump_limit_ns);

    /// The camera-clock time of a packet of RTP time v_rtp_time to which the source gave the
    /// time v_source_ns.
    int64_t Place(uint32_t v_rtp_time, int64_t v_source_ns);
    /// The camera-clock time of RTP time v_rtp_time, counted from the last packet (within
    /// half the RTP range of it); false before the first packet.
    bool TimeOf(uint32_t v_rtp_time, int64_t& r_time_ns) const;
    /// The RTP time of a camera-clock time (the nearest tick); false before the first packet.
    bool RtpTimeOf(int64_t v_time_ns, uint32_t& r_rtp_time) const;

private:
    const uint32_t mv_clock_rate;
    const int64_t mv_jump_limit_ns;
    bool mv_have_base = false;
    int64_t mv_base_ns = 0;  // time of the first packet less its RTP time
    int64_t mv_last_rtp = 0; // the last packet's RTP time, counted on
};

} // namespace DURedEzo_RazirOvEVud
