// DURedEzo_H264StreamArrival.h
// How late the source's times of one of the camera's streams lie against when its packets
// truly came (no GStreamer here; nanoseconds of the pipeline's running time). The source
// times a stream by when its first packet came, plus the RTP distance; a machine that read
// that packet late (a loaded machine reads the first packets of a stream late and all at
// once) makes every time of the stream that much late. The packets that came promptly tell
// the truth: of (arrival - RTP time) over the stream's first seconds, the least. A frame
// tells it only once the next one lies after it: a reference picture sent ahead of the
// B-frames shown before it came early for its time, and would tell too early a start. Two
// streams lie where they came when each is moved back by its own lateness.
//
// A camera whose clock began anew (packets whose RTP time steps further from the last one's
// than their arrival by more than the jump limit) is judged afresh from that packet on, its
// source times as well: the packets of the old clock that still wait in the source tell
// nothing of the new one.
//
// Thread: one user at a time.
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

class StreamArrival
{
public:
    StreamArrival(uint32_t v_clock_rate, int64_t v_window_ns, int64_t v_jump_limit_ns);

    /// A packet of RTP time v_rtp_time came at v_arrival_ns (as the source's input sees it).
    void NoteArrival(int64_t v_arrival_ns, uint32_t v_rtp_time);
    /// A packet left the source with the time v_time_ns; the first one of the current clock
    /// fixes how the source times the stream.
    void NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time);
    /// How late the source's times lie (ns; below 0: early), as far as the packets that have
    /// come tell; false before both the first arrival and the first source time of the
    /// current clock are known.
    bool Lateness(int64_t& r_late_ns) const;

private:
    int64_t rtpNs(uint32_t v_from, uint32_t v_to) const;

    const uint32_t mv_clock_rate;
    const int64_t mv_window_ns;
    const int64_t mv_jump_limit_ns;
    bool mv_have_arrival = false;
    int64_t mv_first_arrival_ns = 0; // of the current clock
    uint32_t mv_first_rtp = 0;
    int64_t mv_last_arrival_ns = 0; // the last packet, for a clock that begins anew
    uint32_t mv_last_rtp = 0;
    bool mv_have_best = false;
    int64_t mv_best_arrival_ns = 0; // the frame that came most promptly for its RTP time
    uint32_t mv_best_rtp = 0;
    int64_t mv_candidate_arrival_ns = 0; // the last frame: it counts once the next lies after it
    uint32_t mv_candidate_rtp = 0;
    bool mv_have_source = false;
    int64_t mv_source_ns = 0; // the first packet of the current clock that left the source
    uint32_t mv_source_rtp = 0;
};

} // namespace DURedEzo_RazirOvEVud
