// DURedEzo_H264ReportRelation.cpp
#include "DURedEzo_H264ReportRelation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr size_t LINE_REPORTS = 12;           // the newest reports that the level's line runs through
constexpr int64_t LINE_SPAN_NS = 2000000000;  // reports spanning less tell no drift
// A step of the audio's reports this close to one of the video's in size, this close in time
// (the audio's report after a step may come a few reports of the video's later), is the same.
constexpr int64_t SAME_STEP_NS = 80000000;
constexpr int64_t SAME_STEP_WITHIN_NS = 10000000000;

int64_t median(std::vector<int64_t> v_of)
{
    std::nth_element(v_of.begin(), v_of.begin() + v_of.size() / 2, v_of.end());
    return v_of[v_of.size() / 2];
}

// The centre of values that scatter about one, each within v_within_ns of it but for a few
// that lie far off: the median of the means of every two of those within v_within_ns of the
// median (each with itself too).
// A sender's report jitter need not be at random: one that is off by +N and -N ms in turn
// gives two groups, and the median lands in the one that holds a value more, so that it swings
// by 2N with each new report. The means of two values of the two groups lie at their midpoint
// and outnumber those within either group, so the centre stays there whatever the parity.
// Over jitter at random it tells as closely as their mean; over jitter one way only, the
// middle of it. Values that lie further off than the jitter (a report timed late, readings
// against a clock that began anew, the reports about a report clock step while it is told)
// count for nothing as long as they are fewer than the rest, as with the median; within the
// band, one of them moves it little.
int64_t centre(const int64_t* cp_values, size_t v_count, int64_t v_within_ns)
{
    std::vector<int64_t> v_near(cp_values, cp_values + v_count);
    const int64_t v_median = median(v_near);
    v_near.erase(std::remove_if(v_near.begin(), v_near.end(),
                                [v_median, v_within_ns](int64_t v_value) {
                                    return std::llabs(v_value - v_median) > v_within_ns;
                                }),
                 v_near.end());
    std::vector<int64_t> v_means;
    v_means.reserve(v_near.size() * (v_near.size() + 1) / 2);
    for (size_t v_a = 0; v_a < v_near.size(); ++v_a) {
        for (size_t v_b = v_a; v_b < v_near.size(); ++v_b) {
            v_means.push_back(v_near[v_a] + (v_near[v_b] - v_near[v_a]) / 2);
        }
    }
    const size_t v_half = v_means.size() / 2;
    std::nth_element(v_means.begin(), v_means.begin() + v_half, v_means.end());
    if (v_means.size() % 2 != 0) {
        return v_means[v_half];
    }
    // An even count: midway between the two middle means.
    const int64_t v_below = *std::max_element(v_means.begin(), v_means.begin() + v_half);
    return v_below + (v_means[v_half] - v_below) / 2;
}

// How closely the centre of values is known: by how much it moves when each of them in turn
// is left out (the jackknife's standard error). Not their spread shared among them: values off
// by turns either way scatter widely while their centre, the midpoint, is exact (any one left
// out moves it little), and over jitter at random it tells about as the spread does.
double centreError(const std::vector<int64_t>& cr_values, int64_t v_within_ns)
{
    const size_t v_count = cr_values.size();
    if (v_count < 2) {
        return 0.0;
    }
    std::vector<double> v_centres;
    std::vector<int64_t> v_rest;
    for (size_t v_out = 0; v_out < v_count; ++v_out) {
        v_rest.clear();
        for (size_t v_at = 0; v_at < v_count; ++v_at) {
            if (v_at != v_out) {
                v_rest.push_back(cr_values[v_at]);
            }
        }
        v_centres.push_back(double(centre(v_rest.data(), v_rest.size(), v_within_ns)));
    }
    double v_mean = 0.0;
    for (const double v_centre : v_centres) {
        v_mean += v_centre / double(v_count);
    }
    double v_squares = 0.0;
    for (const double v_centre : v_centres) {
        v_squares += (v_centre - v_mean) * (v_centre - v_mean);
    }
    return std::sqrt(double(v_count - 1) / double(v_count) * v_squares);
}

} // namespace

