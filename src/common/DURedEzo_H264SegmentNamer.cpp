// DURedEzo_H264SegmentNamer.cpp
#include "DURedEzo_H264SegmentNamer.h"

namespace DURedEzo_RazirOvEVud {

// Before the first name, the wait holds the pass while the first key frame's time still
// moves (followed on the monotonic clock: a step of the wall clock is no move). A first name
// given, or a pipeline that tells no key frame, holds nothing. The pass that gives the first
// name finds the segments of that wait listed together: it moves the first one alone, which
// the file sender takes live, and the next passes move the others one a pass.
bool H264SegmentNamer::BeginPass(const FirstKey& cr_key, const Clocks& cr_now, size_t v_listed, bool v_last)
{
    mv_key = cr_key;
    mv_now = cr_now;
    mv_stopped_after_one = false;
    mv_one_a_pass = false;
    if (!v_last && !mv_names.Started() && cr_key.mv_known &&
        !mv_first.Settled(cr_key.mv_monotonic_us, cr_now.mv_monotonic_us / 1000, v_listed)) {
        return false;
    }
    mv_one_a_pass = !v_last && mv_first.OneAPass(mv_names.Started());
    return true;
}

H264SegmentNamer::Naming H264SegmentNamer::Name(const Segment& cr_segment)
{
    // Moved or deleted, the segment named last took its span of the recording: the next one
    // whose first picture's time is not known follows it.
    if (mv_have_last && cr_segment.mv_file != mv_last_file) {
        mv_names.Ended(mv_last_duration_us);
    }
    mv_have_last = true;
    mv_last_file = cr_segment.mv_file;
    mv_last_duration_us = cr_segment.mv_duration_us;
    Naming v_naming;
    startAtKey(v_naming);
    refine(v_naming);
    v_naming.mv_named = mv_names.Next(cr_segment.mv_pts_known, cr_segment.mv_pts, mv_now);
    return v_naming;
}

bool H264SegmentNamer::Moved(size_t v_left)
{
    if (!mv_one_a_pass) {
        return false;
    }
    mv_one_a_pass = false;
    mv_stopped_after_one = mv_first.MayLeave(v_left);
    return mv_stopped_after_one;
}

void H264SegmentNamer::EndPass()
{
    mv_first.PassEnded(mv_stopped_after_one);
    mv_one_a_pass = false;
}

// The names count from the capture of the recording's first picture: the camera's first key
// frame that reached the multiplexer, which may come much later than the pipeline's start
// (the rest of a group of pictures, a camera that still hangs after a restart), named by when
// it came. Without it (a pipeline that did not tell it) the pipeline's start stands in.
void H264SegmentNamer::startAtKey(Naming& r_naming)
{
    if (mv_names.Started()) {
        return;
    }
    int64_t v_first_wall_us = mv_run_start_wall_us;
    if (mv_key.mv_known && mv_key.mv_wall_us >= 0) {
        mv_key_read_us = mv_key.mv_monotonic_us;
        v_first_wall_us = mv_key.mv_wall_us;
        r_naming.mv_started_at_key = true;
        r_naming.mv_key_wall_us = mv_key.mv_wall_us;
    }
    mv_names.Start(v_first_wall_us, mv_now);
}

// The pipeline tells when the recording's first key frame came more closely as the key frames
// that follow it come: the names from the next one on count from the earliest.
void H264SegmentNamer::refine(Naming& r_naming)
{
    if (!mv_key.mv_known || mv_key.mv_monotonic_us == mv_key_read_us) {
        return;
    }
    mv_key_read_us = mv_key.mv_monotonic_us;
    if (mv_key.mv_wall_us < 0) {
        return;
    }
    r_naming.mv_earlier_us = mv_names.Refine(mv_key.mv_wall_us, mv_now);
    if (r_naming.mv_earlier_us > 0) {
        r_naming.mv_key_wall_us = mv_key.mv_wall_us;
    }
}

} // namespace DURedEzo_RazirOvEVud
