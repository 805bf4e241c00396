// DURedEzo_H264ReportRelation.h
// What the camera's sender reports tell beside the arrival of its packets (no GStreamer
// here; nanoseconds): how much later than the video's the audio's packets come on their way
// for the same moment of capture, which the arrival alone cannot tell (audio that lags on its
// way, an encoder that takes longer for one stream).
//
// Each report names the camera's wall clock at one media time of its stream. Against when
// that media time was captured by the stream's floor (DURedEzo_H264StreamFloor.h), it tells
// the camera's wall clock less the box's monotonic clock, less the stream's delay on its way:
// the report's level. The camera's wall clock is the same for both streams, so the two levels
// at one moment lie apart by the difference of the streams' delays.
// - A stream's level is told once two of its reports agree. A report off the level is held:
//   the next one off by about as much makes a change. Before the level was told, the reports
//   before the change were off (a sender may time its first report before its own latency is
//   settled), unless the other stream's told level took the same step between the same two
//   reports (told, or held until its next report; the change read along either wall clock,
//   for a single report tells no drift, and over the seconds since it the two readings lie
//   tens of ms apart), or the change is larger than a first
//   report is ever off, when that reading tells the smaller difference (a first report off,
//   then a step, reads the same as both report clocks stepping before the other stream's first
//   report) or the other stream's reports span it (had both stepped, the other's level would
//   show it; not where the stream's media clock began anew by about as much, by which a report
//   was read off by the jump); after, the change is a step of that
//   stream's report clock (the camera's clock set while it streams), taken off the reports
//   after it, and sized against the level's reports after the stream's first once two tell
//   it (a first report off by less than the agree limit joins the level and pulls its few
//   reports, and the step would carry that error into every report after it). So a step of either report clock or of both moves nothing; the arrival shows
//   every step of a media clock, and a level taken against it does not step then.
// - The levels drift with the camera's wall clock against the box's (which runs with its media
//   clock, or is set by NTP and does not drift): each is followed by a line through its newest
//   reports (the median of the slopes between reports an even count apart and between the
//   midpoints of neighbours, which reports off by turns either way do not tilt), no steeper
//   than the video floor's rate and a margin, and the audio's reports are read against the
//   video's line at their own moment.
// - A stream's first report off by less than the agree limit joins its level and pulls its few
//   reports: while the level is it and one more that lie further apart than a jitter places
//   either, the difference is unsure (the next report tells which was off; while the next two
//   lie apart as well, until a fourth), and once the two after it agree and it lies off both,
//   the level is read without it.
// - The difference is the centre of what the newest audio reports tell: the median of the
//   means of every two of those that lie within the agree limit of their median. Jitter at
//   random, one way only, or off by turns either way (as some senders time their reports)
//   tells its middle, where a median would swing with each report between the two groups of
//   jitter by turns; reports further off count for nothing while they are fewer than the
//   rest. Its error tells how closely that centre is known (and the video level's), by how
//   much it moves when one report is left out: small over reports off by turns, whose
//   midpoint is exact, however widely they scatter. A level at a moment
//   is the centre of what its reports tell there, the same way.
// The reports are read against the floors as they stand when asked, so a floor that settles
// later (a burst at the start) moves their levels with it.
//
// Thread: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "DURedEzo_H264StreamFloor.h"

namespace DURedEzo_RazirOvEVud {

class ReportRelation
{
public:
    struct Bounds {
        int64_t mv_agree_ns;    // two reports of a stream agree within this
        double mv_drift_margin; // how much more than its media clock the camera's wall clock may run off the box's
        size_t mv_kept;         // reports of each stream kept
        size_t mv_told_by;      // the newest audio reports whose centre tells the difference
        int64_t mv_most_ns;     // a difference further off tells no delay of the way
        int64_t mv_first_off_most_ns; // a sender's first reports are never further off than this
        int64_t mv_first_apart_ns;    // a stream's first report and the next one further apart: one is off
    };
    explicit ReportRelation(const Bounds& cr_bounds) : mv_bounds(cr_bounds) {}

    enum Stream { VIDEO = 0, AUDIO = 1 };
    /// A report of a stream: the camera's wall clock v_ntp_ns at the stream's media time
    /// v_media_ns (on its floor).
    void Note(Stream v_stream, uint64_t v_ntp_ns, int64_t v_media_ns);

