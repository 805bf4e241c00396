// DURedEzo_H264StreamFloor.cpp
#include "DURedEzo_H264StreamFloor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr size_t GLUES_KEPT = 8;

} // namespace

StreamFloor::StreamFloor(uint32_t v_clock_rate, const Bounds& cr_bounds)
    : mv_clock_rate(v_clock_rate > 0 ? v_clock_rate : 1), mv_bounds(cr_bounds)
{
}

int64_t StreamFloor::countedNs(uint32_t v_rtp) const
{
    const int64_t v_last_rtp = static_cast<uint32_t>(mv_last_ticks); // the low bits are the RTP time
    return RtpTicksToNs(mv_last_ticks + RtpDistance(static_cast<uint32_t>(v_last_rtp), v_rtp), mv_clock_rate);
}

int64_t StreamFloor::glueOf(uint16_t v_seq, int64_t v_counted_ns) const
{
    for (size_t v_at = mv_glues.size(); v_at-- > 0;) {
        const Glue& cr_glue = mv_glues[v_at];
        if (static_cast<int16_t>(v_seq - cr_glue.mv_from_seq) >= 0) {
            return cr_glue.mv_ns;
        }
        const int16_t v_after_before = static_cast<int16_t>(v_seq - cr_glue.mv_before_seq);
        if (v_at > 0 && v_after_before > 0) {
            // Sent between the last packet of the clock before and the first of this one to
            // come: with the clock that puts it where the packets' spacing does.
            const int64_t v_expected = cr_glue.mv_before_ns + v_after_before * mv_spacing_ns;
            const int64_t v_new = v_counted_ns + cr_glue.mv_ns;
            const int64_t v_old = v_counted_ns + mv_glues[v_at - 1].mv_ns;
            return std::llabs(v_new - v_expected) <= std::llabs(v_old - v_expected) ? cr_glue.mv_ns
                                                                                       : mv_glues[v_at - 1].mv_ns;
        }
    }
    return mv_glues.front().mv_ns;
}

// A packet newer by sequence than the last one whose media distance from it is off the
// packets' spacing: glued when its arrival shows a clock that began anew (see the header).
std::optional<int64_t> StreamFloor::gluedFor(int64_t v_arrival_ns, uint16_t v_seq, int64_t v_counted_ns,
                                             bool v_paced)
{
    const int64_t v_last_ns = RtpTicksToNs(mv_last_ticks, mv_clock_rate);
    const int64_t v_apart = static_cast<uint16_t>(v_seq - mv_last_seq);
    const int64_t v_off = v_counted_ns - v_last_ns - v_apart * mv_spacing_ns;
    if (mv_spacing_ns == 0 || std::llabs(v_off) <= mv_bounds.mv_jump_ns) {
        // Before two packets in a row told the spacing, nothing tells a jump from it.
        return std::nullopt;
    }
    if (!v_paced) {
        return mv_bounds.mv_exact_spacing ? std::optional<int64_t>(v_off) : std::nullopt;
    }
    // How far above the floor it lies as it came, and glued.
    const int64_t v_media_ns = v_counted_ns + mv_glues.back().mv_ns;
    const int64_t v_as_came = v_arrival_ns - *CaptureOf(v_media_ns);
    const int64_t v_glued = v_arrival_ns - *CaptureOf(v_media_ns - v_off);
    const bool v_glue = v_glued >= -mv_bounds.mv_below_ns && (v_off < 0 || v_as_came < -mv_bounds.mv_below_ns);
    if (!v_glue) {
        return std::nullopt;
    }
    return v_off;
}

