// DURedEzo_H264FrameTimes.cpp
#include "DURedEzo_H264FrameTimes.h"

#include <cstdlib>

namespace DURedEzo_RazirOvEVud {

namespace {

// The refinement of the first key frame's time: frames that follow without a break.
constexpr double REFINE_STEP_S = 0.2;
constexpr double REFINE_WINDOW_S = 2.0;

} // namespace

H264FrameTimes::H264FrameTimes(uint32_t v_clock_rate, uint64_t v_key_limit_s)
    : mv_clock_rate(v_clock_rate), mv_key_limit(static_cast<int64_t>(v_key_limit_s * v_clock_rate))
{
}

int64_t H264FrameTimes::distance(uint32_t v_from, uint32_t v_to) const
{
    return static_cast<int32_t>(v_to - v_from);
}

H264FrameTimes::Outcome H264FrameTimes::NotePacket(uint32_t v_rtp_time, bool v_key, int64_t v_wall_us)
{
    Outcome v_outcome;
    v_outcome.mv_key_time = refineKeyTime(v_rtp_time, v_key, v_wall_us);
    if (v_outcome.mv_key_time) {
        v_outcome.mv_key_rtp = mv_keys[mv_key_at].mv_rtp_time;
        v_outcome.mv_key_wall_us = mv_keys[mv_key_at].mv_wall_us;
    }
    if (mv_have_frame && v_rtp_time == mv_frame_time) {
        mv_frame_key = mv_frame_key || v_key;
        return v_outcome;
    }
    v_outcome.mv_key_late = mv_have_frame && frameEnded();
    if (!mv_have_frame) {
        mv_first_time = v_rtp_time;
    }
    mv_have_frame = true;
    mv_frame_time = v_rtp_time;
    mv_frame_key = v_key;
    return v_outcome;
}

// The frame whose packets came last is whole: true when it is the first to show that key
// frames come too far apart.
bool H264FrameTimes::frameEnded()
{
    if (mv_frame_key) {
        mv_have_key = true;
        mv_key_time = mv_frame_time;
        return false;
    }
    const uint32_t v_since = mv_have_key ? mv_key_time : mv_first_time;
    if (distance(v_since, mv_frame_time) < mv_key_limit || mv_key_late_said) {
        return false;
    }
    mv_key_late_said = true;
    return true;
}

// True when the last key frame's time is new or earlier.
bool H264FrameTimes::refineKeyTime(uint32_t v_rtp_time, bool v_key, int64_t v_wall_us)
{
    Key& r_last = mv_keys[mv_key_at];
    if (v_key && (mv_key_count == 0 || v_rtp_time != r_last.mv_rtp_time)) {
        mv_key_at = mv_key_count == 0 ? 0 : (mv_key_at + 1) % KEYS_KEPT;
        mv_key_count = mv_key_count < KEYS_KEPT ? mv_key_count + 1 : KEYS_KEPT;
        mv_keys[mv_key_at] = Key{v_rtp_time, v_wall_us};
        mv_last_time = v_rtp_time;
        mv_refining = true;
        mv_have_candidate = false;
        return true;
    }
    if (!mv_refining || v_rtp_time == mv_last_time) {
        return false; // the time is settled, or a further packet of the same frame
    }
    const int64_t v_step = distance(mv_last_time, v_rtp_time);
    if (std::llabs(v_step) > REFINE_STEP_S * mv_clock_rate ||
        distance(r_last.mv_rtp_time, v_rtp_time) > REFINE_WINDOW_S * mv_clock_rate) {
        mv_refining = false; // a camera that hung or whose clock began anew, or the window's end
        return false;
    }
    // The next frame lies after the last one: that one was not sent ahead of its time (a
    // reference picture sent before the B-frames shown ahead of it was, and tells nothing).
    bool v_earlier = false;
    if (mv_have_candidate && v_step > 0) {
        const double v_since_key_s = distance(r_last.mv_rtp_time, mv_last_time) / mv_clock_rate;
        const int64_t v_told_us = mv_candidate_wall_us - static_cast<int64_t>(v_since_key_s * 1e6);
        if (v_told_us < r_last.mv_wall_us) {
            r_last.mv_wall_us = v_told_us;
            v_earlier = true;
        }
    }
    mv_have_candidate = true;
    mv_candidate_wall_us = v_wall_us;
    mv_last_time = v_rtp_time;
    return v_earlier;
}

bool H264FrameTimes::KeyWallUs(uint32_t v_rtp_time, int64_t& r_wall_us) const
{
    for (size_t v_i = 0; v_i < mv_key_count; ++v_i) {
        if (mv_keys[v_i].mv_rtp_time == v_rtp_time) {
            r_wall_us = mv_keys[v_i].mv_wall_us;
            return true;
        }
    }
    return false;
}

} // namespace DURedEzo_RazirOvEVud