void ReportRelation::Note(Stream v_stream, uint64_t v_ntp_ns, int64_t v_media_ns)
{
    std::deque<Report>& r_reports = mv_reports[v_stream];
    r_reports.push_back({v_ntp_ns, v_media_ns, !mv_noted[v_stream], r_reports.empty() ? 0 : r_reports.back().mv_steps_ns});
    mv_noted[v_stream] = true;
    while (r_reports.size() > mv_bounds.mv_kept) {
        r_reports.pop_front();
    }
}

// The level at v_at_ns. Once the newest reports span enough to tell a drift (r_fitted), the
// centre of what each tells at v_at_ns along the median of their slopes (below), so that one
// report that is off moves it little and reports off by turns either way tell their midpoint;
// before, the mean of what the newest two tell along the
// slope of the wall clock they lie closer to (the video's, or none).
int64_t ReportRelation::Level::At(int64_t v_at_ns, const Drift& cr_drift, int64_t v_within_ns, bool& r_fitted) const
{
    const double v_drift_limit = cr_drift.mv_limit;
    const size_t v_from = mv_reads.size() > LINE_REPORTS ? mv_reads.size() - LINE_REPORTS : 0;
    const Read& cr_last = mv_reads.back();
    r_fitted = mv_reads.size() - v_from >= 3 && cr_last.mv_at_ns - mv_reads[v_from].mv_at_ns >= LINE_SPAN_NS;
    if (!r_fitted) {
        if (mv_reads.size() < 2 || cr_last.mv_at_ns == mv_reads[mv_reads.size() - 2].mv_at_ns) {
            return cr_last.mv_level_ns;
        }
        const Read& cr_before = mv_reads[mv_reads.size() - 2];
        const double v_two = double(cr_last.mv_level_ns - cr_before.mv_level_ns) /
                             double(cr_last.mv_at_ns - cr_before.mv_at_ns);
        const double v_slope = std::fabs(v_two - cr_drift.mv_crystal) < std::fabs(v_two) ? cr_drift.mv_crystal : 0.0;
        const int64_t v_last = cr_last.mv_level_ns + static_cast<int64_t>(v_slope * double(v_at_ns - cr_last.mv_at_ns));
        const int64_t v_before =
            cr_before.mv_level_ns + static_cast<int64_t>(v_slope * double(v_at_ns - cr_before.mv_at_ns));
        return v_last + (v_before - v_last) / 2;
    }
    // The slopes between reports an even count apart and between the midpoints of neighbouring
    // reports: of reports off by +N and -N ms in turn, those lie on the line, where the slopes
    // of reports an odd count apart lean one way (of those pairs, the ones from a report off
    // one way outnumber the others, each 2N over its distance off: four reports told a drift of
    // 0.4 % that was none, and a report clock step taken along it was 24 ms short).
    const auto midOf = [this](size_t v_at) {
        return std::make_pair(mv_reads[v_at].mv_at_ns + (mv_reads[v_at + 1].mv_at_ns - mv_reads[v_at].mv_at_ns) / 2,
                              mv_reads[v_at].mv_level_ns + (mv_reads[v_at + 1].mv_level_ns - mv_reads[v_at].mv_level_ns) / 2);
    };
    std::array<double, LINE_REPORTS * (LINE_REPORTS - 1)> v_slopes;
    size_t v_slope_count = 0;
    for (size_t v_a = v_from; v_a < mv_reads.size(); ++v_a) {
        for (size_t v_b = v_a + 2; v_b < mv_reads.size(); v_b += 2) {
            const double v_apart = double(mv_reads[v_b].mv_at_ns - mv_reads[v_a].mv_at_ns);
            if (v_apart > 0) {
                v_slopes[v_slope_count++] = double(mv_reads[v_b].mv_level_ns - mv_reads[v_a].mv_level_ns) / v_apart;
            }
        }
    }
    for (size_t v_a = v_from; v_a + 1 < mv_reads.size(); ++v_a) {
        for (size_t v_b = v_a + 1; v_b + 1 < mv_reads.size(); ++v_b) {
            const std::pair<int64_t, int64_t> v_mid_a = midOf(v_a);
            const std::pair<int64_t, int64_t> v_mid_b = midOf(v_b);
            const double v_apart = double(v_mid_b.first - v_mid_a.first);
            if (v_apart > 0) {
                v_slopes[v_slope_count++] = double(v_mid_b.second - v_mid_a.second) / v_apart;
            }
        }
    }
    double v_slope = 0.0;
    if (v_slope_count > 0) {
        std::nth_element(v_slopes.begin(), v_slopes.begin() + v_slope_count / 2, v_slopes.begin() + v_slope_count);
        v_slope = std::max(-v_drift_limit, std::min(v_drift_limit, v_slopes[v_slope_count / 2]));
    }
    std::array<int64_t, LINE_REPORTS> v_levels;
    size_t v_level_count = 0;
    for (size_t v_at = v_from; v_at < mv_reads.size(); ++v_at) {
        v_levels[v_level_count++] =
            mv_reads[v_at].mv_level_ns + static_cast<int64_t>(v_slope * double(v_at_ns - mv_reads[v_at].mv_at_ns));
    }
    return centre(v_levels.data(), v_level_count, v_within_ns);
}

