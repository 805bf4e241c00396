// DURedEzo_H264ClockModel.cpp
#include "DURedEzo_H264ClockModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr int64_t MS = 1000000;
constexpr size_t REPORTS_WAITING = 3; // reports of a stream whose packets have come that wait
constexpr int64_t FLOOR_MOVED_NS = MS; // a floor that moved this much reads the reports anew
// How many of its errors a difference told by n reports of each stream must lie from none to
// tell more than their jitter: Student's t at 97.5 % for n - 1 degrees of freedom (an error
// read from a few reports' spread is itself rough), 2 from ten reports on. Held at its value
// for four reports below that: the error of two or three reports is their half difference or
// about, which tells so little that a t of 4.3 or 12.7 would only hold off the reports until
// the fourth (15 s at reports every 5 s), the arrival standing meanwhile.
double ErrorsToTell(size_t v_reports)
{
    static const double T_BY_REPORTS[] = {3.18, 3.18, 3.18, 3.18, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31};
    return v_reports < sizeof(T_BY_REPORTS) / sizeof(T_BY_REPORTS[0]) ? T_BY_REPORTS[v_reports] : 2.0;
}
// A report's RTP time lies no further than this before the first packet of its clock (sent as
// the clock began, before that packet was captured).
constexpr int64_t REPORT_AHEAD_NS = 100 * MS;
// A stream's lowest points this far apart tell its rate roughly (within their few ms of jitter
// over a second, a tenth or two of a percent): too little to run by, enough to tell whether it
// runs nearer the other stream's rate or the nominal one when those lie half a percent apart.
constexpr int64_t ROUGH_RATE_SPAN_NS = 1000 * MS;

} // namespace

CameraClockModel::Bounds CameraClockModel::Default()
{
    Bounds v_bounds;
    StreamFloor::Bounds v_floor;
    v_floor.mv_window_ns = Limits::H264_CLOCK_WINDOW_MS * MS;
    v_floor.mv_anchor_ns = Limits::H264_CLOCK_ANCHOR_MS * MS;
    v_floor.mv_rate_span_ns = Limits::H264_CLOCK_RATE_SPAN_MS * MS;
    v_floor.mv_rate_limit = Limits::H264_CLOCK_RATE_LIMIT;
    v_floor.mv_slice_ns = Limits::H264_CLOCK_SLICE_MS * MS;
    v_floor.mv_below_ns = Limits::H264_CLOCK_BELOW_MS * MS;
    v_floor.mv_settle_ns = Limits::H264_CLOCK_SETTLE_MS * MS;
    v_floor.mv_jump_ns = Limits::H264_VIDEO_JUMP_MS * MS; // B-frames, a camera that skips frames
    v_floor.mv_exact_spacing = false;
    v_bounds.mv_floor[VIDEO] = v_floor;
    v_floor.mv_jump_ns = Limits::H264_AUDIO_JUMP_MS * MS; // audio packets follow one another exactly
    v_floor.mv_exact_spacing = true;
    v_bounds.mv_floor[AUDIO] = v_floor;
    v_bounds.mv_reports.mv_agree_ns = Limits::H264_REPORTS_AGREE_MS * MS;
    v_bounds.mv_reports.mv_drift_margin = Limits::H264_REPORT_DRIFT_MARGIN;
    v_bounds.mv_reports.mv_kept = Limits::H264_REPORTS_KEPT;
    v_bounds.mv_reports.mv_told_by = Limits::H264_REPORTS_TOLD_BY;
    v_bounds.mv_reports.mv_most_ns = Limits::H264_AUDIO_LAG_MOST_MS * MS;
    v_bounds.mv_reports.mv_first_off_most_ns = Limits::H264_FIRST_REPORT_OFF_MOST_MS * MS;
    v_bounds.mv_reports.mv_first_apart_ns = Limits::H264_FIRST_REPORTS_APART_MS * MS;
    v_bounds.mv_pending_max = Limits::H264_PENDING_REPORTS_MAX;
    v_bounds.mv_report_late_ns = Limits::H264_REPORT_LATE_MS * MS;
    v_bounds.mv_reread_ns = Limits::H264_REPORTS_REREAD_MS * MS;
    v_bounds.mv_drift_span_ns = Limits::H264_DRIFT_SPAN_MS * MS;
    v_bounds.mv_drift_least = Limits::H264_DRIFT_LEAST;
    v_bounds.mv_stand_in_ns = Limits::H264_REPORTS_STAND_IN_MS * MS;
    return v_bounds;
}

