// DURedEzo_H264SenderReports.cpp
#include "DURedEzo_H264SenderReports.h"

#include <algorithm>
#include <cstdlib>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

SenderReportClock::SenderReportClock(const Bounds& cr_bounds) : mv_bounds(cr_bounds) {}

SenderReportClock::Noted SenderReportClock::Note(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp_time,
                                                 uint32_t v_clock_rate)
{
    Noted v_noted;
    // Turned away before anything is counted or kept, so such a report leaves the stream as it
    // was.
    if (v_clock_rate == 0) {
        return v_noted;
    }
    Reports& r_reports = v_stream == Stream::Video ? mv_video : mv_audio;
    // The steps found so far come off first, so that a step is measured once and not again with
    // each later report. The order counts from 1 and so lies above the 0 that stands for no change
    // yet.
    Report v_new{true, v_ntp_ns - static_cast<uint64_t>(r_reports.mv_clock_steps_ns), v_rtp_time, v_clock_rate,
                 ++mv_order};
    const Report& cr_last = r_reports.mv_last;
    bool v_agrees = false;
    if (cr_last.mv_have && cr_last.mv_clock_rate == v_clock_rate) {
        // Time passed on the wall clock less time passed in RTP ticks. Reports 450000 ticks apart
        // at 90000 Hz and 5.003 s apart by the wall clock are off by 3 ms.
        const int64_t v_off = static_cast<int64_t>(v_new.mv_ntp_ns - cr_last.mv_ntp_ns) -
                              RtpTicksToNs(RtpDistance(cr_last.mv_rtp_time, v_rtp_time), v_clock_rate);
        if (std::llabs(v_off) > mv_bounds.mv_step_ns) {
            // The camera's clock was set: this stream's reports are taken less the step.
            r_reports.mv_clock_steps_ns += v_off;
            v_new.mv_ntp_ns -= static_cast<uint64_t>(v_off);
            v_noted.mv_clock_step_ns = v_off;
            v_agrees = true;
        } else {
            v_agrees = std::llabs(v_off) <= mv_bounds.mv_agree_ns;
        }
    }
    // A stream's first report is neither trusted nor a change: it is only kept for the next to be
    // read against. A new clock rate does count as a change, as it leaves nothing to compare with.
    if (v_agrees) {
        r_reports.mv_trusted = v_new;
    } else if (cr_last.mv_have) {
        r_reports.mv_changed_order = v_new.mv_order;
        mv_pairs.clear();
    }
    // Must stay after the checks above: cr_last refers to this same report and would read as the
    // new one.
    r_reports.mv_last = v_new;
    if (v_agrees) {
        v_noted.mv_relation_step_ns = notePair().mv_relation_step_ns;
    }
    return v_noted;
}

SenderReportClock::Noted SenderReportClock::notePair()
{
    Noted v_noted;
    const Report& cr_video = mv_video.mv_trusted;
    const Report& cr_audio = mv_audio.mv_trusted;
    const uint64_t v_changed = std::max(mv_video.mv_changed_order, mv_audio.mv_changed_order);
    // With a change at order 7, a video report trusted at 8 makes no pair with an audio report
    // trusted at 6; the audio must first agree again.
    if (!cr_video.mv_have || !cr_audio.mv_have || cr_video.mv_order <= v_changed || cr_audio.mv_order <= v_changed) {
        return v_noted;
    }
    mv_pairs.push_back(shifted(relationOf(cr_video, cr_audio), -mv_relation_steps_ns));
    while (mv_pairs.size() > mv_bounds.mv_pairs_kept) {
        mv_pairs.pop_front();
    }
    if (mv_pairs.size() < 2) {
        return v_noted;
    }
    // The mean of the pairs, each taken as how much later than the newest it places the audio.
    int64_t v_sum = 0;
    // The pairs belong to different audio times and RTP times wrap, so their differences are
    // averaged and not the times themselves. Pairs 4, 2 and 0 ms later than the newest give a mean
    // 2 ms later than it.
    for (const Relation& cr_pair : mv_pairs) {
        v_sum += laterNs(mv_pairs.back(), cr_pair);
    }
    const Relation v_mean = shifted(mv_pairs.back(), v_sum / static_cast<int64_t>(mv_pairs.size()));
    if (!mv_told.mv_have) {
        mv_told = v_mean;
        return v_noted;
    }
    const int64_t v_later = laterNs(mv_told, v_mean);
    if (std::llabs(v_later) <= mv_bounds.mv_move_ns) {
        return v_noted;
    }
    if (std::llabs(v_later) > mv_bounds.mv_step_ns) {
        // No new relation of the two streams but a clock that stepped: the audio stays.
        mv_relation_steps_ns += v_later;
        // The kept pairs get the same correction as those to come; otherwise the next mean would
        // mix both and the step would be found again.
        for (Relation& r_pair : mv_pairs) {
            r_pair = shifted(r_pair, -v_later);
        }
        v_noted.mv_relation_step_ns = v_later;
        return v_noted;
    }
    mv_told = v_mean;
    return v_noted;
}

