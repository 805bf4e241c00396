// DURedEzo_H264StreamTimes.cpp
#include "DURedEzo_H264StreamTimes.h"

#include <cstdlib>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t NS_PER_S = 1000000000;
// Two sender reports of a stream agree when their wall clocks and their RTP times lie equally
// far apart, within this.
constexpr int64_t REPORTS_AGREE_NS = 10000000;

// RTP ticks of a clock rate in ns, and back (whole seconds and the rest: no product overflows).
int64_t ticksToNs(int64_t v_ticks, uint32_t v_rate)
{
    return (v_ticks / v_rate) * NS_PER_S + (v_ticks % v_rate) * NS_PER_S / v_rate;
}

int64_t nsToTicks(int64_t v_ns, uint32_t v_rate)
{
    return (v_ns / NS_PER_S) * v_rate + (v_ns % NS_PER_S) * v_rate / NS_PER_S;
}

} // namespace

int64_t RtpTimeExtender::Extend(uint32_t v_time)
{
    if (!mv_have) {
        mv_have = true;
        mv_last = v_time;
        return mv_last;
    }
    mv_last += static_cast<int32_t>(v_time - static_cast<uint32_t>(mv_last));
    return mv_last;
}

CameraClockTimeline::CameraClockTimeline(uint32_t v_clock_rate, int64_t v_jump_limit_ns)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_jump_limit_ns(v_jump_limit_ns)
{
}

// An RTP time counted on, in ns: whole seconds and the rest, so that no product overflows.
int64_t CameraClockTimeline::rtpNs(int64_t v_extended) const
{
    return (v_extended / mv_clock_rate) * NS_PER_S +
           (v_extended % mv_clock_rate) * NS_PER_S / static_cast<int64_t>(mv_clock_rate);
}

bool CameraClockTimeline::TimeOf(uint32_t v_rtp_time, int64_t& r_time_ns) const
{
    if (!mv_have_base) {
        return false;
    }
    const int64_t v_extended = mv_last_rtp + static_cast<int32_t>(v_rtp_time - static_cast<uint32_t>(mv_last_rtp));
    r_time_ns = mv_base_ns + rtpNs(v_extended);
    return true;
}

bool CameraClockTimeline::RtpTimeOf(int64_t v_time_ns, uint32_t& r_rtp_time) const
{
    if (!mv_have_base) {
        return false;
    }
    const int64_t v_since = v_time_ns - mv_base_ns;
    const int64_t v_ticks = (v_since / NS_PER_S) * mv_clock_rate +
                            ((v_since % NS_PER_S) * static_cast<int64_t>(mv_clock_rate) + NS_PER_S / 2) / NS_PER_S;
    r_rtp_time = static_cast<uint32_t>(v_ticks);
    return true;
}

int64_t CameraClockTimeline::Place(uint32_t v_rtp_time, int64_t v_source_ns)
{
    const int64_t v_extended = mv_extender.Extend(v_rtp_time);
    mv_last_rtp = v_extended;
    const int64_t v_rtp_ns = rtpNs(v_extended);
    if (!mv_have_base || std::llabs(v_source_ns - (mv_base_ns + v_rtp_ns)) > mv_jump_limit_ns) {
        mv_have_base = true;
        mv_base_ns = v_source_ns - v_rtp_ns;
    }
    const int64_t v_time = mv_base_ns + v_rtp_ns;
    mv_moved_ns = v_source_ns - v_time;
    return v_time;
}

StreamArrival::StreamArrival(uint32_t v_clock_rate, int64_t v_window_ns)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_window_ns(v_window_ns)
{
}

// The RTP distance from one time to a later (or earlier) one, in ns.
int64_t StreamArrival::rtpNs(uint32_t v_from, uint32_t v_to) const
{
    return static_cast<int64_t>(static_cast<int32_t>(v_to - v_from)) * NS_PER_S / static_cast<int64_t>(mv_clock_rate);
}