CameraClockModel::CameraClockModel(const Bounds& cr_bounds) : mv_bounds(cr_bounds), mv_reports(cr_bounds.mv_reports)
{
}

int64_t CameraClockModel::NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq,
                                     uint32_t v_rtp)
{
    std::unique_ptr<StreamFloor>& rp_floor = mp_floor[v_stream];
    if (!rp_floor) {
        rp_floor.reset(new StreamFloor(v_rate, mv_bounds.mv_floor[v_stream]));
    }
    priorRate(v_stream);
    // A stream whose packets are held is told as the other's come (see priorRate).
    const Stream v_other = v_stream == AUDIO ? VIDEO : AUDIO;
    if (mp_floor[v_other] && mp_floor[v_other]->Held(v_arrival_ns)) {
        priorRate(v_other);
    }
    const int64_t v_glued = rp_floor->NotePacket(v_arrival_ns, v_seq, v_rtp);
    std::vector<Pending>& r_pending = mv_pending[v_stream];
    // A clock that began anew, with no report waiting for it: how late its reports come is
    // learned anew (a report taken just before its packets came, by the clock before, tells
    // a lateness off by the jump, and the next ones looked for as late would fit that clock).
    if (v_glued != 0 && r_pending.empty()) {
        mv_report_late[v_stream].reset();
    }
    r_pending.erase(std::remove_if(r_pending.begin(), r_pending.end(),
                                   [this, v_stream](const Pending& cr_report) { return noteReport(v_stream, cr_report, false); }),
                    r_pending.end());
    return v_glued;
}

// Until a stream's own points tell its rate, it runs at the other's: one camera's crystal (the
// video's first, the audio's when the video's packets were held on their way). A stream whose
// packets are held (a stall) is told it as the other's packets come, so that it does not run on
// over the stall at what it was told before the other's rate was known (the nominal rate).
// Its points, too few to run by, still tell whether it runs nearer the other's rate or the
// nominal one: nearer the nominal one, the two run on crystals of their own, and it runs at what
// its points tell roughly, counted as much as they span, as the floor counts a rate told over a
// short span (the nominal rate lets a crystal of its own run off over a stall by all its error;
// the rough rate so counted, by a part of that and a part of the rough rate's own error). So
// while its packets are held or come in a burst (which tells no rate), and as much once they
// come at their pace again: its floor's stretch reaches back over the stall, and the other's
// rate taken then would put the floor off by the two rates' difference over it.
void CameraClockModel::priorRate(Stream v_stream)
{
    const Stream v_other = v_stream == AUDIO ? VIDEO : AUDIO;
    if (!mp_floor[v_other] || !mp_floor[v_other]->RateSpans(mv_bounds.mv_floor[v_other].mv_rate_span_ns)) {
        return;
    }
    StreamFloor& r_floor = *mp_floor[v_stream];
    const double v_rate = mp_floor[v_other]->Rate();
    double v_counted = 0.0;
    const std::optional<double> v_rough = r_floor.RoughRate(ROUGH_RATE_SPAN_NS, &v_counted);
    r_floor.SetPriorRate(!v_rough || std::fabs(*v_rough - v_rate) <= std::fabs(*v_rough) ? v_rate : v_counted);
}