ReportRelation::Level ReportRelation::levelOf(const std::deque<Report>& cr_reports, const StreamFloor& cr_floor,
                                              const Drift& cr_drift, const std::vector<Step>& cr_other,
                                              int64_t v_other_from_ns, bool v_large_steps) const
{
    Level v_level;
    std::optional<Read> v_held; // a report off the level, until the next one
    const Report* cp_held = nullptr;
    int64_t v_before_held_ns = 0; // when the newest report before the held one was captured
    // The level is read from the oldest report kept but those that were off (each held until
    // the next one showed it off): read first, one would begin a level of its own, by which the
    // change to the level after it would be a first report that was off, and the steps told
    // before would be lost.
    const auto p_begin =
        std::find_if(cr_reports.begin(), cr_reports.end(), [](const Report& cr_report) { return !cr_report.mv_off; });
    // The stream's report clock steps, taken off: those told before that report.
    int64_t v_steps_ns = p_begin != cr_reports.end() ? p_begin->mv_steps_ns : 0;
    v_level.mv_told_before = p_begin != cr_reports.end() && p_begin->mv_told;
    // How far a report lies off where the level places it, and whether within the agree limit:
    // along the level's line once it tells a drift; before, along the newest report and the
    // slope of either wall clock (the video's, or none), whichever places it closer.
    // (offAlong: how far off along each wall clock, the same twice once the line tells.)
    const auto offAlong = [this, &cr_drift](const Level& cr_of, const Read& cr_read) {
        bool v_fitted = false;
        const int64_t v_off = cr_read.mv_level_ns - cr_of.At(cr_read.mv_at_ns, cr_drift, mv_bounds.mv_agree_ns, v_fitted);
        if (v_fitted) {
            return std::array<int64_t, 2>{v_off, v_off};
        }
        const Read& cr_last = cr_of.mv_reads.back();
        const int64_t v_none = cr_read.mv_level_ns - cr_last.mv_level_ns;
        const int64_t v_crystal =
            v_none - static_cast<int64_t>(cr_drift.mv_crystal * double(cr_read.mv_at_ns - cr_last.mv_at_ns));
        return std::array<int64_t, 2>{v_none, v_crystal};
    };
    const auto offBy = [this, &offAlong](const Level& cr_of, const Read& cr_read) {
        const std::array<int64_t, 2> v_along = offAlong(cr_of, cr_read);
        const int64_t v_off = std::llabs(v_along[0]) <= std::llabs(v_along[1]) ? v_along[0] : v_along[1];
        return std::make_pair(v_off, std::llabs(v_off) <= mv_bounds.mv_agree_ns);
    };
    // How far a report lies off the level, as a step of the report clock: against the level's
    // reports after the stream's first once two tell one. A sender may time its first report
    // before its own latency is settled, and off by less than the agree limit it joins the
    // level, whose few reports it pulls; taken off every report after the step, that error
    // would stay in each of them as long as the first is kept. While those reports tell no
    // drift of their own, they run along the wall clock (the video's, or none) that the whole
    // level's line lies closer to (for a step, unlike a jitter, the smaller of the two
    // readings is not the likelier).
    const auto sizeOf = [&](const Level& cr_of, const Read& cr_read) {
        if (cr_of.mv_reads.size() < 3 || !cr_of.mv_reads.front().mv_first) {
            return offBy(cr_of, cr_read).first;
        }
        Level v_after;
        v_after.mv_reads.assign(cr_of.mv_reads.begin() + 1, cr_of.mv_reads.end());
        const std::array<int64_t, 2> v_along = offAlong(v_after, cr_read);
        if (v_along[0] == v_along[1]) {
            return v_along[0]; // along their own line, or no wall clock drifts
        }
        bool v_fitted = false;
        const int64_t v_from = cr_of.At(cr_of.mv_reads.front().mv_at_ns, cr_drift, mv_bounds.mv_agree_ns, v_fitted);
        const int64_t v_span = cr_of.mv_reads.back().mv_at_ns - cr_of.mv_reads.front().mv_at_ns;
        if (!v_fitted || v_span <= 0) {
            return offBy(cr_of, cr_read).first;
        }
        const double v_slope =
            double(cr_of.At(cr_of.mv_reads.back().mv_at_ns, cr_drift, mv_bounds.mv_agree_ns, v_fitted) - v_from) /
            double(v_span);
        return std::fabs(v_slope - cr_drift.mv_crystal) < std::fabs(v_slope) ? v_along[1] : v_along[0];
    };
    for (auto p_report = p_begin; p_report != cr_reports.end(); ++p_report) {
        const Report& cr_report = *p_report;
        const std::optional<int64_t> v_capture = cr_floor.CaptureOf(cr_report.mv_media_ns);
        if (!v_capture) {
            continue;
        }
        cr_report.mv_steps_ns = v_steps_ns;
        cr_report.mv_told = false;
        cr_report.mv_off = false;
        const Read v_read{*v_capture, static_cast<int64_t>(cr_report.mv_ntp_ns) - *v_capture - v_steps_ns,
                          cr_report.mv_first};
        if (v_level.mv_reads.empty() || offBy(v_level, v_read).second) {
            v_level.mv_reads.push_back(v_read);
            cr_report.mv_told = v_level.Told();
            if (v_held && v_level.Told()) {
                cp_held->mv_off = true;
            }
            v_held.reset();
            continue;
        }
        if (v_held) {
            Level v_held_level;
            v_held_level.mv_reads.push_back(*v_held);
            if (offBy(v_held_level, v_read).second) {
                // The change as the two reports that tell it tell it, or as the other stream's
                // report clock stepped about then by about as much (the same step).
                // While the level's line tells no drift, the change is read along either wall
                // clock: over the seconds between a level's single report and the change, the
                // two readings lie apart by the drift (tens of ms), and the one that places the
                // reports closer is no better told; it is the other's step if it is so along either.
                int64_t v_step = (sizeOf(v_level, *v_held) + sizeOf(v_level, v_read)) / 2;
                const std::array<int64_t, 2> v_held_along = offAlong(v_level, *v_held);
                const std::array<int64_t, 2> v_read_along = offAlong(v_level, v_read);
                const int64_t v_along[2] = {(v_held_along[0] + v_read_along[0]) / 2, (v_held_along[1] + v_read_along[1]) / 2};
                const int64_t v_after = v_level.mv_reads.back().mv_at_ns;
                bool v_same_span = false; // the other's step was taken between the same reports
                for (const Step& cr_same : cr_other) {
                    if (std::llabs(cr_same.mv_by_ns - v_along[0]) > SAME_STEP_NS &&
                        std::llabs(cr_same.mv_by_ns - v_along[1]) > SAME_STEP_NS) {
                        continue;
                    }
                    const bool v_span = cr_same.mv_after_ns < v_held->mv_at_ns && v_after < cr_same.mv_at_ns;
                    if (v_span || std::llabs(cr_same.mv_at_ns - v_held->mv_at_ns) <= SAME_STEP_WITHIN_NS) {
                        v_step = cr_same.mv_by_ns;
                        v_same_span = v_same_span || v_span;
                    }
                }
                // Before the level was told, a change is a first report that was off, unless the
                // other stream's report clock took the same step between the same two reports:
                // the camera's clock was set while this level had one report, which was right.
                // One larger than a first report is ever off is read both ways (v_large_steps;
                // see Relation), unless the other stream's reports span it: had both report
                // clocks stepped, the other's level would show it (the same span, above), so
                // this one stepped alone. (Not when the stream's media clock began anew by about
                // as much: a report read by the clock before was off by the jump, as a first
                // report off.)
                const bool v_large = std::llabs(v_step) > mv_bounds.mv_first_off_most_ns;
                const bool v_other_spans = v_other_from_ns <= v_before_held_ns &&
                                           !cr_floor.NewClockBy(v_step, SAME_STEP_NS);
                if (v_level.Told() || v_same_span || (v_large && (v_large_steps || v_other_spans))) {
                    // A step of the stream's report clock: taken off this report and the rest.
                    v_level.mv_steps.push_back({v_held->mv_at_ns, v_step, v_after});
                    v_steps_ns += v_step;
                    cr_report.mv_steps_ns = cp_held->mv_steps_ns = v_steps_ns;
                    cr_report.mv_told = cp_held->mv_told = true;
                    v_level.mv_reads.push_back({v_held->mv_at_ns, v_held->mv_level_ns - v_step});
                    v_level.mv_reads.push_back({v_read.mv_at_ns, v_read.mv_level_ns - v_step});
                } else {
                    // The level before was a report that was off.
                    ++v_level.mv_resets;
                    v_level.mv_large_resets += v_large ? 1 : 0;
                    v_level.mv_reads = {*v_held, v_read};
                    v_level.mv_told_before = false;
                    cr_report.mv_told = cp_held->mv_told = true;
                }
                v_held.reset();
                continue;
            }
        }
        if (v_held && v_level.Told()) {
            cp_held->mv_off = true;
        }
        v_before_held_ns = v_held ? v_held->mv_at_ns : v_level.mv_reads.back().mv_at_ns;
        v_held = v_read;
        cp_held = &cr_report;
    }
    // A change held after a level was told may be a step of the report clock (the next report
    // tells); one of a level not told is as likely a first report that was off.
    if (v_held && v_level.Told()) {
        v_level.mv_held = Step{v_held->mv_at_ns, offBy(v_level, *v_held).first, v_level.mv_reads.back().mv_at_ns};
    }
    return v_level;
}

