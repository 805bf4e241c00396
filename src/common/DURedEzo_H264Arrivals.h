// DURedEzo_H264Arrivals.h
// What the packets of the camera's two streams tell as they come into the camera source
// (no GStreamer here; running times in ns, wall clock in us): how late the source times each
// stream (StreamArrival), and so where its arrival places the audio on the video's times;
// which stream each sender (SSRC) is, so that a sender report that came before its
// stream's packets is kept until they come; and when each of the last video packets came,
// by sequence number (a packet that waits in the source for one that overtook it came no
// later for that).
//
// Thread: any (the source's input threads and its output threads); one mutex guards all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DURedEzo_H264StreamArrival.h"

namespace DURedEzo_RazirOvEVud {

// A sender report as it came: its sender, the camera's wall clock and the RTP time, and when
// it came (monotonic ns; a report kept for its sender's packets keeps it).
struct SenderReport {
    uint32_t mv_ssrc = 0;
    uint64_t mv_ntp_ns = 0;
    uint32_t mv_rtp_time = 0;
    int64_t mv_arrival_ns = 0;
};

class Arrivals
{
public:
    enum Stream { VIDEO = 0, AUDIO = 1 };

    struct Bounds {
        StreamArrival::Bounds mv_stream; // how each stream's lateness is judged
        size_t mv_pending_max;           // reports of senders whose packets have not come
        size_t mv_video_kept;            // video packets whose arrival is kept
    };
    explicit Arrivals(const Bounds& cr_bounds);

    /// A packet of a stream (its RTP clock rate v_rate) came into the source at v_arrival_ns
    /// (running time) and v_wall_us. The reports of its sender that came before it are handed
    /// back, to be noted now.
    std::vector<SenderReport> NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, int64_t v_wall_us,
                                         uint32_t v_ssrc, uint16_t v_seq, uint32_t v_rtp_time);
    /// The stream of a report's sender and its RTP clock rate; false when no packet of that
    /// sender has come yet: the report is kept for them (the last few).
    bool StreamOfReport(const SenderReport& cr_report, Stream& r_stream, uint32_t& r_rate);
    /// A packet of a stream left the source with the time v_source_ns.
    void NoteSourceTime(Stream v_stream, uint32_t v_rate, int64_t v_source_ns, uint32_t v_rtp_time);
    /// When the video packet of a sequence number came (wall clock us); v_default when it is
    /// not known.
    int64_t VideoCameUs(uint16_t v_seq, int64_t v_default) const;
    /// Where its arrival places audio that the source timed v_source_ns, on the video's
    /// source times: moved by how much later than the video's the source's times of it lie
    /// against when each stream's packets came (each as far as told).
    int64_t PlaceAudio(int64_t v_source_ns) const;
    /// True once both streams have left the source and the packets that have come tell how
    /// late each is as closely as they will (StreamArrival::Settled) at v_now_ns.
    bool Settled(int64_t v_now_ns) const;

private:
    struct Came {
        bool mv_have = false;
        uint16_t mv_seq = 0;
        int64_t mv_wall_us = 0;
    };
    StreamArrival& of(Stream v_stream, uint32_t v_rate);

    const Bounds mv_bounds;
    mutable std::mutex mv_mutex; // guards everything below
    std::unique_ptr<StreamArrival> mp_stream[2]; // once the stream's packets come
    bool mv_have_ssrc[2] = {false, false};
    uint32_t mv_ssrc[2] = {0, 0};
    uint32_t mv_rate[2] = {0, 0};
    std::vector<SenderReport> mv_pending;
    std::vector<Came> mv_video_came; // by sequence number modulo its size
};

} // namespace DURedEzo_RazirOvEVud