// Notes a report whose media time its stream's floor can tell; false when it cannot yet.
bool CameraClockModel::noteReport(Stream v_stream, const Pending& cr_report, bool v_as_it_comes)
{
    // The first report is read by the clock whose packets were coming when it came; the next
    // ones are looked for as late as the last came (a report of a clock whose packets have not
    // come yet fits no clock there, and waits). A report that comes in a backlog (held with
    // the packets, then let go with them, in their order) is read as it comes by the clock of
    // the packets just before it (their arrival times, a burst's, tell no order), or by a clock
    // before it where that one places it before its own first packet (the burst's jitter let
    // the report come after the first packets of a clock that began anew), and tells
    // nothing of how late the next one comes: each of a backlog's reports is later than the
    // one after it by their distance, and the next one looked for as late as it came would fit
    // the clock before one that began anew.
    if (!mp_floor[v_stream]) {
        return false;
    }
    const StreamFloor& cr_floor = *mp_floor[v_stream];
    const std::optional<int64_t>& cr_late = mv_report_late[v_stream];
    const bool v_in_backlog = !cr_floor.AtPace(cr_report.mv_arrival_ns);
    std::optional<int64_t> v_media =
        v_in_backlog && v_as_it_comes ? cr_floor.MediaBegun(cr_report.mv_rtp, REPORT_AHEAD_NS)
        : cr_late && !v_in_backlog
            ? cr_floor.MediaNear(cr_report.mv_rtp, cr_report.mv_arrival_ns - *cr_late, mv_bounds.mv_report_late_ns)
            : cr_floor.MediaAsOf(cr_report.mv_rtp, cr_report.mv_arrival_ns);
    // And no backlog holds a report longer than the floor's window: a reading further from when
    // it came is by a wrong clock (one that began hours apart, whose RTP times wrap between),
    // and the report is read by the clock that places it closest (or waits for its packets,
    // when none places it within the window).
    const int64_t v_held_most = mv_bounds.mv_floor[v_stream].mv_window_ns;
    if (v_media && v_in_backlog && v_as_it_comes &&
        std::llabs(cr_report.mv_arrival_ns - *cr_floor.CaptureOf(*v_media)) > v_held_most) {
        v_media = cr_floor.MediaNear(cr_report.mv_rtp, cr_report.mv_arrival_ns, v_held_most);
    }
    if (v_media && !v_in_backlog) {
        mv_report_late[v_stream] = cr_report.mv_arrival_ns - *cr_floor.CaptureOf(*v_media);
    }
    if (v_media) {
        mv_reports.Note(static_cast<ReportRelation::Stream>(v_stream), cr_report.mv_ntp_ns, *v_media);
        mv_told.mv_valid = false;
    }
    return v_media.has_value();
}

void CameraClockModel::NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns)
{
    mv_report_came[v_stream] = true;
    const Pending v_report{v_ntp_ns, v_rtp, v_arrival_ns};
    if (noteReport(v_stream, v_report, true)) {
        return;
    }
    std::vector<Pending>& r_pending = mv_pending[v_stream];
    if (mv_bounds.mv_pending_max > 0 && r_pending.size() >= mv_bounds.mv_pending_max) {
        r_pending.erase(r_pending.begin());
    }
    r_pending.push_back(v_report);
    // Reports that keep waiting while their packets come: the last one taken came late itself
    // (held on its way); they are read by the clock of their arrival again.
    if (mv_report_late[v_stream] && r_pending.size() >= REPORTS_WAITING && mp_floor[v_stream]) {
        mv_report_late[v_stream].reset();
        r_pending.erase(std::remove_if(r_pending.begin(), r_pending.end(),
                                       [this, v_stream](const Pending& cr_held) { return noteReport(v_stream, cr_held, false); }),
                        r_pending.end());
    }
}

std::optional<int64_t> CameraClockModel::MediaOf(Stream v_stream, uint16_t v_seq, uint32_t v_rtp) const
{
    return mp_floor[v_stream] ? mp_floor[v_stream]->MediaOf(v_seq, v_rtp) : std::nullopt;
}

std::optional<int64_t> CameraClockModel::MediaOf(Stream v_stream, uint32_t v_rtp) const
{
    return mp_floor[v_stream] ? mp_floor[v_stream]->MediaOf(v_rtp) : std::nullopt;
}

std::optional<int64_t> CameraClockModel::VideoCaptureOf(int64_t v_media_ns) const
{
    return mp_floor[VIDEO] ? mp_floor[VIDEO]->CaptureOf(v_media_ns) : std::nullopt;
}

std::optional<ReportRelation::Told> CameraClockModel::relation(int64_t v_now_ns) const
{
    if (!mp_floor[VIDEO] || !mp_floor[AUDIO]) {
        return std::nullopt;
    }
    const int64_t v_floors[2] = {*mp_floor[VIDEO]->CaptureOf(0), *mp_floor[AUDIO]->CaptureOf(0)};
    if (!mv_told.mv_valid || std::llabs(v_now_ns - mv_told.mv_at_ns) >= mv_bounds.mv_reread_ns ||
        std::llabs(v_floors[VIDEO] - mv_told.mv_floors_ns[VIDEO]) > FLOOR_MOVED_NS ||
        std::llabs(v_floors[AUDIO] - mv_told.mv_floors_ns[AUDIO]) > FLOOR_MOVED_NS) {
        mv_told.mv_told = mv_reports.Relation(*mp_floor[VIDEO], *mp_floor[AUDIO]);
        mv_told.mv_valid = true;
        mv_told.mv_at_ns = v_now_ns;
        mv_told.mv_floors_ns[VIDEO] = v_floors[VIDEO];
        mv_told.mv_floors_ns[AUDIO] = v_floors[AUDIO];
    }
    return mv_told.mv_told;
}