// When the oldest report kept of a stream was captured, by its floor (none: never).
int64_t ReportRelation::firstCapture(const std::deque<Report>& cr_reports, const StreamFloor& cr_floor)
{
    for (const Report& cr_report : cr_reports) {
        if (const std::optional<int64_t> v_capture = cr_floor.CaptureOf(cr_report.mv_media_ns)) {
            return *v_capture;
        }
    }
    return INT64_MAX;
}

std::vector<ReportRelation::Step> ReportRelation::stepsOf(const std::vector<Step>& cr_told, const Level& cr_level)
{
    std::vector<Step> v_steps = cr_told;
    if (cr_level.mv_held) {
        v_steps.push_back(*cr_level.mv_held);
    }
    return v_steps;
}

// A change of a level not yet told that is larger than a first report is ever off is either
// that stream's report clock stepping after a first report (which may itself have been a little
// off), or a step of both report clocks before the other stream's first report, whose level
// then lies after it: the reports alone cannot tell which. The reading that tells the smaller
// difference stands, for the audio's way rarely takes seconds longer than the video's.
std::optional<ReportRelation::Told> ReportRelation::Relation(const StreamFloor& cr_video,
                                                             const StreamFloor& cr_audio) const
{
    std::vector<Step> v_steps = mv_video_steps;
    bool v_large = false;
    std::optional<Told> v_told = relationOf(cr_video, cr_audio, false, v_steps, v_large);
    if (v_large) {
        std::vector<Step> v_other_steps = mv_video_steps;
        bool v_unused = false;
        const std::optional<Told> v_other = relationOf(cr_video, cr_audio, true, v_other_steps, v_unused);
        if (v_other && (!v_told || std::llabs(v_other->mv_audio_later_ns) < std::llabs(v_told->mv_audio_later_ns))) {
            mv_video_steps = v_other_steps;
            return v_other;
        }
        // Read again the way that stands, which the reports keep.
        v_steps = mv_video_steps;
        v_told = relationOf(cr_video, cr_audio, false, v_steps, v_unused);
    }
    mv_video_steps = v_steps;
    return v_told;
}

