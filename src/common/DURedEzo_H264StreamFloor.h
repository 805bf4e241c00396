// DURedEzo_H264StreamFloor.h
// One of the camera's streams as the arrival of its packets tells its clock (no GStreamer
// here; nanoseconds): its media times mapped to the box's monotonic time at which they were
// captured, plus the least delay of their way, which cannot be told from the capture.
//
// - Media times are the packets' RTP times counted on across wraps, at the stream's nominal
//   clock rate, and glued across a clock that began anew (below), so that they run on with
//   the capture.
// - The witness is the lower envelope of (arrival - media time): a packet held back on its
//   way (jitter, reordering, a stall and its burst, a machine that read it late) raises only
//   its own point. One point is kept per slice of media time (its earliest arrival), over a
//   window of media time (Bounds::mv_window_ns).
// - The rate is the slope through the lowest point of the first third of the window's points
//   and the lowest of their last third (lowest along the rate told before, so that a floor that
//   runs off does not pick each third's one end), within the most a camera clock runs off either way,
//   once those lie far enough apart to tell one (until then the rate it is given: another
//   stream's of the camera, or the nominal one). A line that any point lies below by more
//   than its own error tells no rate either: one of its lows was held on its way.
//   The line runs through the lowest point of the newest stretch (Bounds::mv_anchor_ns) at
//   that rate: a floor that falls is followed at once, one that rises once the lower points
//   have left that stretch. Only packets that came at the pace of their media count for the
//   stretch: a burst (a backlog after a stall) raises nothing, however much media it holds,
//   and the stretch reaches back to the third newest such packet at least, so that after a
//   stall longer than it the first few that came at their pace since (any of which may have
//   been held a little) do not alone set the floor; and further back until three points lie on
//   its lowest, so that a stretch of few packets (audio of long packets) that were all held on
//   their way, by different amounts, raises no floor (a way that takes longer puts them on it
//   together).
// - A clock that began anew: the next packet by sequence number lies further from the last
//   one by media time than the packets' spacing allows. Its jump is glued away (the media
//   times from it on run on from the last one's by the spacing) when the arrival shows it:
//   the packet lies on the floor glued, and below it (impossible for a packet) or higher
//   above it as it came. A camera that hung while its clock ran on lies on the floor as it
//   came, and is not glued; in a burst the arrival tells nothing, and it is not glued either.
//   A stream whose packets follow one another exactly (audio of a fixed packet length) tells a
//   jump of any size by its sequence: it is glued at once, so that its audio runs on without a
//   hole, and when the packets that come at their media's pace over the next second (six at
//   least) all lie above the floor by more than half the jump (a hang puts them about the jump
//   above it; jitter and reordering, some tens of ms), the camera hung instead: the glue is
//   taken back from then on. A packet older by sequence than the first to come, before any
//   other came, is where the sequence is followed from (a stall from the PLAY may let one
//   packet through before its backlog; a jump among the backlog's packets shows in their
//   order). A step of audio off the spacing before it by more than a jump but less than a
//   packet, before the spacing stood (three in a row), may be a packet of another length: once
//   the spacing stands as it was before the step, the step was a clock that began anew, glued
//   from the packet after it on (with what the floor holds of the packets since).
//   Before two audio packets in a row told the spacing, a second packet further from the
//   first by media time than a packet holds, or back, is glued to follow it by its arrival.
// - Settled: the stream's packets have come at the pace of their media for a while, so no
//   backlog (a burst after a stall, first packets read late) still lowers the floor, and three
//   slices of the newest stretch lie on the line (one packet that came promptly among many held
//   back on the way tells no floor yet). The stream's first point alone on the lowest, below
//   every point after it by more than the line's own error while those lie on a line of their
//   own (three or more on it, few just above it), tells no floor nor rate: the encoder sent its
//   first output sooner than it does once its delay has settled.
// - Carried: the line runs through a point before a stall (the stretch reached back over it)
//   at a rate that neither the stream's own points nor the other stream's told: where the floor
//   lies now is off by up to the most a clock runs off over that span, and another stream's
//   floor anchored after the stall lies apart from it by that.
//
// Thread: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace DURedEzo_RazirOvEVud {

