// DURedEzo_H264AudioModelCheck.h
// The audio's placement by the camera's clock model (DURedEzo_H264AudioByModel.h) asked beside
// the audio's placement of a pipeline, which still decides where the audio goes (no GStreamer
// here; nanoseconds): the model is fed every packet and sender report of the camera as they
// come, asked where each audio packet would go, and that place is compared with where the
// packet went. What it tells is said, not used: once its place lies more than a frame off, and
// again each time that distance changes by more than a frame.
//
// Thread: any (the source's input threads feed it, the audio's streaming thread asks it); its
// own mutex and the model's are leaves: neither is held while the other is taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "DURedEzo_H264AudioByModel.h"

namespace DURedEzo_RazirOvEVud {

class AudioModelCheck
{
public:
    using Stream = CameraClockModel::Stream;
    using VideoAnchor = AudioByModel::VideoAnchor;

    /// v_margin_ns: the placer's margin beyond a frame (Limits::H264_AUDIO_MARGIN_MS).
    explicit AudioModelCheck(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds = CameraClockModel::Default());

    /// A packet of a stream (RTP clock rate v_rate) came at v_arrival_ns (monotonic).
    void NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp);
    /// A sender report of a stream came at v_arrival_ns (monotonic).
    void NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns);

    /// An audio packet (RTP clock rate v_rate) that went to v_actual_ns on the timeline of
    /// cr_video, asked at v_now_ns (monotonic); v_kept: it was not dropped there. Returns the
    /// model's place less where the packet went, when that is to be said (see above); nothing
    /// when the model cannot place it yet or drops it.
    std::optional<int64_t> Compare(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns,
                                   const VideoAnchor& cr_video, int64_t v_actual_ns, bool v_kept);

private:
    AudioByModel mv_by_model; // locks itself
    std::mutex mv_mutex;      // guards the one below
    std::optional<int64_t> mv_said_off_ns; // the distance last said
};

} // namespace DURedEzo_RazirOvEVud
