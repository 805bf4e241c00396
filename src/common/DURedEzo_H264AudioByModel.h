// DURedEzo_H264AudioByModel.h
// Where the camera's audio goes on the video's timeline, as the camera's clock model of a
// pipeline tells it (DURedEzo_H264ClockModel.h; no GStreamer here; nanoseconds): the model is
// fed every packet and sender report of both streams as they come into the source, and each
// audio packet that leaves the source is placed at the video captured at the same moment,
// by the model's own placer (DURedEzo_H264AudioPlacer.h: whole frames, forward only).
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

class AudioByModel
{
public:
    using Stream = CameraClockModel::Stream;

    /// v_margin_ns: the placer's margin beyond a frame (Limits::H264_AUDIO_MARGIN_MS).
    explicit AudioByModel(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds = CameraClockModel::Default());

    /// A packet of a stream (RTP clock rate v_rate) came at v_arrival_ns (monotonic). Returns
    /// by how much the stream's media clock was glued (0: none; a clock that began anew).
    int64_t NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp);
    /// A sender report of a stream came at v_arrival_ns (monotonic).
    void NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns);

    /// The audio's first packet may be placed at v_now_ns (CameraClockModel::ReadyForAudio).
    bool ReadyForAudio(int64_t v_now_ns) const;
    /// A sender report of each stream has come (CameraClockModel::ReportsCame).
    bool ReportsCame() const;

    /// A video packet that has left the source, and its time on the timeline the audio is
    /// placed on: where the model's video media times lie on that timeline.
    struct VideoAnchor {
        uint16_t mv_seq = 0;
        uint32_t mv_rtp = 0;
        int64_t mv_time_ns = 0;
    };
    /// An audio packet (RTP clock rate v_rate) placed at v_now_ns (monotonic) on the timeline
    /// of cr_video: the placer's step, its time on that timeline. Nothing when the model
    /// cannot place it (before a packet of each stream has come).
    std::optional<AudioPlacer::Step> Place(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns,
                                           const VideoAnchor& cr_video);

private:
    int64_t lengthOf(uint16_t v_seq, int64_t v_media_ns);

    const int64_t mv_margin_ns;
    mutable std::mutex mv_mutex; // guards everything below
    CameraClockModel mv_model;
    std::unique_ptr<AudioPlacer> mp_placer; // made with the first audio packet placed (its rate)
    int64_t mv_frame_ns = 0;
    bool mv_have_last = false; // the audio packet placed before, for the length of the next:
    uint16_t mv_last_seq = 0;
    int64_t mv_last_media_ns = 0;
    int64_t mv_last_length_ns = 0;
};

} // namespace DURedEzo_RazirOvEVud