bool SenderReportClock::VideoRtpTimeOf(uint32_t v_audio_rtp, uint32_t& r_video_rtp, bool& r_told) const
{
    r_told = mv_told.mv_have;
    Relation v_relation = mv_told;
    // What stands in is taken in this order: the newest pair, then the last report of each stream,
    // trusted or not.
    if (!v_relation.mv_have && !mv_pairs.empty()) {
        v_relation = mv_pairs.back();
    } else if (!v_relation.mv_have && mv_video.mv_last.mv_have && mv_audio.mv_last.mv_have) {
        v_relation = relationOf(mv_video.mv_last, mv_audio.mv_last);
    }
    if (!v_relation.mv_have) {
        return false;
    }
    r_video_rtp = videoRtpAt(v_relation, v_audio_rtp);
    return true;
}

void SenderReportClock::ForgetAudio()
{
    // The video's reports stay, so two agreeing audio reports are enough for a new pair.
    mv_audio = Reports();
    mv_pairs.clear();
    mv_told = Relation();
}

SenderReportClock::Relation SenderReportClock::relationOf(const Report& cr_video, const Report& cr_audio)
{
    // The camera's wall clock at the audio's report, then the video's RTP time at that moment.
    const int64_t v_since_video = static_cast<int64_t>(cr_audio.mv_ntp_ns - cr_video.mv_ntp_ns);
    Relation v_relation;
    v_relation.mv_have = true;
    v_relation.mv_audio_rtp = cr_audio.mv_rtp_time;
    v_relation.mv_audio_rate = cr_audio.mv_clock_rate;
    v_relation.mv_video_rate = cr_video.mv_clock_rate;
    // The difference may be negative; the cast and the sum then wrap as RTP times do. With the
    // video's report at 1000 and the audio's 2 s later, at 90000 Hz, this is 181000.
    v_relation.mv_video_rtp =
        cr_video.mv_rtp_time + static_cast<uint32_t>(NsToRtpTicks(v_since_video, cr_video.mv_clock_rate));
    return v_relation;
}

uint32_t SenderReportClock::videoRtpAt(const Relation& cr_relation, uint32_t v_audio_rtp)
{
    // Through nanoseconds, as the two clocks run at different rates: 24000 audio ticks at 48000 Hz
    // are 0.5 s, or 45000 video ticks at 90000 Hz.
    const int64_t v_since = RtpTicksToNs(RtpDistance(cr_relation.mv_audio_rtp, v_audio_rtp), cr_relation.mv_audio_rate);
    return cr_relation.mv_video_rtp + static_cast<uint32_t>(NsToRtpTicks(v_since, cr_relation.mv_video_rate));
}

int64_t SenderReportClock::laterNs(const Relation& cr_from, const Relation& cr_to)
{
    // Both are read at the same audio time, without which relations of different moments could not
    // be compared.
    const uint32_t v_from = videoRtpAt(cr_from, cr_to.mv_audio_rtp);
    return RtpTicksToNs(RtpDistance(v_from, cr_to.mv_video_rtp), cr_to.mv_video_rate);
}

SenderReportClock::Relation SenderReportClock::shifted(const Relation& cr_relation, int64_t v_ns)
{
    Relation v_shifted = cr_relation;
    // A positive v_ns places the audio later, the same sign as laterNs gives, so a difference
    // found there can be put on or taken off here.
    v_shifted.mv_video_rtp += static_cast<uint32_t>(NsToRtpTicks(v_ns, cr_relation.mv_video_rate));
    return v_shifted;
}

} // namespace DURedEzo_RazirOvEVud