void StreamArrival::NoteArrival(int64_t v_arrival_ns, uint32_t v_rtp_time)
{
    mv_last_arrival_ns = v_arrival_ns;
    if (!mv_have_arrival) {
        mv_have_arrival = true;
        mv_first_arrival_ns = v_arrival_ns;
        mv_candidate_arrival_ns = v_arrival_ns;
        mv_candidate_rtp = v_rtp_time;
        return;
    }
    if (v_rtp_time == mv_candidate_rtp || v_arrival_ns - mv_first_arrival_ns > mv_window_ns) {
        return; // a further packet of the same frame, or the first seconds are over
    }
    // A frame read at least half its RTP distance after the one before it was not read in
    // a burst with it: the reader keeps pace with the stream.
    const int64_t v_step_ns = rtpNs(mv_candidate_rtp, v_rtp_time);
    if (v_step_ns > 0 && 2 * (v_arrival_ns - mv_candidate_arrival_ns) >= v_step_ns) {
        mv_paced = true;
    }
    // The last frame lies before this one (it was not sent ahead of its time): sooner for
    // its RTP time than the best so far, it tells an earlier start. After a step back, the
    // last frame tells nothing.
    if (v_step_ns > 0 &&
        (!mv_have_best || mv_candidate_arrival_ns - mv_best_arrival_ns < rtpNs(mv_best_rtp, mv_candidate_rtp))) {
        mv_have_best = true;
        mv_best_arrival_ns = mv_candidate_arrival_ns;
        mv_best_rtp = mv_candidate_rtp;
    }
    mv_candidate_arrival_ns = v_arrival_ns;
    mv_candidate_rtp = v_rtp_time;
}

void StreamArrival::NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time)
{
    if (!mv_have_source) {
        mv_have_source = true;
        mv_source_ns = v_time_ns;
        mv_source_rtp = v_rtp_time;
    }
}

bool StreamArrival::Lateness(int64_t& r_late_ns, int64_t v_seen_ns) const
{
    if (!mv_have_arrival || !mv_have_source || mv_last_arrival_ns - mv_first_arrival_ns < v_seen_ns) {
        return false;
    }
    // The source's time of the best frame less when it came (the first frame until one has
    // been followed by a later one).
    const int64_t v_arrival = mv_have_best ? mv_best_arrival_ns : mv_candidate_arrival_ns;
    const uint32_t v_rtp = mv_have_best ? mv_best_rtp : mv_candidate_rtp;
    r_late_ns = mv_source_ns + rtpNs(mv_source_rtp, v_rtp) - v_arrival;
    return true;
}

bool StreamArrival::FirstArrival(int64_t& r_arrival_ns) const
{
    r_arrival_ns = mv_first_arrival_ns;
    return mv_have_arrival;
}

AudioAgainstVideo AudioAgainstVideoNs(const StreamArrival* cp_video, const StreamArrival* cp_audio, int64_t v_seen_ns,
                                      int64_t v_together_ns, int64_t v_settle_ns)
{
    int64_t v_video = 0;
    int64_t v_audio = 0;
    const bool v_video_tells = cp_video != nullptr && cp_video->Lateness(v_video, v_seen_ns);
    const bool v_audio_tells = cp_audio != nullptr && cp_audio->Lateness(v_audio, v_seen_ns);
    if (v_video_tells && v_audio_tells) {
        return {v_audio - v_video, true};
    }
    int64_t v_video_first = 0;
    int64_t v_audio_first = 0;
    if (cp_video != nullptr && cp_audio != nullptr && cp_video->FirstArrival(v_video_first) &&
        cp_audio->FirstArrival(v_audio_first) && std::llabs(v_audio_first - v_video_first) < v_together_ns) {
        return {0, true};
    }
    const bool v_audio_settled =
        cp_audio != nullptr && cp_audio->Lateness(v_audio, cp_audio->Paced() ? 0 : v_settle_ns);
    return {(v_audio_settled ? v_audio : 0) - (v_video_tells ? v_video : 0), v_audio_settled};
}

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
        const int64_t v_rtp_step = ticksToNs(static_cast<int32_t>(v_rtp_time - cr_last.mv_rtp_time), v_clock_rate);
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
    const Report& cr_video = mv_video.mv_trusted;
    const Report& cr_audio = mv_audio.mv_trusted;
    const uint64_t v_changed = mv_video.mv_changed_ns > mv_audio.mv_changed_ns ? mv_video.mv_changed_ns
                                                                               : mv_audio.mv_changed_ns;
    if (!cr_video.mv_have || !cr_audio.mv_have || cr_video.mv_ntp_ns < v_changed || cr_audio.mv_ntp_ns < v_changed) {
        return false;
    }
    // The camera's wall clock at the audio, then the video's RTP time at that moment.
    const int64_t v_since_video_report =
        static_cast<int64_t>(cr_audio.mv_ntp_ns - cr_video.mv_ntp_ns) +
        ticksToNs(static_cast<int32_t>(v_audio_rtp - cr_audio.mv_rtp_time), cr_audio.mv_clock_rate);
    r_video_rtp = cr_video.mv_rtp_time + static_cast<uint32_t>(nsToTicks(v_since_video_report, cr_video.mv_clock_rate));
    return true;
}

} // namespace DURedEzo_RazirOvEVud
