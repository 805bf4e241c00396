// DURedEzo_H264SenderReports.cpp
#include "DURedEzo_H264SenderReports.h"

#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Two sender reports of a stream agree when their wall clocks and their RTP times lie equally
// far apart, within this.
constexpr int64_t REPORTS_AGREE_NS = 10000000;

} // namespace

void SenderReportClock::Note(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp_time, uint32_t v_clock_rate)
{
    if (v_clock_rate == 0) {
        return;
    }
    Reports& r_reports = v_stream == Stream::Video ? mv_video : mv_audio;
    const Report v_new{true, v_ntp_ns, v_rtp_time, v_clock_rate};
    const Report& cr_last = r_reports.mv_last;
    if (cr_last.mv_have && cr_last.mv_clock_rate == v_clock_rate) {
        const int64_t v_clock_step = static_cast<int64_t>(v_ntp_ns - cr_last.mv_ntp_ns);
        const int64_t v_rtp_step = RtpTicksToNs(RtpDistance(cr_last.mv_rtp_time, v_rtp_time), v_clock_rate);
        if (std::llabs(v_clock_step - v_rtp_step) <= REPORTS_AGREE_NS) {
            r_reports.mv_trusted = v_new;
        } else {
            r_reports.mv_changed_ns = v_ntp_ns;
        }
    }
    r_reports.mv_last = v_new;
}

bool SenderReportClock::VideoRtpTimeOf(uint32_t v_audio_rtp, uint32_t& r_video_rtp) const
{
    const uint64_t v_changed = mv_video.mv_changed_ns > mv_audio.mv_changed_ns ? mv_video.mv_changed_ns
                                                                               : mv_audio.mv_changed_ns;
    const bool v_trusted = mv_video.mv_trusted.mv_have && mv_audio.mv_trusted.mv_have &&
                           mv_video.mv_trusted.mv_ntp_ns >= v_changed && mv_audio.mv_trusted.mv_ntp_ns >= v_changed;
    const Report& cr_video = v_trusted ? mv_video.mv_trusted : mv_video.mv_last;
    const Report& cr_audio = v_trusted ? mv_audio.mv_trusted : mv_audio.mv_last;
    if (!cr_video.mv_have || !cr_audio.mv_have) {
        return false;
    }
    // The camera's wall clock at the audio, then the video's RTP time at that moment.
    const int64_t v_since_video_report =
        static_cast<int64_t>(cr_audio.mv_ntp_ns - cr_video.mv_ntp_ns) +
        RtpTicksToNs(RtpDistance(cr_audio.mv_rtp_time, v_audio_rtp), cr_audio.mv_clock_rate);
    r_video_rtp = cr_video.mv_rtp_time + static_cast<uint32_t>(NsToRtpTicks(v_since_video_report, cr_video.mv_clock_rate));
    return true;
}

} // namespace DURedEzo_RazirOvEVud