int64_t StreamFloor::NotePacket(int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp)
{
    int64_t v_glued_by = 0;
    const bool v_paced = Settled(v_arrival_ns); // before this packet
    if (!mv_have) {
        mv_have = true;
        mv_last_ticks = v_rtp;
        mv_last_seq = v_seq;
        mv_glues.push_back({v_seq, -RtpTicksToNs(v_rtp, mv_clock_rate), v_seq, 0}); // media time 0 at the first packet
        mv_first_arrival_ns = v_arrival_ns;
        mv_newest_media_ns = 0;
    } else {
        const int64_t v_counted_ns = countedNs(v_rtp);
        const int16_t v_ahead = static_cast<int16_t>(v_seq - mv_last_seq);
        if (v_ahead > 0) {
            if (const std::optional<int64_t> v_jump = gluedFor(v_arrival_ns, v_seq, v_counted_ns, v_paced)) {
                v_glued_by = *v_jump;
                if (std::getenv("RR_DEBUG")) std::fprintf(stderr, "glue rate %u seq %u by %lld at %lld spacing %lld paced %d\n", mv_clock_rate, v_seq, (long long)(*v_jump/1000000), (long long)(v_arrival_ns/1000000), (long long)(mv_spacing_ns/1000000), v_paced);
                const int64_t v_last_ns = RtpTicksToNs(mv_last_ticks, mv_clock_rate) + mv_glues.back().mv_ns;
                mv_glues.push_back({v_seq, mv_glues.back().mv_ns - *v_jump, mv_last_seq, v_last_ns});
                if (mv_glues.size() > GLUES_KEPT) {
                    mv_glues.pop_front();
                }
            } else if (v_ahead == 1 && v_counted_ns > RtpTicksToNs(mv_last_ticks, mv_clock_rate)) {
                mv_spacing_ns = v_counted_ns - RtpTicksToNs(mv_last_ticks, mv_clock_rate);
            }
            mv_last_ticks += RtpDistance(static_cast<uint32_t>(mv_last_ticks), v_rtp);
            mv_last_seq = v_seq;
        }
    }
    const int64_t v_media_ns = countedNs(v_rtp) + glueOf(v_seq, countedNs(v_rtp));
    mv_newest_media_ns = std::max(mv_newest_media_ns, v_media_ns);
    addPoint(v_media_ns, v_arrival_ns, v_paced);
    mv_came.push_back({v_arrival_ns, mv_newest_media_ns});
    while (mv_came.size() > 2 && mv_came[1].mv_arrival_ns < v_arrival_ns - 2 * mv_bounds.mv_settle_ns) {
        mv_came.pop_front();
    }
    return v_glued_by;
}

void StreamFloor::addPoint(int64_t v_media_ns, int64_t v_arrival_ns, bool v_paced)
{
    const Point v_point{v_media_ns, v_arrival_ns - v_media_ns, v_paced};
    const auto sliceOf = [this](int64_t v_ns) {
        return v_ns >= 0 ? v_ns / mv_bounds.mv_slice_ns : -((-v_ns - 1) / mv_bounds.mv_slice_ns) - 1;
    };
    const int64_t v_slice = sliceOf(v_media_ns);
    if (v_media_ns < mv_newest_media_ns - mv_bounds.mv_window_ns) {
        return; // older than the window
    }
    auto p_at = std::lower_bound(mv_points.begin(), mv_points.end(), v_slice,
                                 [&sliceOf](const Point& cr_point, int64_t v_of) { return sliceOf(cr_point.mv_media_ns) < v_of; });
    if (p_at != mv_points.end() && sliceOf(p_at->mv_media_ns) == v_slice) {
        if (v_point.mv_over_ns >= p_at->mv_over_ns) {
            return; // no lower than what its slice holds
        }
        *p_at = v_point;
    } else {
        mv_points.insert(p_at, v_point);
    }
    while (!mv_points.empty() && mv_points.front().mv_media_ns < mv_newest_media_ns - mv_bounds.mv_window_ns) {
        mv_points.pop_front();
    }
    mv_line_stale = true;
}

// The slope of the lower convex hull of the points that came at their media's pace where it
// passes the middle of their span (a burst's points lie on a slope of its own, and tell no
// rate); nothing when those span too little.
std::optional<double> StreamFloor::hullSlope() const
{
    std::vector<std::pair<double, double>> v_hull;
    v_hull.reserve(mv_points.size());
    const Point* cp_first = nullptr;
    for (const Point& cr_point : mv_points) {
        if (!cr_point.mv_paced) {
            continue;
        }
        cp_first = cp_first != nullptr ? cp_first : &cr_point;
        const std::pair<double, double> v_at{double(cr_point.mv_media_ns - cp_first->mv_media_ns),
                                             double(cr_point.mv_over_ns - cp_first->mv_over_ns)};
        while (v_hull.size() >= 2) {
            const auto& cr_a = v_hull[v_hull.size() - 2];
            const auto& cr_b = v_hull.back();
            const double v_cross = (cr_b.first - cr_a.first) * (v_at.second - cr_a.second) -
                                   (cr_b.second - cr_a.second) * (v_at.first - cr_a.first);
            if (v_cross > 0) {
                break; // a left turn: b stays on the lower hull
            }
            v_hull.pop_back();
        }
        v_hull.push_back(v_at);
    }
    if (v_hull.size() < 2 || v_hull.back().first < double(mv_bounds.mv_rate_span_ns)) {
        return std::nullopt;
    }
    const double v_middle = v_hull.back().first / 2;
    double v_slope = 0.0;
    for (size_t v_at = 1; v_at < v_hull.size(); ++v_at) {
        if (v_hull[v_at].first >= v_middle) {
            v_slope = (v_hull[v_at].second - v_hull[v_at - 1].second) / (v_hull[v_at].first - v_hull[v_at - 1].first);
            break;
        }
    }
    return std::max(-mv_bounds.mv_rate_limit, std::min(mv_bounds.mv_rate_limit, v_slope));
}

