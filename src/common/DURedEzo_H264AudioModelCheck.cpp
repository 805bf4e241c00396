// DURedEzo_H264AudioModelCheck.cpp
#include "DURedEzo_H264AudioModelCheck.h"

#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t AAC_FRAME_SAMPLES = 1024;

} // namespace

AudioModelCheck::AudioModelCheck(int64_t v_margin_ns, const CameraClockModel::Bounds& cr_bounds)
    : mv_by_model(v_margin_ns, cr_bounds)
{
}

void AudioModelCheck::NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp)
{
    (void)mv_by_model.NotePacket(v_stream, v_rate, v_arrival_ns, v_seq, v_rtp);
}

void AudioModelCheck::NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns)
{
    mv_by_model.NoteReport(v_stream, v_ntp_ns, v_rtp, v_arrival_ns);
}

std::optional<int64_t> AudioModelCheck::Compare(uint32_t v_rate, uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns,
                                                const VideoAnchor& cr_video, int64_t v_actual_ns, bool v_kept)
{
    // The model is asked even for a packet that was dropped, because its placer follows on from
    // the packets it has been given.
    const std::optional<AudioPlacer::Step> v_step = mv_by_model.Place(v_rate, v_seq, v_rtp, v_now_ns, cr_video);
    if (!v_step || !v_step->mv_keep || !v_kept) {
        return std::nullopt;
    }
    const int64_t v_frame_ns = AAC_FRAME_SAMPLES * RTP_NS_PER_S / v_rate; // Place refuses a rate of 0
    const int64_t v_off_ns = v_step->mv_time_ns - v_actual_ns;
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    // The distance is measured from the one last said, or from 0 before that, so a slow drift
    // still adds up. At 48000 Hz a frame is about 21.3 ms: 30 ms off is said, 45 ms is not, 55 ms
    // is said again, and so is a later return to 0.
    if (std::llabs(v_off_ns - (mv_said_off_ns ? *mv_said_off_ns : 0)) <= v_frame_ns) {
        return std::nullopt;
    }
    mv_said_off_ns = v_off_ns;
    return v_off_ns;
}

} // namespace DURedEzo_RazirOvEVud
