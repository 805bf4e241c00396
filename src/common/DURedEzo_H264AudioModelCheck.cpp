// DURedEzo_H264AudioModelCheck.cpp
#include "DURedEzo_H264AudioModelCheck.h"

#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t AAC_FRAME_SAMPLES = 1024;

} // namespace

AudioModelCheck::AudioModelCheck(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds)
    : mv_margin_ns(v_margin_ns), mv_model(cr_bounds)
{
}

void AudioModelCheck::NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp)
{
    if (v_rate == 0) {
        return;
    }
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    (void)mv_model.NotePacket(v_stream, v_rate, v_arrival_ns, v_seq, v_rtp);
}

void AudioModelCheck::NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    mv_model.NoteReport(v_stream, v_ntp_ns, v_rtp, v_arrival_ns);
}

// A packet's length, which the placer needs before the next packet comes: the distance of its
// media time from the packet before it, when that is the one before it by sequence (a camera
// packs the same number of frames into each; media times, not RTP times, so that a clock that
// began anew, glued by the model, tells no length of its jump); until one is told, a frame.
int64_t AudioModelCheck::lengthOf(uint16_t v_seq, int64_t v_media_ns)
{
    if (mv_have_last && static_cast<uint16_t>(v_seq - mv_last_seq) == 1 && v_media_ns > mv_last_media_ns) {
        mv_last_length_ns = v_media_ns - mv_last_media_ns;
    }
    mv_have_last = true;
    mv_last_seq = v_seq;
    mv_last_media_ns = v_media_ns;
    return mv_last_length_ns > 0 ? mv_last_length_ns : mv_frame_ns;
}

std::optional<AudioModelCheck::Told> AudioModelCheck::Compare(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp,
                                                              int64_t v_now_ns, const VideoAnchor& cr_video,
                                                              int64_t v_actual_ns, bool v_kept)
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
    const AudioPlacer::Step v_step =
        mp_placer->Next(v_place->mv_media_ns, v_length_ns, v_place->mv_video_media_ns, v_place->mv_drifting);
    if (!v_step.mv_keep || !v_kept) {
        return std::nullopt;
    }
    // The model's video media times and the timeline the audio goes on run by the same RTP
    // clock: they lie apart by as much as they do at the anchor.
    const int64_t v_timeline_less_media = cr_video.mv_time_ns - *v_anchor_media;
    Told v_told;
    v_told.mv_off_ns = v_step.mv_time_ns + v_timeline_less_media - v_actual_ns;
    v_told.mv_own_off_ns = v_place->mv_video_media_ns + v_timeline_less_media - v_actual_ns;
    v_told.mv_by_reports = v_place->mv_by_reports;
    v_told.mv_settled = v_place->mv_settled;
    const int64_t v_from_said = v_told.mv_off_ns - (mv_said_off_ns ? *mv_said_off_ns : 0);
    if (std::llabs(v_from_said) <= mv_frame_ns) {
        return std::nullopt;
    }
    mv_said_off_ns = v_told.mv_off_ns;
    return v_told;
}

} // namespace DURedEzo_RazirOvEVud
