// DURedEzo_H264Arrivals.cpp
#include "DURedEzo_H264Arrivals.h"

#include <algorithm>

namespace DURedEzo_RazirOvEVud {

Arrivals::Arrivals(const Bounds& cr_bounds) : mv_bounds(cr_bounds), mv_video_came(std::max<size_t>(1, cr_bounds.mv_video_kept))
{
}

// Callers must hold mv_mutex. The first call for a stream fixes its rate: a different v_rate later
// changes neither the StreamArrival nor the rate that StreamOfReport gives.
StreamArrival& Arrivals::of(Stream v_stream, uint32_t v_rate)
{
    if (!mp_stream[v_stream]) {
        mp_stream[v_stream].reset(new StreamArrival(v_rate, mv_bounds.mv_stream));
        mv_rate[v_stream] = v_rate;
    }
    return *mp_stream[v_stream];
}

std::vector<SenderReport> Arrivals::NotePacket(Stream v_stream, uint32_t v_rate, int64_t v_arrival_ns,
                                               int64_t v_wall_us, uint32_t v_ssrc, uint16_t v_seq, uint32_t v_rtp_time)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    of(v_stream, v_rate).NoteArrival(v_arrival_ns, v_seq, v_rtp_time);
    if (v_stream == VIDEO) {
        // A newer packet overwrites the slot it shares with an older one, so the stored sequence
        // number is what tells them apart.
        mv_video_came[v_seq % mv_video_came.size()] = {true, v_seq, v_wall_us};
    }
    mv_have_ssrc[v_stream] = true;
    mv_ssrc[v_stream] = v_ssrc;
    // Reports of other senders move to the front and this sender's to the back, both still in the
    // order they came. The back part is copied out before it is erased, so each report is handed
    // back only once.
    const auto v_mine = std::stable_partition(mv_pending.begin(), mv_pending.end(),
                                              [v_ssrc](const SenderReport& cr_report) { return cr_report.mv_ssrc != v_ssrc; });
    std::vector<SenderReport> v_known(v_mine, mv_pending.end());
    mv_pending.erase(v_mine, mv_pending.end());
    return v_known;
}

bool Arrivals::StreamOfReport(const SenderReport& cr_report, Stream& r_stream, uint32_t& r_rate)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const Stream v_stream : {VIDEO, AUDIO}) {
        if (mv_have_ssrc[v_stream] && mv_ssrc[v_stream] == cr_report.mv_ssrc) {
            r_stream = v_stream;
            r_rate = mv_rate[v_stream];
            return true;
        }
    }
    if (mv_bounds.mv_pending_max > 0) {
        // When the list is full the oldest report gives way to the new one; a bound of 0 keeps
        // none at all.
        if (mv_pending.size() >= mv_bounds.mv_pending_max) {
            mv_pending.erase(mv_pending.begin());
        }
        mv_pending.push_back(cr_report);
    }
    return false;
}

void Arrivals::NoteSourceTime(Stream v_stream, uint32_t v_rate, int64_t v_source_ns, uint32_t v_rtp_time)
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    of(v_stream, v_rate).NoteSourceTime(v_source_ns, v_rtp_time);
}

int64_t Arrivals::VideoCameUs(uint16_t v_seq, int64_t v_default) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    const Came& cr_came = mv_video_came[v_seq % mv_video_came.size()];
    // With 100 slots, packets 5 and 105 share slot 5: once 105 has come, asking for 5 gives
    // v_default, not the time of 105.
    return cr_came.mv_have && cr_came.mv_seq == v_seq ? cr_came.mv_wall_us : v_default;
}

int64_t Arrivals::PlaceAudio(int64_t v_source_ns) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    int64_t v_late[2] = {0, 0};
    for (const Stream v_stream : {VIDEO, AUDIO}) {
        // A stream whose lateness is not known yet counts as 0, so only the other one's moves the
        // audio.
        if (!mp_stream[v_stream] || !mp_stream[v_stream]->Lateness(v_late[v_stream])) {
            v_late[v_stream] = 0;
        }
    }
    // Audio timed at 1000 ms, with the audio 30 ms late and the video 50 ms, goes to 1020 ms.
    return v_source_ns - v_late[AUDIO] + v_late[VIDEO];
}

bool Arrivals::Settled(int64_t v_now_ns) const
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const Stream v_stream : {VIDEO, AUDIO}) {
        int64_t v_late = 0;
        // One stream alone is never enough: a recording without audio packets stays unsettled
        // here.
        if (!mp_stream[v_stream] || !mp_stream[v_stream]->Lateness(v_late) || !mp_stream[v_stream]->Settled(v_now_ns)) {
            return false;
        }
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
