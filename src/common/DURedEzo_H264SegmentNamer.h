// DURedEzo_H264SegmentNamer.h
// The playlist cycle's naming decision for one pipeline run (no files, no GStreamer, no
// clocks read here: the cycle passes what it read, once a pass):
// - Before the first name, the segments wait while the time of the recording's first key
//   frame still moves earlier, up to a bound (H264FirstSegments).
// - The names count from that key frame's account (or the run's start, when the pipeline
//   tells none); a closer account, earlier, moves the names that follow (H264SegmentNames).
// - Each segment is named by its first picture's presentation time, or where the one before
//   it ended. A segment ends where its playlist duration says once the next one is named,
//   whatever the cycle did with it (moved it, or deleted it as too long): the next one follows
//   it, not the one before it. The same segment named again (a pass failed after naming it)
//   is named as it was, not after itself.
// - The segments held by the wait are moved one a pass, the first one alone, while the
//   playlist's window can spare those left (H264FirstSegments).
//
// A pass: BeginPass, then Name for each segment line whose file is there (in playlist order),
// Moved after each segment moved, EndPass.
//
// Thread: one user at a time (the playlist cycle, then the stop's last pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DURedEzo_H264FirstSegments.h"
#include "DURedEzo_H264SegmentNames.h"

namespace DURedEzo_RazirOvEVud {

class H264SegmentNamer
{
public:
    using Clocks = H264SegmentNames::Clocks;

    // What the pipeline has told of the recording's first key frame, read at a pass's clock
    // reading (H264FirstKeyFrame::Account).
    struct FirstKey {
        bool mv_known = false;     // it has reached the multiplexer
        int64_t mv_wall_us = 0;    // when it came, on the wall clock as the pass reads it
        int64_t mv_monotonic_us = 0; // the same on the monotonic clock
    };

    // One segment line of the playlist whose file is there.
    struct Segment {
        std::string mv_file;       // as the playlist lists it: tells one segment from the next
        bool mv_pts_known = false; // its first picture's presentation time could be read:
        uint64_t mv_pts = 0;
        uint64_t mv_duration_us = 0; // its playlist entry
    };

    // A segment's name and what led to it, for the cycle's lines.
    struct Naming {
        bool mv_started_at_key = false; // the names start from the first key frame, at mv_key_wall_us
        int64_t mv_earlier_us = 0;      // a closer account, at mv_key_wall_us, moved them this earlier
        int64_t mv_key_wall_us = 0;
        H264SegmentNames::Named mv_named;
    };

    /// v_step_limit_us: the least difference of the wall and the monotonic clock taken for a
    /// step; v_window: the segments the playlist lists and keeps; v_run_start_wall_us: the
    /// pipeline's start, which names the first segment when no key frame is told.
    explicit H264SegmentNamer(int64_t v_step_limit_us = 0, size_t v_window = 0, int64_t v_run_start_wall_us = 0)
        : mv_names(v_step_limit_us), mv_first(v_window), mv_run_start_wall_us(v_run_start_wall_us)
    {
    }

    /// A pass begins, read at cr_now, with v_listed segment lines in the playlist. False: the
    /// segments wait (the first key frame's time still moves); the pass names none and ends
    /// here. v_last: the stop's last pass, which neither waits nor moves one a pass.
    bool BeginPass(const FirstKey& cr_key, const Clocks& cr_now, size_t v_listed, bool v_last);
    /// Names the next segment (or the one named last again); the one named before it ends.
    Naming Name(const Segment& cr_segment);
    /// The segment named last was moved, with v_left segment lines listed after it. True: the
    /// pass stops here (it moves one segment and leaves the rest).
    bool Moved(size_t v_left);
    void EndPass();

private:
    void startAtKey(Naming& r_naming);
    void refine(Naming& r_naming);

    H264SegmentNames mv_names;
    H264FirstSegments mv_first;
    int64_t mv_run_start_wall_us;
    int64_t mv_key_read_us = 0;        // the first key frame's time the names last read (monotonic)
    bool mv_have_last = false;         // a segment was named:
    std::string mv_last_file;          //   its file, as listed
    uint64_t mv_last_duration_us = 0;  //   and its duration
    FirstKey mv_key;                   // this pass's reading
    Clocks mv_now;
    bool mv_one_a_pass = false;        // this pass moves one segment only; none moved yet
    bool mv_stopped_after_one = false; // this pass moved one and left the rest
};

} // namespace DURedEzo_RazirOvEVud