const StreamFloor::Line& StreamFloor::line() const
{
    if (!mv_line_stale || mv_points.empty()) {
        return mv_line;
    }
    mv_line_stale = false;
    const int64_t v_newest = mv_points.back().mv_media_ns;
    // The slope is fitted anew once the newest media time has moved on by ten slices.
    if (!mv_slope_fitted || std::llabs(v_newest - mv_slope_media_ns) >= mv_bounds.mv_slice_ns * 10) {
        const std::optional<double> v_slope = hullSlope();
        mv_line.mv_slope = v_slope.value_or(0.0);
        mv_slope_fitted = v_slope.has_value();
        mv_slope_media_ns = v_newest;
    }
    // The newest stretch, counted back from the newest point that came at its media's pace.
    int64_t v_from = v_newest - mv_bounds.mv_anchor_ns;
    for (auto p_point = mv_points.rbegin(); p_point != mv_points.rend(); ++p_point) {
        if (p_point->mv_paced) {
            v_from = p_point->mv_media_ns - mv_bounds.mv_anchor_ns;
            break;
        }
        v_from = p_point->mv_media_ns - mv_bounds.mv_anchor_ns; // none paced: the whole window
    }
    const auto overOf = [this, v_newest](const Point& cr_point) {
        return cr_point.mv_over_ns - static_cast<int64_t>(mv_line.mv_slope * double(cr_point.mv_media_ns - v_newest));
    };
    auto p_end = mv_points.rbegin();
    mv_line.mv_over_ns = overOf(*p_end);
    for (++p_end; p_end != mv_points.rend() && p_end->mv_media_ns >= v_from; ++p_end) {
        mv_line.mv_over_ns = std::min(mv_line.mv_over_ns, overOf(*p_end));
    }
    mv_line.mv_near = static_cast<size_t>(std::count_if(mv_points.rbegin(), p_end, [&](const Point& cr_point) {
        return overOf(cr_point) - mv_line.mv_over_ns <= mv_bounds.mv_below_ns;
    }));
    mv_line.mv_media_ns = v_newest;
    return mv_line;
}

std::optional<int64_t> StreamFloor::MediaOf(uint16_t v_seq, uint32_t v_rtp) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    return countedNs(v_rtp) + glueOf(v_seq, countedNs(v_rtp));
}

std::optional<int64_t> StreamFloor::MediaOf(uint32_t v_rtp) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    return countedNs(v_rtp) + mv_glues.back().mv_ns;
}

std::optional<int64_t> StreamFloor::MediaNear(uint32_t v_rtp, int64_t v_at_ns, int64_t v_within_ns) const
{
    std::optional<int64_t> v_media;
    int64_t v_closest = v_within_ns;
    for (const Glue& cr_glue : mv_glues) {
        const int64_t v_ns = countedNs(v_rtp) + cr_glue.mv_ns;
        const int64_t v_apart = std::llabs(v_at_ns - *CaptureOf(v_ns));
        if (v_apart <= v_closest) {
            v_closest = v_apart;
            v_media = v_ns;
        }
    }
    return v_media;
}

std::optional<int64_t> StreamFloor::CaptureOf(int64_t v_media_ns) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    const Line& cr_line = line();
    return v_media_ns + cr_line.mv_over_ns +
           static_cast<int64_t>(cr_line.mv_slope * double(v_media_ns - cr_line.mv_media_ns));
}

std::optional<int64_t> StreamFloor::MediaAt(int64_t v_capture_ns) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    const Line& cr_line = line();
    const int64_t v_anchor_capture = cr_line.mv_media_ns + cr_line.mv_over_ns;
    return cr_line.mv_media_ns + static_cast<int64_t>(double(v_capture_ns - v_anchor_capture) / (1.0 + cr_line.mv_slope));
}

double StreamFloor::Rate() const
{
    return mv_have ? line().mv_slope : 0.0;
}

bool StreamFloor::Settled(int64_t v_now_ns) const
{
    if (!mv_have || v_now_ns - mv_first_arrival_ns < mv_bounds.mv_settle_ns || line().mv_near < 2) {
        return false;
    }
    // The newest media time come a settling time ago, against now: a backlog runs ahead.
    int64_t v_then = mv_came.front().mv_newest_media_ns;
    for (const Came& cr_came : mv_came) {
        if (cr_came.mv_arrival_ns > v_now_ns - mv_bounds.mv_settle_ns) {
            break;
        }
        v_then = cr_came.mv_newest_media_ns;
    }
    const int64_t v_pace = mv_bounds.mv_settle_ns + mv_bounds.mv_settle_ns / 4 + mv_bounds.mv_below_ns;
    return mv_newest_media_ns - v_then <= v_pace;
}

} // namespace DURedEzo_RazirOvEVud
