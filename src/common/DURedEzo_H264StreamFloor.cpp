// DURedEzo_H264StreamFloor.cpp
#include "DURedEzo_H264StreamFloor.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DURedEzo_H264RtpTime.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr size_t GLUES_KEPT = 8;
constexpr int STEADY_PACKETS = 3; // spacings in a row alike (four packets): a stream that follows exactly
constexpr int64_t SPACING_EXACT_NS = 1000; // (the ns of a tick are rounded)
constexpr size_t SETTLED_NEAR = 3; // slices on the line that settle it
constexpr size_t VERIFY_PACKETS = 6; // packets at their media's pace that tell a jump from a hang
constexpr size_t SLOPE_POINTS_MIN = 4; // paced points in each third that tell a rate
constexpr int64_t SLOPE_FULL_SPAN_NS = 4000000000; // a rate told over this span counts whole
constexpr size_t NEWEST_KEPT = 64; // the newest packets whose media time per sequence number is taken
// The most media an audio packet holds (AAC: 8 frames at 8 kHz are 1.024 s): before two packets
// in a row tell the spacing, a media distance per packet beyond it, or back, is a new clock.
constexpr int64_t PACKET_MOST_NS = 2000000000;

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
    if (mv_spacing_ns == 0) {
        return gluedBeforeSpacing(v_arrival_ns, v_apart, v_counted_ns - v_last_ns);
    }
    // Packets that follow one another exactly tell a jump of any size; others (pictures of
    // many packets, audio packets of varying length) only one beyond their spacing, which
    // is then the media time per sequence number of the last ones.
    const bool v_exact = mv_bounds.mv_exact_spacing && mv_steady >= STEADY_PACKETS;
    const int64_t v_off = v_counted_ns - v_last_ns - v_apart * (v_exact ? mv_spacing_ns : perSequenceNs());
    const int64_t v_least = v_exact ? mv_bounds.mv_jump_ns : std::max(mv_bounds.mv_jump_ns, mv_spacing_ns);
    if (std::llabs(v_off) <= v_least) {
        return std::nullopt;
    }
    if (v_exact) {
        // Glued, the audio runs on without a hole; a camera that hung shows later (verify()).
        return v_off;
    }
    if (mv_bounds.mv_exact_spacing && v_off < -PACKET_MOST_NS) {
        // Audio whose media goes back by more than a packet ever holds, before its spacing
        // stood a few packets: a clock that began anew whatever the arrival, which may lie
        // off a floor that its first packets (come in a backlog) have not yet settled.
        return v_off;
    }
    if (!v_paced) {
        // In a burst the arrival tells nothing: audio packets that lie further apart than their
        // spacing allows come from a clock that began anew; pictures tell nothing.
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

// A packet v_apart after the last one by sequence, v_step_ns after it by media time, before two
// packets in a row told the spacing (a jump between a stream's first two packets): audio
// packets that lie further apart per packet than any holds, or go back, come from a clock that
// began anew, unless the arrival came as much later (a camera that hung while its clock ran
// on). Glued, it follows the last one by as long as it came after it. Pictures tell nothing.
std::optional<int64_t> StreamFloor::gluedBeforeSpacing(int64_t v_arrival_ns, int64_t v_apart, int64_t v_step_ns) const
{
    if (!mv_bounds.mv_exact_spacing || mv_came.empty()) {
        return std::nullopt;
    }
    const int64_t v_most = v_apart * PACKET_MOST_NS;
    const int64_t v_came = std::max<int64_t>(0, v_arrival_ns - mv_came.back().mv_arrival_ns);
    if (v_step_ns >= 0 && v_step_ns - v_came <= v_most) {
        return std::nullopt;
    }
    return v_step_ns - v_came;
}

// After a jump forward was glued: the packets that came at their media's pace over the next
// while lie above the floor by about the jump when the camera hung while its clock ran on (the
// audio that was not captured leaves a hole), and the glue is taken back from this packet on.
int64_t StreamFloor::verify(int64_t v_arrival_ns, uint16_t v_seq, int64_t v_media_ns, bool v_paced)
{
    if (!mv_verify || static_cast<int16_t>(v_seq - mv_verify->mv_from_seq) < 0) {
        return 0;
    }
    Verify& r_verify = *mv_verify;
    if (v_paced) {
        const int64_t v_above = v_arrival_ns - *CaptureOf(v_media_ns);
        r_verify.mv_least_ns = r_verify.mv_paced > 0 ? std::min(r_verify.mv_least_ns, v_above) : v_above;
        ++r_verify.mv_paced;
    }
    // Over a second at least, and as many packets as settle a floor (any of them may be held).
    if (v_arrival_ns < r_verify.mv_until_ns || r_verify.mv_paced < VERIFY_PACKETS) {
        return 0;
    }
    // A hang puts them about the jump above it; a clock that began anew, within their jitter:
    // the middle between tells which, and the line's own error at the least.
    const int64_t v_hung =
        r_verify.mv_least_ns > std::max(mv_bounds.mv_below_ns, r_verify.mv_off_ns / 2) ? r_verify.mv_off_ns : 0;
    mv_verify.reset();
    return v_hung;
}

int64_t StreamFloor::perSequenceNs() const
{
    if (mv_newest.size() < 2) {
        return mv_spacing_ns;
    }
    const int64_t v_apart = static_cast<uint16_t>(mv_newest.back().first - mv_newest.front().first);
    return v_apart > 0 ? (mv_newest.back().second - mv_newest.front().second) / v_apart : mv_spacing_ns;
}

void StreamFloor::glue(uint16_t v_seq, int64_t v_by_ns, int64_t v_arrival_ns)
{
    const int64_t v_last_ns = RtpTicksToNs(mv_last_ticks, mv_clock_rate) + mv_glues.back().mv_ns;
    mv_glues.push_back({v_seq, mv_glues.back().mv_ns - v_by_ns, mv_last_seq, v_last_ns, v_arrival_ns});
    if (mv_glues.size() > GLUES_KEPT) {
        mv_glues.pop_front();
    }
}

// The spacing stood, as it was before the step that broke it while it was not yet told: packets
// that follow one another exactly, so the step was a clock that began anew, less than a packet
// away. It is glued from the packet after it on, and what the floor holds of the packets since
// moves with them; a camera that hung shows later (verify()).
int64_t StreamFloor::glueUntold()
{
    const Untold& cr_untold = *mv_untold;
    const int64_t v_off = cr_untold.mv_off_ns;
    mv_glues.push_back({cr_untold.mv_seq, mv_glues.back().mv_ns - v_off, static_cast<uint16_t>(cr_untold.mv_seq - 1),
                        cr_untold.mv_media_ns - v_off - cr_untold.mv_spacing_ns, cr_untold.mv_arrival_ns});
    std::deque<Point> v_points;
    v_points.swap(mv_points);
    mv_newest_media_ns -= v_off;
    for (Point v_point : v_points) {
        if (v_point.mv_media_ns >= cr_untold.mv_media_ns) {
            v_point.mv_media_ns -= v_off;
            v_point.mv_over_ns += v_off;
        }
        addPoint(v_point.mv_media_ns, v_point.mv_media_ns + v_point.mv_over_ns, v_point.mv_paced);
    }
    for (Came& r_came : mv_came) {
        if (r_came.mv_newest_media_ns >= cr_untold.mv_media_ns) {
            r_came.mv_newest_media_ns -= v_off;
        }
    }
    mv_verify.reset();
    if (v_off > 0) {
        mv_verify = Verify{cr_untold.mv_seq, v_off, cr_untold.mv_arrival_ns + mv_bounds.mv_anchor_ns / 4, 0, 0};
    }
    pointsChanged();
    return v_off;
}

int64_t StreamFloor::NotePacket(int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp)
{
    int64_t v_glued_by = 0;
    // A packet after a silence longer than its media's steps begins a burst: the stream is
    // not at its media's pace until it has come so for the settling time.
    if (Held(v_arrival_ns)) {
        mv_quiet_until_ns = v_arrival_ns + mv_bounds.mv_settle_ns;
    }
    const bool v_paced = AtPace(v_arrival_ns); // before this packet
    if (!mv_have) {
        mv_have = true;
        mv_last_ticks = v_rtp;
        mv_last_seq = v_seq;
        mv_glues.push_back({v_seq, -RtpTicksToNs(v_rtp, mv_clock_rate), v_seq, 0, v_arrival_ns}); // media time 0 at the first packet
        mv_first_arrival_ns = v_arrival_ns;
        mv_newest_media_ns = 0;
    } else if (mv_came.size() == 1 && static_cast<int16_t>(v_seq - mv_last_seq) < 0) {
        // A packet older by sequence than the first to come, before any other came (a stall
        // from the PLAY let one packet through before its backlog): the sequence is followed
        // from this one on, so that a clock that began anew between them shows in its order
        // (from the newer one, the older packets would all be read by its clock, and a jump
        // among them would show nowhere). The newer one's point goes; its media time stands.
        mv_last_ticks += RtpDistance(static_cast<uint32_t>(mv_last_ticks), v_rtp);
        mv_last_seq = v_seq;
        mv_points.clear();
        mv_came.clear();
        mv_newest.clear();
        mv_newest.emplace_back(v_seq, RtpTicksToNs(mv_last_ticks, mv_clock_rate));
        mv_newest_media_ns = countedNs(v_rtp) + glueOf(v_seq, countedNs(v_rtp));
        pointsChanged();
    } else if (static_cast<int16_t>(v_seq - mv_last_seq) > 0) {
        const int64_t v_counted_ns = countedNs(v_rtp);
        const int64_t v_last_ns = RtpTicksToNs(mv_last_ticks, mv_clock_rate);
        const int16_t v_ahead = static_cast<int16_t>(v_seq - mv_last_seq);
        if (const std::optional<int64_t> v_jump = gluedFor(v_arrival_ns, v_seq, v_counted_ns, v_paced)) {
            v_glued_by = *v_jump;
            glue(v_seq, *v_jump, v_arrival_ns);
            mv_verify.reset();
            if (*v_jump > 0 && mv_bounds.mv_exact_spacing) {
                mv_verify = Verify{v_seq, *v_jump, v_arrival_ns + mv_bounds.mv_anchor_ns / 4, 0, 0};
            }
        } else if (v_counted_ns > v_last_ns) {
            // The spacing (by packets one apart), and how many spacings in a row were alike: the
            // one that tells a new spacing is the first of them.
            const int64_t v_apart_ns = v_counted_ns - v_last_ns;
            const bool v_kept = std::llabs(v_apart_ns - v_ahead * mv_spacing_ns) <= v_ahead * SPACING_EXACT_NS;
            mv_steady = v_kept ? mv_steady + 1 : v_ahead == 1 ? 1 : 0;
            if (mv_bounds.mv_exact_spacing && !mv_spacing_stood && !mv_untold && mv_glues.size() == 1 &&
                v_ahead == 1 && mv_spacing_ns != 0 && std::llabs(v_apart_ns - mv_spacing_ns) > mv_bounds.mv_jump_ns &&
                std::llabs(v_apart_ns - mv_spacing_ns) < mv_spacing_ns) {
                mv_untold = Untold{v_seq, v_apart_ns - mv_spacing_ns, v_counted_ns + glueOf(v_seq, v_counted_ns),
                                   mv_spacing_ns, v_arrival_ns};
            }
            if (v_ahead == 1) {
                mv_spacing_ns = v_apart_ns;
            }
            if (mv_bounds.mv_exact_spacing && !mv_spacing_stood && mv_steady >= STEADY_PACKETS) {
                mv_spacing_stood = true;
                if (mv_untold && std::llabs(mv_untold->mv_spacing_ns - mv_spacing_ns) <= SPACING_EXACT_NS) {
                    v_glued_by = glueUntold();
                }
                mv_untold.reset();
            }
        }
        mv_last_ticks += RtpDistance(static_cast<uint32_t>(mv_last_ticks), v_rtp);
        mv_last_seq = v_seq;
        // The media time per sequence number, over the newest packets of one clock.
        if (v_glued_by != 0) {
            const uint16_t v_from = mv_glues.back().mv_from_seq;
            mv_newest.erase(std::remove_if(mv_newest.begin(), mv_newest.end(),
                                           [v_from](const std::pair<uint16_t, int64_t>& cr_newest) {
                                               return static_cast<int16_t>(cr_newest.first - v_from) < 0;
                                           }),
                            mv_newest.end());
        }
        mv_newest.emplace_back(v_seq, RtpTicksToNs(mv_last_ticks, mv_clock_rate));
        if (mv_newest.size() > NEWEST_KEPT) {
            mv_newest.pop_front();
        }
    }
    int64_t v_media_ns = countedNs(v_rtp) + glueOf(v_seq, countedNs(v_rtp));
    if (const int64_t v_hung = verify(v_arrival_ns, v_seq, v_media_ns, v_paced)) {
        glue(v_seq, -v_hung, v_arrival_ns); // the glue taken back: a hole of what was not captured
        v_glued_by -= v_hung;
        v_media_ns += v_hung;
    }
    const int64_t v_step = std::max<int64_t>(0, v_media_ns - mv_newest_media_ns);
    mv_newest_media_ns += v_step;
    addPoint(v_media_ns, v_arrival_ns, v_paced);
    mv_came.push_back({v_arrival_ns, mv_newest_media_ns, mv_came.empty() ? 0 : v_step});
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
    pointsChanged();
}

// The slope of the floor through the lowest point of the first third and the lowest of the
// last third of the points that came at their media's pace (a burst's points lie on a slope
// of its own, and tell no rate), counted by points: two points far apart, each the most prompt
// of many, so that no jitter of a few points tilts it. Nothing when those lie too close, or
// when a point lies below the line through them.
std::optional<double> StreamFloor::fittedSlope() const
{
    return envelopeSlope(mv_bounds.mv_rate_span_ns, mv_slope_span_ns);
}

std::optional<double> StreamFloor::RoughRate(int64_t v_span_ns, double* p_counted) const
{
    // Asked with every packet of both streams, while most packets change no point: the last
    // answer stands until the points, the slope they are read along or the points set aside
    // change.
    if (!mv_rough || mv_rough->mv_span_ns != v_span_ns || mv_rough->mv_along != mv_line.mv_slope ||
        mv_rough->mv_untold_to_ns != mv_untold_to_ns) {
        Rough v_rough{v_span_ns, mv_line.mv_slope, mv_untold_to_ns, std::nullopt, 0};
        v_rough.mv_rate = envelopeSlope(v_span_ns, v_rough.mv_ends_ns);
        mv_rough = v_rough;
    }
    if (mv_rough->mv_rate && p_counted != nullptr) {
        *p_counted = *mv_rough->mv_rate * std::min(1.0, double(mv_rough->mv_ends_ns) / double(SLOPE_FULL_SPAN_NS));
    }
    return mv_rough->mv_rate;
}

void StreamFloor::pointsChanged()
{
    mv_line_stale = true;
    mv_rough.reset();
}

// The slope through the two lowest points (above) when they lie at least v_span_ns apart;
// r_ends_ns: the span from the first to the last paced point then.
std::optional<double> StreamFloor::envelopeSlope(int64_t v_span_ns, int64_t& r_ends_ns) const
{
    // Points the line set aside (an encoder's first output, sent sooner) tell no rate either.
    const auto told = [this](const Point& cr_point) { return cr_point.mv_paced && cr_point.mv_media_ns > mv_untold_to_ns; };
    size_t v_paced = 0;
    for (const Point& cr_point : mv_points) {
        v_paced += told(cr_point) ? 1 : 0;
    }
    if (v_paced < 3 * SLOPE_POINTS_MIN) {
        return std::nullopt;
    }
    // Each third's lowest point along the line's slope as it stands: a floor that runs off by
    // its rate lies lowest at one end of a third otherwise, and where a stall left few points
    // of a third on that side, one of them, however much it was held, would tell the rate.
    const double v_along = mv_line.mv_slope;
    const auto lowness = [v_along](const Point& cr_point) {
        return double(cr_point.mv_over_ns) - v_along * double(cr_point.mv_media_ns);
    };
    const Point* cp_low[2] = {nullptr, nullptr};
    const Point* cp_ends[2] = {nullptr, nullptr}; // the first and the last paced point
    size_t v_at = 0;
    for (const Point& cr_point : mv_points) {
        if (!told(cr_point)) {
            continue;
        }
        cp_ends[0] = cp_ends[0] != nullptr ? cp_ends[0] : &cr_point;
        cp_ends[1] = &cr_point;
        const int v_end = v_at < v_paced / 3 ? 0 : v_at >= v_paced - v_paced / 3 ? 1 : -1;
        if (v_end >= 0 && (cp_low[v_end] == nullptr || lowness(cr_point) < lowness(*cp_low[v_end]))) {
            cp_low[v_end] = &cr_point;
        }
        ++v_at;
    }
    const int64_t v_apart = cp_low[1]->mv_media_ns - cp_low[0]->mv_media_ns;
    if (v_apart < v_span_ns) {
        return std::nullopt;
    }
    r_ends_ns = cp_ends[1]->mv_media_ns - cp_ends[0]->mv_media_ns;
    const double v_slope = double(cp_low[1]->mv_over_ns - cp_low[0]->mv_over_ns) / double(v_apart);
    // No packet comes before its floor: where any point (paced or not) lies below the line
    // through the two lows by more than the line's own error, one of them was held on its way
    // (a third whose every packet was held), and they tell no rate.
    for (const Point& cr_point : mv_points) {
        if (cr_point.mv_media_ns <= mv_untold_to_ns) {
            continue;
        }
        const int64_t v_on =
            cp_low[0]->mv_over_ns + static_cast<int64_t>(v_slope * double(cr_point.mv_media_ns - cp_low[0]->mv_media_ns));
        if (cr_point.mv_over_ns < v_on - mv_bounds.mv_below_ns) {
            return std::nullopt;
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
        const std::optional<double> v_slope = fittedSlope();
        // A rate told by a short span is told roughly: it counts as much as its span is long.
        const double v_weight = std::min(1.0, double(mv_slope_span_ns) / double(SLOPE_FULL_SPAN_NS));
        mv_line.mv_slope = v_slope ? mv_prior_slope + (*v_slope - mv_prior_slope) * v_weight : mv_prior_slope;
        mv_slope_fitted = v_slope.has_value();
        mv_slope_media_ns = v_newest;
    }
    // The newest stretch, counted back from the newest point that came at its media's pace,
    // and back to the SETTLED_NEAR-th newest such point at least: after a stall longer than the
    // stretch, whose held points came in a burst, the few that came at their pace since may all
    // have been held a little on their way, and the points before the stall tell the floor.
    int64_t v_from = v_newest - mv_bounds.mv_anchor_ns;
    size_t v_paced = 0;
    for (auto p_point = mv_points.rbegin(); p_point != mv_points.rend(); ++p_point) {
        if (p_point->mv_paced && ++v_paced == 1) {
            v_from = p_point->mv_media_ns - mv_bounds.mv_anchor_ns;
        }
        if (v_paced == 0) {
            v_from = p_point->mv_media_ns - mv_bounds.mv_anchor_ns; // none paced: the whole window
        } else if (p_point->mv_paced && v_paced <= SETTLED_NEAR) {
            v_from = std::min(v_from, p_point->mv_media_ns);
        }
        if (v_paced >= SETTLED_NEAR && p_point->mv_media_ns < v_from) {
            break;
        }
    }
    const auto overOf = [this, v_newest](const Point& cr_point) {
        return cr_point.mv_over_ns - static_cast<int64_t>(mv_line.mv_slope * double(cr_point.mv_media_ns - v_newest));
    };
    auto p_end = mv_points.rbegin();
    mv_line.mv_over_ns = overOf(*p_end);
    mv_line.mv_low_media_ns = p_end->mv_media_ns;
    for (++p_end; p_end != mv_points.rend() && p_end->mv_media_ns >= v_from; ++p_end) {
        if (overOf(*p_end) < mv_line.mv_over_ns) {
            mv_line.mv_over_ns = overOf(*p_end);
            mv_line.mv_low_media_ns = p_end->mv_media_ns;
        }
    }
    const auto nearOf = [&](int64_t v_low, decltype(p_end) p_to) {
        return static_cast<size_t>(std::count_if(mv_points.rbegin(), p_to, [&](const Point& cr_point) {
            return overOf(cr_point) - v_low <= mv_bounds.mv_below_ns;
        }));
    };
    mv_line.mv_near = nearOf(mv_line.mv_over_ns, p_end);
    // A stretch whose lowest point has fewer than SETTLED_NEAR points on it tells no floor above
    // the points before it: a stream of few packets (audio of long packets) may have had all of
    // a stretch's held on their way. It reaches back until SETTLED_NEAR points lie on its lowest
    // (a way that takes longer from now on puts the stretch's points on its new floor together).
    for (size_t v_on = mv_line.mv_near; v_on < SETTLED_NEAR && p_end != mv_points.rend(); ++p_end) {
        const int64_t v_over = overOf(*p_end);
        if (v_over < mv_line.mv_over_ns) {
            mv_line.mv_over_ns = v_over;
            mv_line.mv_low_media_ns = p_end->mv_media_ns;
            v_on = nearOf(v_over, std::next(p_end));
        } else if (v_over - mv_line.mv_over_ns <= mv_bounds.mv_below_ns) {
            ++v_on;
        }
    }
    // The stream's first point alone on the lowest, below every point after it by more than the
    // line's own error, while those lie on a line of their own (SETTLED_NEAR or more on it, and
    // few just above it): the encoder sent its first output sooner after capture than it does
    // once its delay has settled, and that point tells no floor (nor a rate); the line runs
    // through theirs. (Where one packet came promptly among many held back on the way, those
    // scatter above their lowest, and the prompt one tells the floor as before.)
    if (mv_line.mv_near < SETTLED_NEAR && mv_line.mv_low_media_ns < mv_bounds.mv_slice_ns) {
        int64_t v_lone_to = mv_line.mv_low_media_ns; // the newest point on the lowest
        for (const Point& cr_point : mv_points) {
            if (cr_point.mv_media_ns > v_lone_to && overOf(cr_point) - mv_line.mv_over_ns <= mv_bounds.mv_below_ns) {
                v_lone_to = cr_point.mv_media_ns;
            }
        }
        const Point* cp_own = nullptr;
        for (const Point& cr_point : mv_points) {
            if (cr_point.mv_media_ns > v_lone_to && (cp_own == nullptr || overOf(cr_point) < overOf(*cp_own))) {
                cp_own = &cr_point;
            }
        }
        size_t v_on = 0;   // on their line
        size_t v_just = 0; // just above it: where points held on their way by a few tens of ms scatter
        for (const Point& cr_point : mv_points) {
            if (cr_point.mv_media_ns > v_lone_to) {
                const int64_t v_above = overOf(cr_point) - overOf(*cp_own);
                v_on += v_above <= mv_bounds.mv_below_ns;
                v_just += v_above > mv_bounds.mv_below_ns && v_above <= 2 * mv_bounds.mv_below_ns;
            }
        }
        if (v_on >= SETTLED_NEAR && 2 * v_just < v_on) {
            mv_untold_to_ns = std::max(mv_untold_to_ns, v_lone_to);
            mv_line.mv_over_ns = overOf(*cp_own);
            mv_line.mv_low_media_ns = cp_own->mv_media_ns;
            mv_line.mv_near = v_on;
        }
    }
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

std::optional<int64_t> StreamFloor::MediaBegun(uint32_t v_rtp, int64_t v_ahead_ns) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    // A clock begins where the one before it ended (its newest packet's media time, glued).
    for (size_t v_at = mv_glues.size(); v_at-- > 1;) {
        const int64_t v_ns = countedNs(v_rtp) + mv_glues[v_at].mv_ns;
        if (v_ns >= mv_glues[v_at].mv_before_ns - v_ahead_ns) {
            return v_ns;
        }
    }
    return countedNs(v_rtp) + mv_glues.front().mv_ns;
}

bool StreamFloor::NewClockBy(int64_t v_by_ns, int64_t v_within_ns) const
{
    for (size_t v_at = 1; v_at < mv_glues.size(); ++v_at) {
        const int64_t v_jump = mv_glues[v_at - 1].mv_ns - mv_glues[v_at].mv_ns;
        if (std::llabs(std::llabs(v_jump) - std::llabs(v_by_ns)) <= v_within_ns) {
            return true;
        }
    }
    return false;
}

std::optional<int64_t> StreamFloor::MediaAsOf(uint32_t v_rtp, int64_t v_at_ns) const
{
    if (!mv_have) {
        return std::nullopt;
    }
    auto p_glue = mv_glues.rbegin();
    while (std::next(p_glue) != mv_glues.rend() && p_glue->mv_from_arrival_ns > v_at_ns) {
        ++p_glue;
    }
    return countedNs(v_rtp) + p_glue->mv_ns;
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

void StreamFloor::SetPriorRate(double v_rate)
{
    mv_prior_told = true;
    if (v_rate != mv_prior_slope) {
        mv_prior_slope = v_rate;
        mv_line_stale = mv_line_stale || !mv_slope_fitted; // an unfitted line takes it at once
    }
}

bool StreamFloor::RateSpans(int64_t v_span_ns) const
{
    return mv_have && (line(), mv_slope_fitted) && mv_slope_span_ns >= v_span_ns;
}

int64_t StreamFloor::largestStep() const
{
    int64_t v_step = 0;
    for (const Came& cr_came : mv_came) {
        v_step = std::max(v_step, cr_came.mv_step_ns);
    }
    return v_step;
}

bool StreamFloor::Settled(int64_t v_now_ns) const
{
    return AtPace(v_now_ns) && line().mv_near >= SETTLED_NEAR;
}

bool StreamFloor::Carried() const
{
    if (!mv_have) {
        return false;
    }
    const Line& cr_line = line();
    return !mv_slope_fitted && !mv_prior_told && cr_line.mv_media_ns - cr_line.mv_low_media_ns > mv_bounds.mv_anchor_ns;
}

bool StreamFloor::Held(int64_t v_now_ns) const
{
    return mv_have && v_now_ns - mv_came.back().mv_arrival_ns > mv_bounds.mv_settle_ns + std::max(mv_spacing_ns, largestStep());
}

bool StreamFloor::AtPace(int64_t v_now_ns) const
{
    if (!mv_have || v_now_ns - mv_first_arrival_ns < mv_bounds.mv_settle_ns || v_now_ns < mv_quiet_until_ns) {
        return false;
    }
    // The newest media time come a settling time ago, against now: a backlog runs ahead. The
    // media comes in steps (a picture of many packets, a reference picture sent ahead of the
    // B-frames shown before it): the largest step of the last ones is allowed for.
    int64_t v_then = mv_came.front().mv_newest_media_ns;
    for (const Came& cr_came : mv_came) {
        if (cr_came.mv_arrival_ns <= v_now_ns - mv_bounds.mv_settle_ns) {
            v_then = cr_came.mv_newest_media_ns;
        }
    }
    const int64_t v_pace = mv_bounds.mv_settle_ns + mv_bounds.mv_settle_ns / 4 + mv_bounds.mv_below_ns +
                           std::min(largestStep(), mv_bounds.mv_settle_ns);
    return mv_newest_media_ns - v_then <= v_pace;
}

} // namespace DURedEzo_RazirOvEVud