    struct Told {
        int64_t mv_audio_later_ns = 0; // the audio comes this much later than the video of its moment
        int64_t mv_error_ns = 0;       // how closely the reports tell it (a standard error of their centre)
        size_t mv_reports = 0;         // by how many reports of each stream (the fewer)
        bool mv_told = false;          // both levels told (else the newest report of each stands in)
        bool mv_full = false;          // told by as many reports of each level as tell it at most (mv_told_by)
        bool mv_unsure = false;        // a level is its stream's first report and one more, further apart than
                                       // mv_first_apart_ns (or two more, apart as well): either may be off, and
                                       // the next report tells which
    };
    /// Nothing before a report of each stream, or when the difference is further off than
    /// a delay of the way may be.
    std::optional<Told> Relation(const StreamFloor& cr_video, const StreamFloor& cr_audio) const;

private:
    struct Report {
        uint64_t mv_ntp_ns;
        int64_t mv_media_ns;
        bool mv_first; // the stream's first report noted (a step of the report clock is sized without it)
        // As the level last read it, so that what it told outlives the reports before it:
        mutable int64_t mv_steps_ns = 0; // the report clock's steps taken off it
        mutable bool mv_told = false;    // it belongs to a level that was told
        mutable bool mv_off = false;     // it was off a told level (the next report showed it)
    };
    // A report read against its floor: when it was captured, and its level.
    struct Read {
        int64_t mv_at_ns;
        int64_t mv_level_ns;
        bool mv_first = false; // of the stream's first report
    };
    // How the levels may drift: the camera's wall clock runs with its video clock (by the
    // video floor's rate) or by NTP (not at all), within a margin.
    struct Drift {
        double mv_limit;   // the steepest a level runs, either way
        double mv_crystal; // its slope when the wall clock runs with the video clock
    };
    // A step of a stream's report clock taken off: when (at the report that told it) and by how
    // much; it was taken after the report of the level before it (mv_after_ns).
    struct Step {
        int64_t mv_at_ns;
        int64_t mv_by_ns;
        int64_t mv_after_ns;
    };
    struct Level {
        std::vector<Read> mv_reads; // the reports of the level, the newest last, steps taken off
        std::vector<Step> mv_steps; // those taken off them
        std::optional<Step> mv_held; // the newest report, off the told level, until the next one tells
        size_t mv_resets = 0;        // changes taken as a first report that was off
        size_t mv_large_resets = 0;  // of them, larger than a first report is ever off
        bool mv_told_before = false; // its first report belonged to a level told before
        bool Told() const { return mv_reads.size() >= 2 || (mv_told_before && !mv_reads.empty()); }
        // (v_within_ns: how far off the rest a report counts for nothing.)
        int64_t At(int64_t v_at_ns, const Drift& cr_drift, int64_t v_within_ns, bool& r_fitted) const;
    };
    // cr_other: the other stream's report clock steps, told or held; v_other_from_ns: when its
    // oldest report kept was captured.
    // v_large_steps: a change larger than a first report is ever off, before the level is told,
    // is a step of the report clock (else a first report off, as a smaller one, unless the
    // other stream's reports span it).
    Level levelOf(const std::deque<Report>& cr_reports, const StreamFloor& cr_floor, const Drift& cr_drift,
                  const std::vector<Step>& cr_other, int64_t v_other_from_ns, bool v_large_steps) const;
    // The relation as the levels tell it, each read with the other's steps (r_video_steps: the
    // video's told so far, and those it tells now); r_large: a level took a change larger than
    // a first report is ever off for one.
    std::optional<Told> relationOf(const StreamFloor& cr_video, const StreamFloor& cr_audio, bool v_large_steps,
                                   std::vector<Step>& r_video_steps, bool& r_large) const;
    static int64_t firstCapture(const std::deque<Report>& cr_reports, const StreamFloor& cr_floor);
    static std::vector<Step> stepsOf(const std::vector<Step>& cr_told, const Level& cr_level);

    const Bounds mv_bounds;
    std::deque<Report> mv_reports[2];
    bool mv_noted[2] = {false, false}; // a report of the stream was noted
    // The video's report clock steps told so far (its reports before them may be gone): the
    // audio's are taken as these where they are the same.
    mutable std::vector<Step> mv_video_steps;
};

} // namespace DURedEzo_RazirOvEVud
