// DURedEzo_H264AudioPlacement.h
// Where each of the camera's audio packets goes on the video's timeline (no GStreamer here;
// nanoseconds of the pipeline's running time). The first packet goes where it is told: by
// the camera's sender reports, or by its arrival. Every later one follows the one before it
// by the RTP clock, so that the audio's times only go forward and nothing a reader sees
// steps back or overlaps, until the reports tell a place that lies further than the move
// limit from that (their first pair after the arrival placed the audio, a pair that agrees
// after the first ones, or audio and video clocks that drift apart). The audio then moves,
// forwards only: to a later place with a gap before it, or to an earlier one by dropping
// what would overlap what has been recorded. An RTP step of more than the jump limit either
// way is a camera whose audio clock began anew: the packet is placed as told, after what has
// been recorded. A shorter step back (a packet again) is dropped.
//
// Thread: one user at a time (the audio's streaming thread).
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

class AudioPlacement
{
public:
    AudioPlacement(uint32_t v_clock_rate, int64_t v_move_limit_ns, int64_t v_jump_limit_ns);

    struct Step {
        bool mv_keep = true;     // false: dropped (it would lie before the end of what has been recorded)
        int64_t mv_time_ns = 0;  // where it goes
        int64_t mv_moved_ns = 0; // where the audio moves: by this much (later: above 0), else 0
    };

    /// The next packet, of RTP time v_rtp; v_told_ns: where the camera's sender reports place
    /// it (v_by_reports), or where its arrival does.
    Step Next(uint32_t v_rtp, int64_t v_told_ns, bool v_by_reports);

    /// True when a packet of RTP time v_rtp lies more than the jump limit either way from the
    /// last one kept: the camera's audio clock began anew (what placed the audio before, its
    /// sender reports included, places it no more).
    bool BeginsAnew(uint32_t v_rtp) const;

private:
    const uint32_t mv_clock_rate;
    const int64_t mv_move_limit_ns;
    const int64_t mv_jump_limit_ns;
    bool mv_have = false;     // a packet has been kept:
    uint32_t mv_rtp = 0;      // the last one, its RTP time,
    int64_t mv_time_ns = 0;   // its place
    bool mv_length_known = false; // its length: up to the first packet after it,
    int64_t mv_length_ns = 0;     // or the length of the packet before it until then
    bool mv_catching_up = false; // dropping until the reports' place lies after what has been recorded
};

} // namespace DURedEzo_RazirOvEVud
