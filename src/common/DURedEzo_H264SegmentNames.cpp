// DURedEzo_H264SegmentNames.cpp
#include "DURedEzo_H264SegmentNames.h"

#include <cstdlib>
#include <sys/time.h>
#include <time.h>

#include "DURedEzo_H264SegmentPictures.h"

namespace DURedEzo_RazirOvEVud {

namespace {

int64_t monotonicUs()
{
    struct timespec v_now {};
    ::clock_gettime(CLOCK_MONOTONIC, &v_now);
    return static_cast<int64_t>(v_now.tv_sec) * 1000000 + v_now.tv_nsec / 1000;
}

// Presentation-time ticks in microseconds, and back (rounded to the nearest).
int64_t ticksToUs(int64_t v_ticks)
{
    const int64_t v_rate = static_cast<int64_t>(TS_PTS_TICKS_PER_SECOND);
    return (v_ticks / v_rate) * 1000000 + ((v_ticks % v_rate) * 1000000) / v_rate;
}

int64_t usToTicks(int64_t v_us)
{
    const int64_t v_rate = static_cast<int64_t>(TS_PTS_TICKS_PER_SECOND);
    return (v_us / 1000000) * v_rate + ((v_us % 1000000) * v_rate + (v_us >= 0 ? 500000 : -500000)) / 1000000;
}

// Tries to read both clocks within this of each other (a thread put aside between the reads
// would read them apart).
constexpr int64_t READ_SPREAD_US = 200;
constexpr int READ_TRIES = 5;

} // namespace

H264SegmentNames::Clocks H264SegmentNames::Clocks::Now()
{
    Clocks v_best;
    int64_t v_best_spread = -1;
    for (int v_try = 0; v_try < READ_TRIES; ++v_try) {
        const int64_t v_before = monotonicUs();
        struct timeval v_wall {};
        ::gettimeofday(&v_wall, nullptr);
        const int64_t v_after = monotonicUs();
        const int64_t v_spread = v_after - v_before;
        if (v_best_spread < 0 || v_spread < v_best_spread) {
            v_best.mv_wall_us = static_cast<int64_t>(v_wall.tv_sec) * 1000000 + v_wall.tv_usec;
            v_best.mv_monotonic_us = v_before + v_spread / 2;
            v_best_spread = v_spread;
        }
        if (v_spread <= READ_SPREAD_US) {
            break;
        }
    }
    return v_best;
}

void H264SegmentNames::Start(int64_t v_wall_us, const Clocks& cr_now)
{
    if (mv_started) {
        return;
    }
    mv_started = true;
    mv_offset_us = cr_now.mv_wall_us - cr_now.mv_monotonic_us;
    mv_first_us = v_wall_us - mv_offset_us;
    mv_named_us = mv_first_us;
    mv_next_us = mv_first_us;
}

int64_t H264SegmentNames::Refine(int64_t v_wall_us, const Clocks& cr_now)
{
    if (!mv_started) {
        return 0;
    }
    // Read on the wall clock as it stands now: a step since the last name is taken out.
    const int64_t v_now_offset = cr_now.mv_wall_us - cr_now.mv_monotonic_us;
    const int64_t v_offset = std::llabs(v_now_offset - mv_offset_us) > mv_step_limit_us ? v_now_offset : mv_offset_us;
    const int64_t v_earlier = mv_first_us - (v_wall_us - v_offset);
    if (v_earlier <= 0) {
        return 0;
    }
    mv_first_us -= v_earlier;
    mv_named_us -= v_earlier;
    mv_next_us -= v_earlier;
    return v_earlier;
}

int64_t H264SegmentNames::extend(uint64_t v_pts)
{
    const uint64_t v_last = static_cast<uint64_t>(mv_last_pts) & (TS_PTS_WRAP - 1);
    mv_last_pts = mv_have_pts ? mv_last_pts + TsPtsDistance(v_last, v_pts)
                              : static_cast<int64_t>(v_pts & (TS_PTS_WRAP - 1));
    mv_have_pts = true;
    return mv_last_pts;
}

H264SegmentNames::Named H264SegmentNames::Next(bool v_pts_known, uint64_t v_pts, const Clocks& cr_now)
{
    Named v_named;
    const int64_t v_offset = cr_now.mv_wall_us - cr_now.mv_monotonic_us;
    if (std::llabs(v_offset - mv_offset_us) > mv_step_limit_us) {
        v_named.mv_step_us = v_offset - mv_offset_us;
        mv_offset_us = v_offset;
    }
    int64_t v_at = mv_next_us;
    if (v_pts_known) {
        const int64_t v_pts_ext = extend(v_pts);
        if (!mv_have_origin) {
            // The first time known: this segment begins where the one before ended (or the
            // recording, for the first one); the rest count from it.
            mv_origin_pts = v_pts_ext - usToTicks(mv_next_us - mv_first_us);
            mv_have_origin = true;
        }
        v_at = mv_first_us + ticksToUs(v_pts_ext - mv_origin_pts);
        v_named.mv_by_picture = true;
    }
    mv_named_us = v_at;
    v_named.mv_wall_us = v_at + mv_offset_us;
    v_named.mv_expected_wall_us = mv_next_us + mv_offset_us;
    return v_named;
}

void H264SegmentNames::Ended(uint64_t v_duration_us)
{
    mv_next_us = mv_named_us + static_cast<int64_t>(v_duration_us);
}

} // namespace DURedEzo_RazirOvEVud
