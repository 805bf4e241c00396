// DURedEzo_H264SenderReports.h
// The camera's sender reports of its two streams (no GStreamer here), each the camera's
// wall clock (NTP) at one RTP time of the stream. A pair of reports, one of each stream,
// tells the relation of the two RTP clocks: the audio captured at a moment goes with the
// video of the same moment, however long either took on the way.
//
// What counts:
// - Each stream's reports are read against the one before them: their wall clocks and RTP
//   times lie equally far apart (within the agree limit), and the report is trusted. A
//   report further off marks a change of its stream (a sender may time its first reports
//   before its own latency is settled, by another amount for each stream): pairs from
//   before it count no more. A wall clock that steps by more than the step limit against
//   the RTP time is the camera's clock set while it streams (by NTP, or by hand): the
//   stream's later reports are taken less that step, so a step of both streams' clocks, one
//   stream at a time, tells nothing new, and a step of one stream's clock moves nothing.
// - The two streams' trusted reports make a pair once both came after the last change of
//   either. The mean of the pairs since then (the last few) tells the relation once two
//   have come, and it stands until that mean lies more than the move limit off: a report
//   that jitters by a few milliseconds moves nothing; a drift of the two clocks moves it
//   when it has grown past the limit. Once told, a relation more than the step limit off is
//   no new relation but a clock that stepped: said once, not followed (later pairs are
//   taken less that step).
// - Until a relation is told, the last pair (or the last report of each stream) stands in,
//   so that the audio's first packet can be placed by the reports at once.
// - The audio's clock began anew: what its reports told is forgotten.
//
// Thread: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace DURedEzo_RazirOvEVud {

class SenderReportClock
{
public:
    enum class Stream { Video, Audio };

    struct Bounds {
        int64_t mv_agree_ns;  // two reports of a stream agree within this
        int64_t mv_move_ns;   // the relation told moves only by more
        int64_t mv_step_ns;   // a clock that steps by more is not followed
        size_t mv_pairs_kept; // the pairs whose mean tells the relation
    };
    explicit SenderReportClock(const Bounds& cr_bounds);

    /// What a report told that is not followed (ns; 0: none): a step of its stream's wall
    /// clock against its RTP time, or a step of the relation of the two streams.
    struct Noted {
        int64_t mv_clock_step_ns = 0;
        int64_t mv_relation_step_ns = 0;
    };
    /// A sender report of a stream: the camera's wall clock v_ntp_ns at RTP time v_rtp_time.
    Noted Note(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp_time, uint32_t v_clock_rate);

    /// The RTP time of the video captured at the moment of the audio's RTP time v_audio_rtp,
    /// by the relation told, or by what stands in for it until then (r_told false); false
    /// before both streams have a report.
    bool VideoRtpTimeOf(uint32_t v_audio_rtp, uint32_t& r_video_rtp, bool& r_told) const;

    /// The camera's audio clock began anew: the audio's reports and the relation are forgotten.
    void ForgetAudio();

private:
    struct Report {
        bool mv_have = false;
        uint64_t mv_ntp_ns = 0; // less the stream's clock steps
        uint32_t mv_rtp_time = 0;
        uint32_t mv_clock_rate = 0;
        uint64_t mv_order = 0; // when it came, among all reports
    };
    struct Reports {
        Report mv_last;
        Report mv_trusted;
        uint64_t mv_changed_order = 0; // the last report that did not agree
        int64_t mv_clock_steps_ns = 0; // taken off the wall clock of its reports
    };
    // The video's RTP time at one RTP time of the audio (the rates are the reports').
    struct Relation {
        bool mv_have = false;
        uint32_t mv_audio_rtp = 0;
        uint32_t mv_video_rtp = 0;
        uint32_t mv_audio_rate = 1;
        uint32_t mv_video_rate = 1;
    };

    static Relation relationOf(const Report& cr_video, const Report& cr_audio);
    static uint32_t videoRtpAt(const Relation& cr_relation, uint32_t v_audio_rtp);
    /// How much later cr_to places the audio than cr_from (ns of the video's clock).
    static int64_t laterNs(const Relation& cr_from, const Relation& cr_to);
    static Relation shifted(const Relation& cr_relation, int64_t v_ns);
    Noted notePair();

    const Bounds mv_bounds;
    uint64_t mv_order = 0;
    Reports mv_video;
    Reports mv_audio;
    std::deque<Relation> mv_pairs; // since the last change of either stream, the newest last
    Relation mv_told;
    int64_t mv_relation_steps_ns = 0; // taken off every pair once a relation is told
};

} // namespace DURedEzo_RazirOvEVud
