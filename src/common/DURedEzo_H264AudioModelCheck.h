// DURedEzo_H264AudioModelCheck.h
// The camera's clock model (DURedEzo_H264ClockModel.h) asked beside the audio's placement of a
// pipeline, which still decides where the audio goes (no GStreamer here; nanoseconds): it is
// fed every packet and sender report of the camera as they come, asked where each audio packet
// would go (its own AudioPlacer: whole frames, forward only), and that place is compared with
// where the packet went. What it tells is said, not used: once its place lies more than a frame
// off, and again each time that distance changes by more than a frame.
//
// Thread: any (the source's input threads feed it, the audio's streaming thread asks it); one
// mutex guards all, a leaf: nothing else is locked while it is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "DURedEzo_H264AudioPlacer.h"
#include "DURedEzo_H264ClockModel.h"

namespace DURedEzo_RazirOvEVud {

class AudioModelCheck
{
public:
    using Stream = CameraClockModel::Stream;

    /// v_margin_ns: the placer's margin beyond a frame (Limits::H264_AUDIO_MARGIN_MS).
    explicit AudioModelCheck(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds = CameraClockModel::Default());

    /// A packet of a stream (RTP clock rate v_rate) came at v_arrival_ns (monotonic).
    void NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp);
    /// A sender report of a stream came at v_arrival_ns (monotonic).
    void NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns);

    /// A video packet that has left the source, and its time on the timeline the audio is
    /// placed on: where the model's video media times lie on that timeline.
    struct VideoAnchor {
        uint16_t mv_seq = 0;
        uint32_t mv_rtp = 0;
        int64_t mv_time_ns = 0;
    };
    struct Told {
        int64_t mv_off_ns = 0;     // the model's place (its placer's) less where the packet went
        int64_t mv_own_off_ns = 0; // the model's own place, before its placer, less the same
        bool mv_by_reports = false; // the model placed it by the sender reports (else by arrival)
        bool mv_settled = false;    // both streams' arrivals had settled
    };
    /// An audio packet (RTP clock rate v_rate) that went to v_actual_ns on the timeline of
    /// cr_video, asked at v_now_ns (monotonic); v_kept: it was not dropped there. Returns what
    /// is to be said, when it is (see above); nothing when the model cannot place it yet or its
    /// placer drops it.
    std::optional<Told> Compare(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns,
                                const VideoAnchor& cr_video, int64_t v_actual_ns, bool v_kept);

private:
    int64_t lengthOf(uint16_t v_seq, int64_t v_media_ns);

    const int64_t mv_margin_ns;
    std::mutex mv_mutex; // guards everything below
    CameraClockModel mv_model;
    std::unique_ptr<AudioPlacer> mp_placer; // made with the first audio packet asked (its rate)
    int64_t mv_frame_ns = 0;
    bool mv_have_last = false; // the audio packet placed before, for the length of the next:
    uint16_t mv_last_seq = 0;
    int64_t mv_last_media_ns = 0;
    int64_t mv_last_length_ns = 0;
    std::optional<int64_t> mv_said_off_ns; // the distance last said
};

} // namespace DURedEzo_RazirOvEVud
