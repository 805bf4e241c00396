// DURedEzo_ResolutionFit.cpp
#include "DURedEzo_ResolutionFit.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <sys/time.h>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

// Works out two values for a device setting from the arguments alone: an encoder resolution and
// the first point of a snapshot time grid. The resolution part reduces the current size to its
// smallest whole ratio, scales the short edge from it and takes an exact match from the list. A
// zero size is an ordinary result meaning that nothing fits, so callers have to test for it. The
// time part counts microseconds from the start of the hour and rounds up to a whole step.
VideoResolution getResolutionSameAspect(bool v_complied_onvif, int32_t v_requested, const VideoResolution& cr_current,
                                        const std::vector<VideoResolution>& cr_available)
{
    if (v_complied_onvif) {
        if (v_requested >= std::max(cr_current.mv_Width, cr_current.mv_Height)) {
            return cr_current;
        }
        return VideoResolution{};
    }
    // 64 bits: the edges are the camera's and the requested value is the service's, and
    // their product must not wrap into a size that some list entry happens to have.
    const int64_t v_width = cr_current.mv_Width;
    const int64_t v_height = cr_current.mv_Height;
    // The gcd is 0 only when both edges are 0; the guards below then give the ratio 0:0 instead of
    // dividing by zero. 1920 x 1080 has the gcd 120 and so the ratio 16:9.
    const int64_t v_gcd = std::gcd(std::llabs(v_width), std::llabs(v_height));
    const int64_t v_ratio_width = v_gcd == 0 ? 0 : v_width / v_gcd;
    const int64_t v_ratio_height = v_gcd == 0 ? 0 : v_height / v_gcd;
    DUREDEZO_LOG(LOG_LV_TRACE, "v_gcd = %lld v_aspect_ratio_Width = %lld v_aspect_ratio_Height = %lld",
                 static_cast<long long>(v_gcd), static_cast<long long>(v_ratio_width),
                 static_cast<long long>(v_ratio_height));
    const int64_t v_max_ratio = std::max(v_ratio_width, v_ratio_height);
    const int64_t v_min_ratio = std::min(v_ratio_width, v_ratio_height);
    // Multiplies before dividing, so only the final result is truncated: 1280 at 16:9 gives 720,
    // and 1366 gives 768 (from 768.375).
    const int64_t v_short_edge = v_max_ratio == 0 ? 0 : static_cast<int64_t>(v_requested) * v_min_ratio / v_max_ratio;
    DUREDEZO_LOG(LOG_LV_TRACE, "v_requested_resolution = %d v_short_edge = %lld", static_cast<int>(v_requested),
                 static_cast<long long>(v_short_edge));
    for (const VideoResolution& cr_entry : cr_available) {
        // The orientation of the current size plays no part: from 1080 x 1920, a request for 1280
        // accepts 1280 x 720 as well as 720 x 1280. A square entry takes the portrait branch.
        const bool v_landscape = cr_entry.mv_Height < cr_entry.mv_Width;
        const bool v_fits = v_landscape ? (cr_entry.mv_Width == v_requested && cr_entry.mv_Height == v_short_edge)
                                        : (cr_entry.mv_Width == v_short_edge && cr_entry.mv_Height == v_requested);
        if (v_fits) {
            DUREDEZO_LOG(LOG_LV_TRACE, " update resolution candidate(%d x %d)", static_cast<int>(cr_entry.mv_Width),
                         static_cast<int>(cr_entry.mv_Height));
            return cr_entry;
        }
    }
    return VideoResolution{};
}

SystemTime FirstSnapshotCandidate(const SystemTime& cr_now, int64_t v_interval_sec)
{
    DUREDEZO_ASSERT(v_interval_sec >= 1);
    const int64_t v_hour_start = cr_now.GetSeconds() - static_cast<int64_t>(cr_now.GetMinute()) * 60 -
                                 static_cast<int64_t>(cr_now.GetSecond());
    const int64_t v_elapsed_us = (cr_now.GetSeconds() - v_hour_start) * 1000000 + cr_now.GetMicroSecondsPart();
    const int64_t v_interval_us = v_interval_sec * 1000000;
    // An exact multiple stays where it is, while one microsecond more moves on a whole step: with
    // 600 s, 10:20:00.000001 gives 3 steps, which is 10:30:00.
    const int64_t v_steps = (v_elapsed_us + v_interval_us - 1) / v_interval_us; // rounded up
    struct timeval v_tv {};
    // The grid is not restarted at the next hour: 420 s at 10:58:00 gives 9 steps, which is
    // 11:03:00. The microseconds stay 0 from the initialisation above.
    v_tv.tv_sec = static_cast<time_t>(v_hour_start + v_steps * v_interval_sec);
    return SystemTime(v_tv);
}

} // namespace DURedEzo_RazirOvEVud
