// DURedEzo_H264SegmentNames.h
// The names of the segments of one pipeline run (no GStreamer and no files here): a segment
// is named by the wall-clock time at which its first picture was captured.
// - The pipeline keeps the camera's own frame times: each picture's presentation time is the
//   recording's first picture's plus its distance by the camera's clock, however late or
//   bunched its packets came (a stall and its burst, a loaded machine, the source's latency,
//   audio that lags). So a segment's first picture was captured at the recording's first
//   picture's capture plus the distance of their presentation times. When a file was written
//   never moves a name.
// - The capture times are counted on the monotonic clock and shown on the wall clock as it
//   stands when the segment is named: a step of the box's wall clock (NTP, by hand) is
//   followed from the next segment on, and told once (Named::mv_step_us). A difference of the
//   two clocks below the step limit is taken for the jitter of reading them and not followed.
// - The first picture's capture is known by when it came; later, closer accounts of it (a
//   machine that read the first packets late, all at once) move the names that follow
//   earlier, never later.
// - A segment whose first picture's time is not known is named where the one before it
//   ended (its name and its playlist duration), as is the first segment whose time is known
//   when none was before it.
// Presentation times are those of the transport stream (90 kHz, 33 bits); they wrap after
// 26.5 hours and are counted on across the wrap.
//
// Thread: one user at a time (the playlist cycle, then the stop's last pass).
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

class H264SegmentNames
{
public:
    // One reading of the wall clock and the monotonic clock, in microseconds.
    struct Clocks {
        int64_t mv_wall_us = 0;
        int64_t mv_monotonic_us = 0;
        /// Reads both clocks close together (the wall clock as gettimeofday tells it).
        static Clocks Now();
    };

    /// v_step_limit_us: the least difference of the two clocks taken for a step.
    explicit H264SegmentNames(int64_t v_step_limit_us = 0) : mv_step_limit_us(v_step_limit_us) {}

    /// The recording's first picture, which begins its first segment, was captured at
    /// v_wall_us (on the wall clock as cr_now reads it). Call it once, before the first
    /// segment is named; a later call is ignored.
    void Start(int64_t v_wall_us, const Clocks& cr_now);
    bool Started() const { return mv_started; }

    /// A closer account of the recording's first picture: it was captured at v_wall_us (on
    /// the wall clock as cr_now reads it) or earlier. The names from now on count from it
    /// when it is earlier; returns by how much (0: not taken). The account is read on the wall
    /// clock as cr_now reads it, also after a step that no name has followed yet.
    int64_t Refine(int64_t v_wall_us, const Clocks& cr_now);

    struct Named {
        int64_t mv_wall_us = 0;          // the name: when its first picture was captured
        bool mv_by_picture = false;      // from its first picture's time (else where the last ended)
        int64_t mv_step_us = 0;          // the wall clock stepped by this since the last name; followed
        int64_t mv_expected_wall_us = 0; // where the segment before it ended (its name and duration)
    };
    /// Names the next segment by the presentation time of its first picture (v_pts, when
    /// v_pts_known), as read at cr_now. Start comes first.
    Named Next(bool v_pts_known, uint64_t v_pts, const Clocks& cr_now);
    /// The segment named last lasts v_duration_us (its playlist entry).
    void Ended(uint64_t v_duration_us);

private:
    int64_t extend(uint64_t v_pts);

    int64_t mv_step_limit_us;
    bool mv_started = false;
    int64_t mv_offset_us = 0;       // wall clock less monotonic clock, as names show it
    int64_t mv_first_us = 0;        // the recording's first picture's capture (monotonic)
    bool mv_have_origin = false;    // the presentation time of that capture is known:
    int64_t mv_origin_pts = 0;      // (counted on across wraps)
    bool mv_have_pts = false;       // the last presentation time read (to count across wraps)
    int64_t mv_last_pts = 0;
    int64_t mv_named_us = 0;        // the last segment named (monotonic)
    int64_t mv_next_us = 0;         // where it ended (monotonic)
};

} // namespace DURedEzo_RazirOvEVud