class StreamFloor
{
public:
    struct Bounds {
        int64_t mv_window_ns;    // media time whose points tell the line
        int64_t mv_anchor_ns;    // the newest stretch whose lowest point the line runs through
        int64_t mv_rate_span_ns; // points spanning less tell no rate (the given one stands)
        double mv_rate_limit;    // the most a camera clock runs off its nominal rate, either way
        int64_t mv_slice_ns;     // one point per slice of media time
        int64_t mv_jump_ns;      // a media distance off the spacing by more is a possible new clock
        bool mv_exact_spacing;   // its packets follow one another exactly (audio): in a burst, where
                                 // the arrival tells nothing, a distance off the spacing is a new clock
        int64_t mv_below_ns;     // how far below the line a packet may lie (the line's own error)
        int64_t mv_settle_ns;    // packets at the pace of their media this long settle the floor
    };
    StreamFloor(uint32_t v_clock_rate, const Bounds& cr_bounds);

    /// A packet of sequence number v_seq and RTP time v_rtp came at v_arrival_ns (monotonic).
    /// Returns by how much its clock was glued (ns of media time; 0: none).
    int64_t NotePacket(int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp);

    /// The media time of a packet noted (by its sequence number, for one that came before a
    /// new clock's); nothing before the first packet.
    std::optional<int64_t> MediaOf(uint16_t v_seq, uint32_t v_rtp) const;
    /// The media time of an RTP time of the stream's current clock.
    std::optional<int64_t> MediaOf(uint32_t v_rtp) const;
    /// The media time of an RTP time captured within v_within_ns of v_at_ns (a sender report's,
    /// which tells the moment it was sent, so that it comes a delay of its way after it), by the
    /// clock that places it closest; nothing when none does (a report of a clock whose packets
    /// have not come yet).
    std::optional<int64_t> MediaNear(uint32_t v_rtp, int64_t v_at_ns, int64_t v_within_ns) const;
    /// Whether a new clock began that jumped by v_by_ns, either way, within v_within_ns (of the
    /// new clocks kept).
    bool NewClockBy(int64_t v_by_ns, int64_t v_within_ns) const;
    /// The media time of an RTP time by the newest clock that had begun by it: a clock that
    /// began anew holds no moment before its first packet's (less v_ahead_ns, by which a sender
    /// report may come before it), so an RTP time that it puts there is of a clock before (a
    /// report that came in a backlog after the first packets of a new clock, its arrival
    /// reordered among theirs). The first clock when none had begun.
    std::optional<int64_t> MediaBegun(uint32_t v_rtp, int64_t v_ahead_ns) const;
    /// The media time of an RTP time of the clock whose packets were coming at v_at_ns.
    std::optional<int64_t> MediaAsOf(uint32_t v_rtp, int64_t v_at_ns) const;

    /// When media time v_media_ns was captured (monotonic, plus the way's least delay).
    std::optional<int64_t> CaptureOf(int64_t v_media_ns) const;
    /// The media time captured at v_capture_ns (the inverse of CaptureOf).
    std::optional<int64_t> MediaAt(int64_t v_capture_ns) const;
    /// The line's rate: capture time per media time, less 1.
    double Rate() const;
    /// Whether the rate was told by points spanning at least v_span_ns (else it is a guess).
    bool RateSpans(int64_t v_span_ns) const;
    /// The rate taken until the stream's own points tell one (another stream's of the camera:
    /// one crystal runs both, as a rule); 0 before it is set.
    void SetPriorRate(double v_rate);
    /// The slope its points tell (as the rate is fitted) once their lowest ones lie v_span_ns
    /// apart, though that may be too short to run by: enough to tell which of two guesses at
    /// the rate lies nearer. Nothing before. p_counted: the slope counted as much as its points
    /// span, as the line counts a rate told over a short span (the rest of it the nominal rate).
    std::optional<double> RoughRate(int64_t v_span_ns, double* p_counted = nullptr) const;

    /// See above; v_now_ns: monotonic.
    bool Settled(int64_t v_now_ns) const;
    /// The floor is carried over a stall at a rate that nothing told: its line runs through a
    /// point further back than the newest stretch (the stretch reached back over a stall to
    /// the packets before it) at a rate that neither its own points nor the other stream's told,
    /// so that where it lies now is off by up to the most a clock runs off over that span.
    bool Carried() const;
    /// No backlog: the stream's packets come at their media's pace (the first part of Settled).
    bool AtPace(int64_t v_now_ns) const;
    /// Its packets are held: none came for longer than the settling time and its media's steps.
    bool Held(int64_t v_now_ns) const;
    bool Started() const { return mv_have; }

private:
    struct Point {
        int64_t mv_media_ns;
        int64_t mv_over_ns; // arrival less media time
        bool mv_paced;      // it came when the stream came at the pace of its media (no backlog)
    };
    struct Line {
        int64_t mv_media_ns = 0; // where it is anchored
        int64_t mv_over_ns = 0;  // arrival less media time there
        double mv_slope = 0.0;   // of (arrival - media) per media
        size_t mv_near = 0;      // slices of the newest stretch that lie on it (within mv_below_ns)
        int64_t mv_low_media_ns = 0; // the point it runs through
    };
    struct Glue {
        uint16_t mv_from_seq = 0;   // the first packet of the clock to come
        int64_t mv_ns = 0;          // added to its RTP times counted on
        uint16_t mv_before_seq = 0; // the newest packet of the clock before; those between
        int64_t mv_before_ns = 0;   // (its media time) go with the clock they lie closer to
        int64_t mv_from_arrival_ns = 0; // when its first packet came
    };
    struct Came {
        int64_t mv_arrival_ns;
        int64_t mv_newest_media_ns; // the newest media time come by then
        int64_t mv_step_ns;         // by how much this packet moved it on
    };

