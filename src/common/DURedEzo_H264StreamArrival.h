// DURedEzo_H264StreamArrival.h
// How late the source's times of one of the camera's streams lie against when its packets
// truly came (no GStreamer here; nanoseconds of the pipeline's running time). The source
// times a stream by when its first packet came, plus the RTP distance; a machine that read
// that packet late (a loaded machine reads the first packets of a stream late and all at
// once), or a first packet that others overtook on the way, makes every time of the stream
// that much late. The packets that came promptly tell the truth: of (arrival - RTP time)
// over the stream's first seconds, the least. A frame tells it only once the frame sent after
// it (by sequence number, whatever order they came in) lies after it: a reference picture
// sent ahead of the B-frames shown before it came early for its time, and would tell too
// early a start. Two streams lie where they came when each is moved back by its own
// lateness.
//
// How closely the packets that have come tell it: when they all came alike, a few frames
// tell it; when they came each late by its own amount (a network that reorders), the least of
// many is needed. It is settled once the spread of what the frames tell, shared among them,
// is within the precision, or once the first seconds are over.
//
// A camera whose clock began anew (packets whose RTP time steps further from the last one's
// than their arrival by more than the jump limit) is judged afresh from that packet on, its
// source times as well: the packets of the old clock that still wait in the source tell
// nothing of the new one.
//
// Thread: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace DURedEzo_RazirOvEVud {

class StreamArrival
{
public:
    struct Bounds {
        int64_t mv_window_ns;     // the first seconds, that judge the lateness
        int64_t mv_jump_limit_ns; // a clock that began anew
        int64_t mv_precision_ns;  // how closely a settled lateness is told
        size_t mv_frames_min;     // frames that must tell it before it is settled
    };
    StreamArrival(uint32_t v_clock_rate, const Bounds& cr_bounds);

    /// A packet of sequence number v_seq and RTP time v_rtp_time came at v_arrival_ns (as the
    /// source's input sees it).
    void NoteArrival(int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp_time);
    /// A packet left the source with the time v_time_ns; the first one of the current clock
    /// fixes how the source times the stream.
    void NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time);
    /// How late the source's times lie (ns; below 0: early), as far as the packets that have
    /// come tell; false before both the first arrival and the first source time of the
    /// current clock are known.
    bool Lateness(int64_t& r_late_ns) const;
    /// True once the packets that have come tell the lateness within the precision, or the
    /// first seconds are over at v_now_ns (no later packet tells more).
    bool Settled(int64_t v_now_ns) const;

private:
    int64_t rtpNs(uint32_t v_from, uint32_t v_to) const;
    void noteFollowing(uint16_t v_seq);
    void startAnew(int64_t v_arrival_ns, uint32_t v_rtp_time);

    const uint32_t mv_clock_rate;
    const Bounds mv_bounds;
    bool mv_have_arrival = false;
    int64_t mv_first_arrival_ns = 0; // of the current clock
    uint32_t mv_first_rtp = 0;
    int64_t mv_last_arrival_ns = 0; // the last packet, for a clock that begins anew
    uint32_t mv_last_rtp = 0;
    // The first seconds' packets: the RTP time of each by sequence number, and the first
    // arrival of each frame (less its RTP distance from the first packet) by RTP time, with
    // whether a frame sent after it has told that it lies after it.
    struct Frame {
        int64_t mv_told_ns = 0;
        bool mv_counted = false;
    };
    std::map<uint16_t, uint32_t> mv_rtp_of;
    std::map<uint32_t, Frame> mv_frames;
    size_t mv_counted = 0;
    int64_t mv_least_ns = 0; // of the frames counted
    int64_t mv_most_ns = 0;
    bool mv_have_source = false;
    int64_t mv_source_ns = 0; // the first packet of the current clock that left the source
    uint32_t mv_source_rtp = 0;
};

} // namespace DURedEzo_RazirOvEVud