std::optional<CameraClockModel::AudioPlace> CameraClockModel::PlaceAudio(uint16_t v_seq, uint32_t v_rtp,
                                                                        int64_t v_now_ns)
{
    if (!mp_floor[VIDEO] || !mp_floor[AUDIO]) {
        return std::nullopt;
    }
    AudioPlace v_place;
    v_place.mv_media_ns = *mp_floor[AUDIO]->MediaOf(v_seq, v_rtp);
    int64_t v_capture = *mp_floor[AUDIO]->CaptureOf(v_place.mv_media_ns);
    // The reports' difference once both levels are told; until then the newest report of each
    // stands in only when it tells more than first reports may be off (audio that lags).
    const std::optional<ReportRelation::Told> v_relation = relation(v_now_ns);
    if (!mv_stand_in) {
        mv_stand_in = v_relation && std::llabs(v_relation->mv_audio_later_ns) > mv_bounds.mv_stand_in_ns;
    }
    // Told reports place it once they tell more than their own jitter (a difference within
    // a few of its errors, by how many reports tell it, is no better than the arrival's), or once
    // as many reports of each stream as tell it at most do (their error stands then, and their
    // centre is the best told of the difference, which the arrival never tells), and from then on.
    // Not while a stream's first report and the next lie apart (unsure): either may be off, and
    // the difference of two pulled by it moved the audio again as the next reports came. But
    // audio that the newest reports stood in for is placed by the told ones as before (it moved
    // by them already, and the arrival would take it back hundreds of milliseconds), and so is
    // audio whose arrivals have not settled (after a stall, reordered, the floors swing by tens
    // of milliseconds, where the first report pulls the difference by half its error at most).
    mv_by_reports = mv_by_reports ||
                    (v_relation && v_relation->mv_told && (!v_relation->mv_unsure || *mv_stand_in || !Settled(v_now_ns)) &&
                     (std::llabs(v_relation->mv_audio_later_ns) >
                          ErrorsToTell(v_relation->mv_reports) * double(v_relation->mv_error_ns) ||
                      v_relation->mv_full));
    if (v_relation && ((v_relation->mv_told && mv_by_reports) || (!v_relation->mv_told && *mv_stand_in))) {
        v_capture -= v_relation->mv_audio_later_ns;
        v_place.mv_by_reports = true;
        v_place.mv_told = v_relation->mv_told;
        v_place.mv_later_ns = v_relation->mv_audio_later_ns;
        v_place.mv_error_ns = v_relation->mv_error_ns;
    }
    v_place.mv_video_media_ns = *mp_floor[VIDEO]->MediaAt(v_capture);
    v_place.mv_settled = Settled(v_now_ns);
    v_place.mv_swinging =
        !v_place.mv_by_reports && (!mp_floor[VIDEO]->AtPace(v_now_ns) || !mp_floor[AUDIO]->AtPace(v_now_ns));
    v_place.mv_drifting = mp_floor[VIDEO]->RateSpans(mv_bounds.mv_drift_span_ns) &&
                          mp_floor[AUDIO]->RateSpans(mv_bounds.mv_drift_span_ns) &&
                          std::fabs(mp_floor[AUDIO]->Rate() - mp_floor[VIDEO]->Rate()) > mv_bounds.mv_drift_least;
    return v_place;
}

bool CameraClockModel::Settled(Stream v_stream, int64_t v_now_ns) const
{
    return mp_floor[v_stream] && mp_floor[v_stream]->Settled(v_now_ns);
}

bool CameraClockModel::Settled(int64_t v_now_ns) const
{
    return Settled(VIDEO, v_now_ns) && Settled(AUDIO, v_now_ns);
}

bool CameraClockModel::ReportsTold(int64_t v_now_ns) const
{
    const std::optional<ReportRelation::Told> v_relation = relation(v_now_ns);
    return v_relation && v_relation->mv_told;
}

bool CameraClockModel::ReportsCame() const
{
    return mv_report_came[VIDEO] && mv_report_came[AUDIO];
}

} // namespace DURedEzo_RazirOvEVud