    int64_t countedNs(uint32_t v_rtp) const;
    int64_t glueOf(uint16_t v_seq, int64_t v_counted_ns) const;
    std::optional<int64_t> gluedFor(int64_t v_arrival_ns, uint16_t v_seq, int64_t v_counted_ns, bool v_paced);
    std::optional<int64_t> gluedBeforeSpacing(int64_t v_arrival_ns, int64_t v_apart, int64_t v_step_ns) const;
    int64_t verify(int64_t v_arrival_ns, uint16_t v_seq, int64_t v_media_ns, bool v_paced);
    void glue(uint16_t v_seq, int64_t v_by_ns, int64_t v_arrival_ns);
    int64_t glueUntold();
    int64_t perSequenceNs() const;
    int64_t largestStep() const;

    void addPoint(int64_t v_media_ns, int64_t v_arrival_ns, bool v_paced);
    void pointsChanged(); // the line and the rough rate are read anew
    const Line& line() const;
    std::optional<double> fittedSlope() const;
    std::optional<double> envelopeSlope(int64_t v_span_ns, int64_t& r_ends_ns) const;

    const uint32_t mv_clock_rate;
    const Bounds mv_bounds;
    bool mv_have = false;
    int64_t mv_last_ticks = 0; // the newest packet by sequence: its RTP time counted on
    uint16_t mv_last_seq = 0;
    int64_t mv_spacing_ns = 0; // media time between packets one sequence number apart
    int mv_steady = 0;         // spacings in a row alike, the one that told it first
    std::deque<std::pair<uint16_t, int64_t>> mv_newest; // the newest packets by sequence: their RTP times counted on (ns)
    int64_t mv_quiet_until_ns = 0; // after a silence, not at its media's pace before this
    // A jump forward glued, until the packets after it show whether the camera hung instead.
    struct Verify {
        uint16_t mv_from_seq;
        int64_t mv_off_ns;
        int64_t mv_until_ns;  // arrival
        int64_t mv_least_ns;  // the least that a packet since that came at its media's pace lay above the floor
        size_t mv_paced;      // such packets
    };
    std::optional<Verify> mv_verify;
    // Audio whose spacing has not stood yet: the first step off the spacing before it by more
    // than a jump but less than a packet holds (a packet of another length, or a new clock).
    struct Untold {
        uint16_t mv_seq;        // the packet after the step
        int64_t mv_off_ns;      // off the spacing
        int64_t mv_media_ns;    // its media time, not glued
        int64_t mv_spacing_ns;  // the spacing before the step
        int64_t mv_arrival_ns;
    };
    std::optional<Untold> mv_untold;
    bool mv_spacing_stood = false; // STEADY_PACKETS in a row once kept the spacing
    std::deque<Glue> mv_glues; // the newest last; the first glues nothing
    std::deque<Point> mv_points; // by media time
    std::deque<Came> mv_came;    // the last arrivals, for the pace
    int64_t mv_newest_media_ns = 0;
    int64_t mv_first_arrival_ns = 0;
    mutable bool mv_line_stale = true;
    mutable Line mv_line;
    mutable bool mv_slope_fitted = false;
    double mv_prior_slope = 0.0;
    bool mv_prior_told = false; // the prior rate was told by the other stream's points
    mutable int64_t mv_slope_media_ns = 0; // the newest media time when it was fitted
    mutable int64_t mv_slope_span_ns = 0;  // the span of the points it was fitted over
    mutable int64_t mv_untold_to_ns = INT64_MIN; // points to this media time tell no floor (an encoder's first output)
    // RoughRate's last answer and what it was read by.
    struct Rough {
        int64_t mv_span_ns;
        double mv_along; // the line's slope the thirds' lowest points were found along
        int64_t mv_untold_to_ns;
        std::optional<double> mv_rate;
        int64_t mv_ends_ns;
    };
    mutable std::optional<Rough> mv_rough;
};

} // namespace DURedEzo_RazirOvEVud