std::optional<ReportRelation::Told> ReportRelation::relationOf(const StreamFloor& cr_video, const StreamFloor& cr_audio,
                                                               bool v_large_steps, std::vector<Step>& r_video_steps,
                                                               bool& r_large) const
{
    const Drift v_drift{std::fabs(cr_video.Rate()) + mv_bounds.mv_drift_margin, -cr_video.Rate()};
    const int64_t v_video_first = firstCapture(mv_reports[VIDEO], cr_video);
    const int64_t v_audio_first = firstCapture(mv_reports[AUDIO], cr_audio);
    // Each stream's level is read with the other's steps, told or held, so that a step of both
    // report clocks taken while one level had a single report is taken as the other's: the
    // video's is read again with the audio's when it took a change for a first report off.
    Level v_video = levelOf(mv_reports[VIDEO], cr_video, v_drift, {}, v_audio_first, v_large_steps);
    if (v_video.mv_resets > 0) {
        const Level v_audio =
            levelOf(mv_reports[AUDIO], cr_audio, v_drift, stepsOf(r_video_steps, v_video), v_video_first, v_large_steps);
        if (!v_audio.mv_steps.empty() || v_audio.mv_held) {
            v_video = levelOf(mv_reports[VIDEO], cr_video, v_drift, stepsOf(v_audio.mv_steps, v_audio), v_audio_first,
                              v_large_steps);
        }
    }
    for (const Step& cr_step : v_video.mv_steps) {
        const auto p_same = std::find_if(r_video_steps.begin(), r_video_steps.end(), [&cr_step](const Step& cr_told) {
            return std::llabs(cr_told.mv_at_ns - cr_step.mv_at_ns) <= SAME_STEP_NS;
        });
        if (p_same != r_video_steps.end()) {
            *p_same = cr_step;
        } else {
            r_video_steps.push_back(cr_step);
        }
    }
    while (r_video_steps.size() > mv_bounds.mv_kept) {
        r_video_steps.erase(r_video_steps.begin());
    }
    Level v_audio =
        levelOf(mv_reports[AUDIO], cr_audio, v_drift, stepsOf(r_video_steps, v_video), v_video_first, v_large_steps);
    r_large = v_video.mv_large_resets > 0 || v_audio.mv_large_resets > 0;
    if (v_video.mv_reads.empty() || v_audio.mv_reads.empty()) {
        return std::nullopt;
    }
    Told v_told;
    v_told.mv_told = v_video.Told() && v_audio.Told();
    v_told.mv_full = v_told.mv_told && v_video.mv_reads.size() >= mv_bounds.mv_told_by &&
                     v_audio.mv_reads.size() >= mv_bounds.mv_told_by;
    // A sender may time its first report before its own latency is settled: off by less than
    // the agree limit, it joined its stream's level, and of its few reports it pulls the centre
    // (by half its error while they are two). Further from the next report than two reports'
    // jitter, one of them is off, and only the next one tells which: until it comes, the
    // difference is unsure; once the two after the first agree and it lies off both, the level
    // is read without it. Where those two lie apart as well, the reports jitter by more than
    // that (or by turns either way, when the centre of three lies off by half the jitter): the
    // difference is unsure until a fourth report, by which the first one pulls it little.
    const auto apart = [&v_drift](const Read& cr_a, const Read& cr_b) {
        const int64_t v_none = cr_b.mv_level_ns - cr_a.mv_level_ns;
        const int64_t v_crystal = v_none - static_cast<int64_t>(v_drift.mv_crystal * double(cr_b.mv_at_ns - cr_a.mv_at_ns));
        return std::min(std::llabs(v_none), std::llabs(v_crystal));
    };
    const int64_t v_apart_most = mv_bounds.mv_first_apart_ns;
    for (Level* p_level : {&v_video, &v_audio}) {
        std::vector<Read>& r_reads = p_level->mv_reads;
        if (r_reads.size() < 2 || !r_reads.front().mv_first || apart(r_reads[0], r_reads[1]) <= v_apart_most) {
            continue;
        }
        if (r_reads.size() == 2) {
            v_told.mv_unsure = true;
        } else if (apart(r_reads[1], r_reads[2]) <= v_apart_most) {
            if (apart(r_reads[0], r_reads[2]) > v_apart_most) {
                r_reads.erase(r_reads.begin());
            }
        } else if (r_reads.size() == 3) {
            v_told.mv_unsure = true;
        }
    }
    const size_t v_count = v_told.mv_told ? std::min(mv_bounds.mv_told_by, v_audio.mv_reads.size()) : 1;
    std::vector<int64_t> v_differences;
    for (size_t v_at = v_audio.mv_reads.size() - v_count; v_at < v_audio.mv_reads.size(); ++v_at) {
        const Read& cr_read = v_audio.mv_reads[v_at];
        bool v_fitted = false;
        v_differences.push_back(v_video.At(cr_read.mv_at_ns, v_drift, mv_bounds.mv_agree_ns, v_fitted) - cr_read.mv_level_ns);
    }
    v_told.mv_audio_later_ns = centre(v_differences.data(), v_differences.size(), mv_bounds.mv_agree_ns);
    // How closely the reports tell it: how closely the centre of the audio's is known, and
    // that of the video's offs their level (with the number of reports, the fewer).
    std::vector<int64_t> v_video_off;
    const size_t v_video_from = v_video.mv_reads.size() > mv_bounds.mv_told_by ? v_video.mv_reads.size() - mv_bounds.mv_told_by : 0;
    for (size_t v_at = v_video_from; v_at < v_video.mv_reads.size(); ++v_at) {
        bool v_fitted = false;
        const Read& cr_read = v_video.mv_reads[v_at];
        v_video_off.push_back(cr_read.mv_level_ns - v_video.At(cr_read.mv_at_ns, v_drift, mv_bounds.mv_agree_ns, v_fitted));
    }
    const double v_audio_error = centreError(v_differences, mv_bounds.mv_agree_ns);
    const double v_video_error = centreError(v_video_off, mv_bounds.mv_agree_ns);
    v_told.mv_reports = std::min(v_differences.size(), v_video_off.size());
    v_told.mv_error_ns = static_cast<int64_t>(std::sqrt(v_audio_error * v_audio_error + v_video_error * v_video_error));
    if (std::llabs(v_told.mv_audio_later_ns) > mv_bounds.mv_most_ns) {
        return std::nullopt;
    }
    return v_told;
}

} // namespace DURedEzo_RazirOvEVud
