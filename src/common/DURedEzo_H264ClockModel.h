// DURedEzo_H264ClockModel.h
// The camera's clock as the box sees it, one model per pipeline (no GStreamer here; every
// time in nanoseconds of the box's monotonic clock): each of the camera's two streams maps
// its media times to when they were captured, learned from the arrival of its packets
// (DURedEzo_H264StreamFloor.h), and the camera's sender reports tell, as hints, how much later
// the audio comes on its way than the video of the same moment
// (DURedEzo_H264ReportRelation.h). What the recording asks of it:
// - a picture's capture, for the name of the segment it begins (shown on the wall clock as it
//   stands when the name is written; the model never reads the wall clock);
// - where an audio packet goes on the video's media times: at the video captured at the
//   same moment;
// - whether the arrivals have settled, so that neither is asked while a backlog (a burst
//   after a stall, first packets read late) still moves the answer.
// A delay that the network adds and takes away slowly cannot be told from the capture: the
// times are late by it while it lasts.
//
// Thread: one user at a time (the pipeline's start watch takes a lock around it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DURedEzo_H264ReportRelation.h"
#include "DURedEzo_H264StreamFloor.h"

namespace DURedEzo_RazirOvEVud {

class CameraClockModel
{
public:
    enum Stream { VIDEO = 0, AUDIO = 1 };

    struct Bounds {
        StreamFloor::Bounds mv_floor[2];
        ReportRelation::Bounds mv_reports;
        size_t mv_pending_max;     // reports kept whose packets have not come
        int64_t mv_report_late_ns; // a report's media time is captured within this of as late as its stream's last report came
        int64_t mv_reread_ns;      // the reports are read against the floors anew this often
        int64_t mv_drift_span_ns;  // rates told over this long tell the streams' clocks drift apart
        double mv_drift_least;     // by more than this
        int64_t mv_stand_in_ns;    // until the levels are told, a difference further off than this stands in
    };
    /// The product's bounds (DURedEzo_Limits.h).
    static Bounds Default();

    explicit CameraClockModel(const Bounds& cr_bounds = Default());

    /// A packet of a stream, of RTP clock rate v_rate, came at v_arrival_ns. Returns by how
    /// much its stream's media clock was glued (0: none; see StreamFloor).
    int64_t NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns, uint16_t v_seq, uint32_t v_rtp);
    /// A sender report of a stream, come at v_arrival_ns: the camera's wall clock v_ntp_ns at
    /// RTP time v_rtp. A report that comes before the packets of its clock (a stream that lags
    /// on its way, a clock that began anew) is kept for them (the last few). One that comes in a
    /// backlog is read by the clock of the packets before it, or by a clock before that one
    /// where it would lie before that clock's first packet (a clock that began anew, whose first
    /// packets the burst let come before it); one that a reading places further from when it
    /// came than the floor's window, by the clock that places it closest.
    void NoteReport(Stream v_stream, uint64_t v_ntp_ns, uint32_t v_rtp, int64_t v_arrival_ns);

    /// The media time of a packet of a stream (see StreamFloor::MediaOf); nothing before
    /// the stream's first packet.
    std::optional<int64_t> MediaOf(Stream v_stream, uint16_t v_seq, uint32_t v_rtp) const;
    std::optional<int64_t> MediaOf(Stream v_stream, uint32_t v_rtp) const;
    /// When a media time of the video was captured.
    std::optional<int64_t> VideoCaptureOf(int64_t v_media_ns) const;

    struct AudioPlace {
        int64_t mv_media_ns = 0;       // the audio packet's own media time
        int64_t mv_video_media_ns = 0; // the video's media time of the same capture
        bool mv_by_reports = false;    // the reports told the audio's delay against the video's
        bool mv_told = false;          // by their told levels (else the newest report of each stood in)
        int64_t mv_later_ns = 0;       // the audio comes this much later on its way, as they tell it
        int64_t mv_error_ns = 0;       // and how closely (a standard error, by their spread)
        bool mv_settled = false;       // both streams' arrivals had settled
        bool mv_drifting = false;      // the streams' clocks drift apart (as their rates tell over a while)
        // Placed by the arrival while either stream's packets come in a backlog (a burst after a
        // stall): each floor falls with every packet of its burst, the two in turns, and the
        // place swings by tens of ms for a moment. (The reports are read anew as the floors move,
        // and a place by them does not swing so.)
        bool mv_swinging = false;
    };
    /// Where an audio packet goes; nothing before both streams' first packets. Until the
    /// reports' levels are told, the first call decides whether the newest report of each
    /// stream stands in for them, and later calls keep that, so that the audio moves once at
    /// most, when they are told.
    std::optional<AudioPlace> PlaceAudio(uint16_t v_seq, uint32_t v_rtp, int64_t v_now_ns);

    /// Both streams' arrivals have settled at v_now_ns (a stream without packets has not).
    bool Settled(int64_t v_now_ns) const;
    bool Settled(Stream v_stream, int64_t v_now_ns) const;
    /// Both streams' report levels are told (the relation the audio is placed by is final).
    bool ReportsTold(int64_t v_now_ns) const;
    /// A report of each stream has come.
    bool ReportsCame() const;
    /// The audio's first packet may be placed: both streams' arrivals have settled, neither
    /// floor is carried over a stall at a rate that nothing told (the audio goes by both, and
    /// one anchored before the stall and the other after it lie apart by the clock's error over
    /// the stall; see StreamFloor::Carried), and once a report of each stream has come, the
    /// reports have told how much later the audio comes.
    bool ReadyForAudio(int64_t v_now_ns) const
    {
        return Settled(v_now_ns) && !mp_floor[VIDEO]->Carried() && !mp_floor[AUDIO]->Carried() &&
               (!ReportsCame() || ReportsTold(v_now_ns));
    }

private:
    struct Pending {
        uint64_t mv_ntp_ns;
        uint32_t mv_rtp;
        int64_t mv_arrival_ns;
    };
    // Tells a stream's floor the rate it runs at until its own points tell one.
    void priorRate(Stream v_stream);
    // v_as_it_comes: noted as it comes (else a report that waited is read again).
    bool noteReport(Stream v_stream, const Pending& cr_report, bool v_as_it_comes);
    std::optional<ReportRelation::Told> relation(int64_t v_now_ns) const;

    const Bounds mv_bounds;
    std::unique_ptr<StreamFloor> mp_floor[2]; // once the stream's first packet came
    ReportRelation mv_reports;
    std::vector<Pending> mv_pending[2];
    bool mv_report_came[2] = {false, false};
    std::optional<bool> mv_stand_in; // decided by the first audio placed
    // What the reports told, read anew with each report, as the floors move on and when a floor
    // moves by more than a millisecond (each audio packet would read them all again otherwise).
    struct Told {
        bool mv_valid = false;
        int64_t mv_at_ns = 0;
        int64_t mv_floors_ns[2] = {0, 0}; // each floor's capture of media time 0 then
        std::optional<ReportRelation::Told> mv_told;
    };
    mutable Told mv_told;
    bool mv_by_reports = false;      // the told reports place the audio (once they tell more than their jitter)
    // How much later each stream's last report came than its media time was captured (by its
    // floor): where the next one is looked for.
    std::optional<int64_t> mv_report_late[2];
};

} // namespace DURedEzo_RazirOvEVud
