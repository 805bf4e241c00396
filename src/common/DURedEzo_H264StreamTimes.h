// DURedEzo_H264StreamTimes.h
// The times of one of the camera's streams on the recorder's side (no GStreamer here; all
// times in nanoseconds of the pipeline's running time):
// - CameraClockTimeline: a stream timed by the camera's own clock. Each packet gets the time
//   of the stream's first packet plus its distance from it by the RTP clock, whatever the
//   source did with it on the way (the lip sync by the sender reports moves a stream, a
//   new base taken after a step back moves it by the jitter of one packet). What the source
//   moved is told, so that another stream can be moved with it. A difference of more than
//   the jump limit is no such move but a camera whose clock began anew: the count starts
//   again from that packet.
// - StreamArrival: how late the source's times of a stream lie against when its packets
//   truly came. The source times a stream by when its first packet came, plus the RTP
//   distance; a machine that read that packet late (a loaded machine reads the first
//   packets of a stream late and all at once) makes every time of the stream that much
//   late. The packets that came promptly tell the truth: of (arrival - RTP time) over the
//   stream's first seconds, the least. A frame tells it only once the next one lies after
//   it: a reference picture sent ahead of the B-frames shown before it came early for its
//   time, and would tell too early a start. Two streams lie where they came when each is
//   moved back by its own lateness.
// - SenderReportClock: the camera's sender reports of its two streams, each the camera's
//   wall clock (NTP) at one RTP time of the stream. By them, the audio captured at a moment
//   goes with the video of the same moment. A report is trusted when it agrees with the one
//   before it of its stream (their wall clocks and RTP times lie equally far apart): a sender
//   may time its first reports before its own latency is settled (a server built on
//   GStreamer's RTSP server sends its first ones off by its pipeline's latency, by another
//   amount for each stream). A report that does not agree marks such a change, and the two
//   streams' trusted reports go together only when both came after the last change of either.
//
// Thread: one user at a time (each stream's packets come on one streaming thread).
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

// RTP times (32 bits, wrapping) counted on: a step of less than half the range either way
// is a step, not a wrap.
class RtpTimeExtender
{
public:
    int64_t Extend(uint32_t v_time);

private:
    bool mv_have = false;
    int64_t mv_last = 0;
};

class CameraClockTimeline
{
public:
    CameraClockTimeline(uint32_t v_clock_rate, int64_t v_jump_limit_ns);

    /// The camera-clock time of a packet of RTP time v_rtp_time to which the source gave the
    /// time v_source_ns.
    int64_t Place(uint32_t v_rtp_time, int64_t v_source_ns);
    /// How far the source had moved the stream at the last packet (source less camera clock).
    int64_t Moved() const { return mv_moved_ns; }
    /// The camera-clock time of RTP time v_rtp_time, counted from the last packet (within
    /// half the RTP range of it); false before the first packet.
    bool TimeOf(uint32_t v_rtp_time, int64_t& r_time_ns) const;
    /// The RTP time of a camera-clock time (the nearest tick); false before the first packet.
    bool RtpTimeOf(int64_t v_time_ns, uint32_t& r_rtp_time) const;

private:
    int64_t rtpNs(int64_t v_extended) const;

    const uint32_t mv_clock_rate;
    const int64_t mv_jump_limit_ns;
    RtpTimeExtender mv_extender;
    bool mv_have_base = false;
    int64_t mv_base_ns = 0;  // time of the first packet less its RTP time
    int64_t mv_last_rtp = 0; // the last packet's RTP time, counted on
    int64_t mv_moved_ns = 0;
};

class StreamArrival
{
public:
    StreamArrival(uint32_t v_clock_rate, int64_t v_window_ns);

    /// A packet of RTP time v_rtp_time came at v_arrival_ns (as the source's input sees it).
    void NoteArrival(int64_t v_arrival_ns, uint32_t v_rtp_time);
    /// A packet left the source with the time v_time_ns; the first one fixes how the source
    /// times the stream.
    void NoteSourceTime(int64_t v_time_ns, uint32_t v_rtp_time);
    /// How late the source's times lie (ns; below 0: early); false before both the first
    /// arrival and the first source time are known, and while the packets that have come
    /// span less than v_seen_ns (too few to judge by: the first packets of a stream that a
    /// loaded machine read late come all at once).
    bool Lateness(int64_t& r_late_ns, int64_t v_seen_ns = 0) const;
    /// When the first packet came; false before it.
    bool FirstArrival(int64_t& r_arrival_ns) const;
    /// Whether a frame has come at least half its RTP distance after the frame before it
    /// (within the window): the packets are read as they come, not in a burst, and the last
    /// of a burst, sent just before it was read, tells the lateness.
    bool Paced() const { return mv_paced; }

private:
    int64_t rtpNs(uint32_t v_from, uint32_t v_to) const;

    const uint32_t mv_clock_rate;
    const int64_t mv_window_ns;
    bool mv_have_arrival = false;
    int64_t mv_first_arrival_ns = 0;
    int64_t mv_last_arrival_ns = 0;
    bool mv_have_best = false;
    int64_t mv_best_arrival_ns = 0; // the frame that came most promptly for its RTP time
    uint32_t mv_best_rtp = 0;
    int64_t mv_candidate_arrival_ns = 0; // the last frame: it counts once the next lies after it
    uint32_t mv_candidate_rtp = 0;
    bool mv_paced = false;
    bool mv_have_source = false;
    int64_t mv_source_ns = 0;       // the first packet that left the source
    uint32_t mv_source_rtp = 0;
};

// How much later than the video's the audio's source times lie against when each came, as far
// as the packets that have come tell (each stream's Lateness once its packets span
// v_seen_ns). Until both tell: two streams whose first packets came within v_together_ns of
// each other were read late together (a loaded machine reads the first packets of both late
// and at once), so neither lies against the other. Audio that began apart from the video
// was read late alone, if late: it tells its own lateness once it is read in pace (Paced) or
// its packets span v_settle_ns, and lies where its first packet came until then. A null
// stream has not come.
struct AudioAgainstVideo {
    int64_t mv_ns = 0;
    // Whether the audio's own packets tell it, or it began with the video. Before that, audio
    // that began apart is placed by when its first packet came, which a machine that read
    // that packet late gets wrong by as much.
    bool mv_settled = false;
};
AudioAgainstVideo AudioAgainstVideoNs(const StreamArrival* cp_video, const StreamArrival* cp_audio, int64_t v_seen_ns,
                                      int64_t v_together_ns, int64_t v_settle_ns);

class SenderReportClock
{
public:
    enum class Stream { Video, Audio };

    /// A sender report of a stream: the camera's wall clock v_ntp_ns at RTP time v_rtp_time.
    void Note(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp_time, uint32_t v_clock_rate);
    /// The RTP time of the video captured at the moment of the audio's RTP time v_audio_rtp;
    /// false before both streams have a trusted report from after the last change.
    bool VideoRtpTimeOf(uint32_t v_audio_rtp, uint32_t& r_video_rtp) const;

private:
    struct Report {
        bool mv_have = false;
        uint64_t mv_ntp_ns = 0;
        uint32_t mv_rtp_time = 0;
        uint32_t mv_clock_rate = 0;
    };
    struct Reports {
        Report mv_last;
        Report mv_trusted;
        uint64_t mv_changed_ns = 0; // the camera's clock at the last report that did not agree
    };

    Reports mv_video;
    Reports mv_audio;
};

} // namespace DURedEzo_RazirOvEVud
