// DURedEzo_H264AudioByModel.cpp
#include "DURedEzo_H264AudioByModel.h"

#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t AAC_FRAME_SAMPLES = 1024;

} // namespace

AudioByModel::AudioByModel(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds)
    : mv_margin_ns(v_margin_ns), mv_model(cr_bounds)
{
}

int64_t AudioByModel::NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp)
{
    if (v_rate == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_model.NotePacket(v_stream, v_rate, v_arrival_ns, v_seq, v_rtp);
}

void AudioByModel::NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_model.NoteReport(v_stream, v_ntp_ns, v_rtp, v_arrival_ns);
}

// A packet's length, which the placer needs before the next packet comes: the distance of its
// media time from the packet before it, when that is the one before it by sequence (a camera
// packs the same number of frames into each; media times, not RTP times, so that a clock that
// began anew, glued by the model, tells no length of its jump); until one is told, a frame.
int64_t AudioByModel::lengthOf(uint16_t v_seq, int64_t v_media_ns)
{
    if (mv_have_last && static_cast<uint16_t>(v_seq - mv_last_seq) == 1 && v_media_ns > mv_last_media_ns) {
        mv_last_length_ns = v_media_ns - mv_last_media_ns;
    }
    mv_have_last = true;
    mv_last_seq = v_seq;
    mv_last_media_ns = v_media_ns;
    return mv_last_length_ns > 0 ? mv_last_length_ns : mv_frame_ns;
}

bool AudioByModel::ReadyForAudio(int64_t v_now_ns) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_model.ReadyForAudio(v_now_ns);
}

bool AudioByModel::ReportsCame() const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    return mv_model.ReportsCame();
}

std::optional<AudioPlacer::Step> AudioByModel::Place(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns,
                                                     const VideoAnchor& cr_video)
{
    if (v_rate == 0) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    if (!mp_placer) {
        mv_frame_ns = AAC_FRAME_SAMPLES * RTP_NS_PER_S / v_rate;
        mp_placer.reset(new AudioPlacer(mv_frame_ns, mv_margin_ns));
    }
    const std::optional<CameraClockModel::AudioPlace> v_place = mv_model.PlaceAudio(v_seq, v_rtp, v_now_ns);
    const std::optional<int64_t> v_anchor_media = mv_model.MediaOf(CameraClockModel::VIDEO, cr_video.mv_seq, cr_video.mv_rtp);
    if (!v_place || !v_anchor_media) {
        return std::nullopt;
    }
    const int64_t v_length_ns = lengthOf(v_seq, v_place->mv_media_ns);
    AudioPlacer::Step v_step =
        mp_placer->Next(v_place->mv_media_ns, v_length_ns, v_place->mv_video_media_ns, v_place->mv_drifting,
                        v_place->mv_swinging);
    // The model's video media times and the timeline the audio goes on run by the same RTP
    // clock: they lie apart by as much as they do at the anchor.
    v_step.mv_time_ns += cr_video.mv_time_ns - *v_anchor_media;
    return v_step;
}

} // namespace DURedEzo_RazirOvEVud
