// DURedEzo_H264StreamStart.cpp
#include "DURedEzo_H264StreamStart.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/rtp/gstrtcpbuffer.h>

#include "DURedEzo_H264SessionManager.h"
#include "DURedEzo_H264StreamFormat.h"
#include "DURedEzo_H264StreamStartState.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

using namespace GstPads;
using namespace StartWatch;

// ---- the camera's announcement ----

// "on-sdp" of the camera source (its own thread): the session description, before any
// stream is set up.
void onSessionDescription(GstElement* /*p_source*/, GstSDPMessage* p_sdp, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (SdpAnnouncesAac(p_sdp)) {
        return;
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Awaited) {
            return;
        }
        r_start.mv_audio.mv_stage = AudioState::Stage::None;
    }
    DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] The camera's stream has no AAC audio; the video is recorded "
                               "without audio.");
}

// ---- the camera source's own session manager ----

CameraClockModel::Stream modelStream(Arrivals::Stream v_stream)
{
    return v_stream == Arrivals::VIDEO ? CameraClockModel::VIDEO : CameraClockModel::AUDIO;
}

// Notes sender reports of a stream and tells the audio that waits for them. A step of the
// camera's clock that the reports show is said once and not followed.
void noteReports(StreamStart& r_start, const std::vector<SenderReport>& cr_reports, Arrivals::Stream v_stream,
                 uint32_t v_rate)
{
    if (cr_reports.empty()) {
        return;
    }
    for (const SenderReport& cr_report : cr_reports) {
        r_start.mv_model_check.NoteReport(modelStream(v_stream), cr_report.mv_ntp_ns, cr_report.mv_rtp_time,
                                          cr_report.mv_arrival_ns);
    }
    std::vector<SenderReportClock::Noted> v_steps;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
        for (const SenderReport& cr_report : cr_reports) {
            const SenderReportClock::Noted v_noted = r_start.mv_reports.Note(
                v_stream == Arrivals::VIDEO ? SenderReportClock::Stream::Video : SenderReportClock::Stream::Audio,
                cr_report.mv_ntp_ns, cr_report.mv_rtp_time, v_rate);
            if (v_noted.mv_clock_step_ns != 0 || v_noted.mv_relation_step_ns != 0) {
                v_steps.push_back(v_noted);
            }
        }
    }
    r_start.mv_reports_cv.notify_all();
    for (const SenderReportClock::Noted& cr_step : v_steps) {
        if (cr_step.mv_clock_step_ns != 0) {
            DUREDEZO_LOG(LOG_LV_WARNG,
                         "[H264Pipeline] The camera's sender reports of its %s step %lld ms against its RTP clock (the "
                         "camera's clock was set); the audio is not moved for it.",
                         v_stream == Arrivals::VIDEO ? "video" : "audio",
                         static_cast<long long>(cr_step.mv_clock_step_ns / GST_MSECOND));
        } else {
            DUREDEZO_LOG(LOG_LV_WARNG,
                         "[H264Pipeline] The camera's sender reports place the audio %lld ms off where they placed it; "
                         "taken for a clock step, the audio is not moved for it.",
                         static_cast<long long>(cr_step.mv_relation_step_ns / GST_MSECOND));
        }
    }
}

// One input pad of the source's session manager, for its probe.
struct ManagerInput {
    StartRef mp_start;
    int mv_stream = -1; // 0 video, 1 audio, once its caps are known; -2: neither
    uint32_t mv_rate = 0;
};

// The camera's packets as they come into the source's session manager (the thread that
// reads them, never held by what lies behind the source): when each came, for the stream's
// lateness, and which stream its sender is. The wait for the announced audio ends here too.
// The source marks the first packet it reads after its PLAY as a discontinuity; the jitter
// buffer passes that mark on with the packet in sequence order, so a first packet that
// overtook others on the way would carry it into the middle of a group of pictures, where
// the depayloader drops every picture until the next key frame. The mark is taken off: the
// jitter buffer marks the packets after those that it gave up on itself.
GstPadProbeReturn onManagerInput(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    ManagerInput& r_input = *static_cast<ManagerInput*>(p_data);
    StreamStart& r_start = *r_input.mp_start;
    // When the packet came, for the clock model: the monotonic clock read here, in the thread
    // that read the packet (from its UDP socket, or from the RTSP connection), before the jitter
    // buffer holds it. No truer arrival shows in the pipeline: the times on the packets that
    // leave the source are the jitter buffer's (its latency, its skew correction and the source's
    // lip sync move them); a packet's own time here is one that the same thread took a moment
    // earlier over UDP, and over TCP the source stamps only a stream's first packet. The
    // monotonic clock, not the pipeline's running time: the model's times are the box's
    // monotonic time (the capture it tells is read against it), running or not.
    const int64_t v_came_ns = MonotonicNanoSeconds();
    const GstClockTime v_arrival = gst_element_get_current_running_time(r_start.mp_pipeline);
    GstBuffer* p_came = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_came != nullptr && GST_BUFFER_IS_DISCONT(p_came)) {
        GST_BUFFER_FLAG_UNSET(WritableBuffer(p_info), GST_BUFFER_FLAG_DISCONT);
    }
    RtpPacketHeader v_packet;
    if (r_input.mv_stream == -1) {
        std::string v_media;
        r_input.mv_rate = RtpClockRate(p_pad, 0, &v_media);
        r_input.mv_rate = r_input.mv_rate == 0 && v_media == "video" ? H264_RTP_CLOCK_RATE : r_input.mv_rate;
        r_input.mv_stream = r_input.mv_rate == 0 ? -1 : v_media == "video" ? 0 : v_media == "audio" ? 1 : -2;
    }
    const bool v_read = r_input.mv_stream >= 0 && ReadRtpPacket(GST_PAD_PROBE_INFO_BUFFER(p_info), v_packet);
    if (v_read) {
        r_start.mv_model_check.NotePacket(modelStream(static_cast<Arrivals::Stream>(r_input.mv_stream)), r_input.mv_rate,
                                          v_came_ns, v_packet.mv_seq, v_packet.mv_time);
    }
    if (v_read && GST_CLOCK_TIME_IS_VALID(v_arrival)) {
        const auto v_stream = static_cast<Arrivals::Stream>(r_input.mv_stream);
        const std::vector<SenderReport> v_known =
            r_start.mv_arrivals.NotePacket(v_stream, r_input.mv_rate, static_cast<int64_t>(v_arrival), g_get_real_time(),
                                           v_packet.mv_ssrc, v_packet.mv_seq, v_packet.mv_time);
        noteReports(r_start, v_known, v_stream, r_input.mv_rate);
        if (v_stream == Arrivals::AUDIO) {
            std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
            r_start.mv_audio.mv_came = true; // it may wait in the source a while
        }
    }
    endAudioWait(r_input.mp_start, MonotonicMilliSeconds());
    return GST_PAD_PROBE_OK;
}

// The camera's RTCP packets as they come into the session manager: each sender report of
// either stream (its sender known by the stream's packets, or kept until they come) is
// noted. Read here, not from the jitter buffers' sync signal, which drops a report whose RTP
// time lies more than a second ahead of the packets that have come (audio that lags that
// far on its way).
GstPadProbeReturn onManagerReport(GstPad* /*p_pad*/, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const int64_t v_came_ns = MonotonicNanoSeconds(); // as its packets' (onManagerInput)
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    GstRTCPBuffer v_rtcp = GST_RTCP_BUFFER_INIT;
    if (p_buffer == nullptr || !gst_rtcp_buffer_validate_reduced(p_buffer) ||
        !gst_rtcp_buffer_map(p_buffer, GST_MAP_READ, &v_rtcp)) {
        return GST_PAD_PROBE_OK;
    }
    GstRTCPPacket v_packet;
    for (gboolean v_more = gst_rtcp_buffer_get_first_packet(&v_rtcp, &v_packet); v_more;
         v_more = gst_rtcp_packet_move_to_next(&v_packet)) {
        if (gst_rtcp_packet_get_type(&v_packet) != GST_RTCP_TYPE_SR) {
            continue;
        }
        SenderReport v_report;
        v_report.mv_arrival_ns = v_came_ns;
        guint64 v_ntp = 0;
        gst_rtcp_packet_sr_get_sender_info(&v_packet, &v_report.mv_ssrc, &v_ntp, &v_report.mv_rtp_time, nullptr,
                                           nullptr);
        v_report.mv_ntp_ns = gst_util_uint64_scale(v_ntp, GST_SECOND, G_GUINT64_CONSTANT(1) << 32);
        Arrivals::Stream v_stream = Arrivals::VIDEO;
        uint32_t v_rate = 0;
        if (r_start.mv_arrivals.StreamOfReport(v_report, v_stream, v_rate)) {
            noteReports(r_start, {v_report}, v_stream, v_rate);
        }
    }
    gst_rtcp_buffer_unmap(&v_rtcp);
    return GST_PAD_PROBE_OK;
}

// "pad-added" of the session manager (the source's thread): its input pads of RTP and of
// RTCP packets.
void onManagerPad(GstElement* /*p_manager*/, GstPad* p_pad, gpointer p_data)
{
    if (GST_PAD_DIRECTION(p_pad) != GST_PAD_SINK) {
        return;
    }
    const auto v_buffers = GST_PAD_PROBE_TYPE_BUFFER;
    if (g_str_has_prefix(GST_PAD_NAME(p_pad), "recv_rtp_sink_")) {
        ManagerInput* p_input = new ManagerInput();
        p_input->mp_start = *static_cast<StartRef*>(p_data);
        gst_pad_add_probe(p_pad, v_buffers, &onManagerInput, p_input,
                          [](gpointer p_probe) { delete static_cast<ManagerInput*>(p_probe); });
    } else if (g_str_has_prefix(GST_PAD_NAME(p_pad), "recv_rtcp_sink_")) {
        gst_pad_add_probe(p_pad, v_buffers, &onManagerReport, newRef(*static_cast<StartRef*>(p_data)), &deleteRef);
    }
}

// "new-manager" of the camera source: its RTP session manager, before any stream goes in
// (set so that packets that overtake one another from a stream's first one on lose
// nothing: DURedEzo_H264SessionManager.h).
void onSessionManager(GstElement* /*p_source*/, GstElement* p_manager, gpointer p_data)
{
    g_signal_connect_data(p_manager, "pad-added", G_CALLBACK(&onManagerPad), newRef(*static_cast<StartRef*>(p_data)),
                          &deleteRefClosure, GConnectFlags(0));
    H264SessionManager::SetForStart(p_manager);
}

// ---- the camera's packets ----

// The camera's video packets (the source's thread of the video stream): their frames (each
// packet timed by when it came into the source), and their times by the camera's clock.
GstPadProbeReturn onVideoPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = WritableBuffer(p_info);
    RtpPacketHeader v_packet;
    if (!ReadRtpPacket(p_buffer, v_packet, true)) {
        return GST_PAD_PROBE_OK;
    }
    const int64_t v_now_ms = MonotonicMilliSeconds();
    const int64_t v_came_us = r_start.mv_arrivals.VideoCameUs(v_packet.mv_seq, g_get_real_time());
    H264FrameTimes::Outcome v_outcome;
    bool v_recording_key_told = false; // when the recording's key frame came, as a key frame tells it:
    int64_t v_recording_key_us = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
        const guint v_rate = RtpClockRate(p_pad, H264_RTP_CLOCK_RATE);
        if (!r_start.mp_frames) {
            r_start.mp_frames.reset(new H264FrameTimes(v_rate, r_start.mv_setup.mv_key_frame_limit_s));
            r_start.mp_video_clock.reset(new CameraClockTimeline(v_rate, CLOCK_JUMP_NS));
        }
        v_outcome = r_start.mp_frames->NotePacket(v_packet.mv_time, v_packet.mv_h264_key, v_came_us);
        if (GST_BUFFER_PTS_IS_VALID(p_buffer)) {
            const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
            r_start.mv_arrivals.NoteSourceTime(Arrivals::VIDEO, v_rate, v_source, v_packet.mv_time);
            const int64_t v_placed = r_start.mp_video_clock->Place(v_packet.mv_time, v_source);
            ShiftTimes(p_buffer, v_placed - v_source);
            r_start.mv_have_video_anchor = true;
            r_start.mv_video_anchor = {v_packet.mv_seq, v_packet.mv_time, v_placed};
        }
        // Each key frame tells when the recording's came: when it came itself, less its
        // distance from that one by the camera's clock. A machine that read the first packets
        // late, all at once, is put right by the later ones; packets held on the way tell a
        // later time, which does not stand.
        int64_t v_key_ns = 0;
        if (v_outcome.mv_key_time && r_start.mv_recording_key_known.load() &&
            r_start.mp_video_clock->TimeOf(v_outcome.mv_key_rtp, v_key_ns) &&
            v_key_ns >= r_start.mv_recording_key_ns) {
            v_recording_key_told = true;
            v_recording_key_us = v_outcome.mv_key_wall_us - (v_key_ns - r_start.mv_recording_key_ns) / 1000;
        }
    }
    if (v_outcome.mv_key_late) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] no key frame from the camera for %llu s",
                     static_cast<unsigned long long>(r_start.mv_setup.mv_key_frame_limit_s));
    }
    if (r_start.mv_setup.mp_first_key) {
        r_start.mv_setup.mp_first_key->mv_video_came.Note(v_now_ms);
        if (v_packet.mv_h264_key) {
            r_start.mv_setup.mp_first_key->mv_key_came.Note(v_now_ms);
        }
        if (v_recording_key_told) {
            r_start.mv_setup.mp_first_key->Note(v_recording_key_us); // the earliest stands
        }
    }
    if (v_packet.mv_h264_key) {
        int64_t v_none = NONE_YET;
        (void)r_start.mv_first_key_ms.compare_exchange_strong(v_none, v_now_ms);
    }
    return GST_PAD_PROBE_OK;
}

// Where the camera's sender reports place audio of RTP time v_rtp_time: at the time of the
// video captured at the same moment by the camera's clock (the video's timeline), by the
// relation they told (r_told), or by what stands in for it. False before both streams have a
// report and the video a packet.
bool placeByReports(StreamStart& r_start, uint32_t v_rtp_time, int64_t& r_time_ns, bool& r_told)
{
    uint32_t v_video_rtp = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
        if (!r_start.mv_reports.VideoRtpTimeOf(v_rtp_time, v_video_rtp, r_told)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    return r_start.mp_video_clock && r_start.mp_video_clock->TimeOf(v_video_rtp, r_time_ns);
}

// The audio's first packet waits (its streaming thread) until the camera's sender reports of
// both streams have come, or until its hold is over: placed by its arrival, audio that lags
// behind the video on its way would lie that much late. Nothing is dropped meanwhile (the
// packets wait in the source), and the multiplexer waits for the audio. The pipeline's stop
// ends the wait.
void waitForReports(StreamStart& r_start, std::chrono::steady_clock::time_point v_until)
{
    std::unique_lock<std::mutex> v_lock(r_start.mv_reports_mutex);
    waitUnlessStopping(r_start, v_lock, r_start.mv_reports_cv, v_until, [&r_start]() {
        uint32_t v_video_rtp = 0;
        bool v_told = false;
        return r_start.mv_reports.VideoRtpTimeOf(0, v_video_rtp, v_told);
    });
}

// The audio's first packet (of its clock) waits (its streaming thread) until the packets of
// both streams that have come tell how late each is as closely as they will, for where its
// arrival places it: packets that overtook one another on the way need a while. At most for
// the first seconds that judge it (the packets wait in the source meanwhile), and not once
// the pipeline is being stopped (or p_pad, the audio packets' pad, flushes).
void waitForArrivals(StreamStart& r_start, GstPad* p_pad)
{
    const auto v_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits::H264_ARRIVAL_WINDOW_MS);
    for (;;) {
        const GstClockTime v_now = gst_element_get_current_running_time(r_start.mp_pipeline);
        GST_OBJECT_LOCK(p_pad);
        const bool v_flushing = GST_PAD_IS_FLUSHING(p_pad);
        GST_OBJECT_UNLOCK(p_pad);
        if (!GST_CLOCK_TIME_IS_VALID(v_now) || r_start.mv_arrivals.Settled(static_cast<int64_t>(v_now)) || v_flushing ||
            r_start.mv_stopping.load() || std::chrono::steady_clock::now() >= v_until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Limits::H264_ARRIVAL_POLL_MS));
    }
}

// Where the camera's clock model would place an audio packet, beside where it went (the model
// changes nothing yet): a level-5 line once the two lie more than a frame apart, and again each
// time that distance changes by more than a frame. The model's video media times are put on
// the video's timeline by the last video packet timed on it.
void compareWithModel(StreamStart& r_start, uint32_t v_rate, const RtpPacketHeader& cr_packet,
                      const AudioPlacement::Step& cr_step, bool v_by_reports)
{
    AudioModelCheck::VideoAnchor v_anchor;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
        if (!r_start.mv_have_video_anchor) {
            return;
        }
        v_anchor = r_start.mv_video_anchor;
    }
    const std::optional<int64_t> v_off = r_start.mv_model_check.Compare(
        v_rate, cr_packet.mv_seq, cr_packet.mv_time, MonotonicNanoSeconds(), v_anchor, cr_step.mv_time_ns, cr_step.mv_keep);
    if (!v_off) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG,
                 "[H264Pipeline] The clock model would place the audio %lld ms from where it goes (the audio by %s).",
                 static_cast<long long>(*v_off / GST_MSECOND), v_by_reports ? "reports" : "arrival");
}

// The camera's audio packets (the source's thread of the audio stream): each is placed on
// the video's timeline (AudioPlacement). The first one by the camera's sender reports when
// both streams have them (it waits for them a while), by its arrival otherwise; later ones
// follow the audio's own clock, and the reports move them only by a relation that their
// agreeing pairs told. A packet that would overlap what has been recorded after such a move
// is dropped. A camera whose audio clock began anew is placed afresh, by its arrival, until
// its reports tell a relation again.
GstPadProbeReturn onAudioPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    if (r_start.mv_stopping.load()) {
        return GST_PAD_PROBE_DROP; // the pipeline is being torn down: nothing more goes in
    }
    const guint v_rate = RtpClockRate(p_pad, 0);
    GstBuffer* p_buffer = WritableBuffer(p_info);
    RtpPacketHeader v_packet;
    if (v_rate == 0 || p_buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(p_buffer) || !ReadRtpPacket(p_buffer, v_packet)) {
        return GST_PAD_PROBE_OK; // nothing to place it by
    }
    const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
    std::chrono::steady_clock::time_point v_hold_until;
    bool v_first = false;
    bool v_anew = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (!r_audio.mp_placement) {
            r_audio.mv_came = true;
            r_audio.mv_hold_until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(r_start.mv_setup.mv_audio_hold_ms);
            r_audio.mp_placement.reset(
                new AudioPlacement(v_rate, Limits::H264_AUDIO_MOVE_MS * GST_MSECOND, CLOCK_JUMP_NS));
        }
        v_hold_until = r_audio.mv_hold_until;
        v_first = !r_audio.mv_placed;
        v_anew = r_audio.mp_placement->BeginsAnew(v_packet.mv_time);
    }
    r_start.mv_arrivals.NoteSourceTime(Arrivals::AUDIO, v_rate, v_source, v_packet.mv_time);
    if (v_anew) {
        {
            std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
            r_start.mv_reports.ForgetAudio();
        }
        DUREDEZO_LOG(LOG_LV_INFO, "[H264Pipeline] The camera's audio clock has begun anew; the audio is placed afresh "
                                  "from here on.");
    }
    // Audio that comes after its wait joins now, so that the multiplexer waits for it and
    // names it in a program table before its first unit (it would write the units that
    // its first packet's wait held back ahead of that table, where no reader takes them).
    if (r_start.mv_key_passed.load()) {
        joinAudio(refOf(p_data));
    }
    waitForReports(r_start, v_hold_until);
    if (v_first || v_anew) {
        waitForArrivals(r_start, p_pad);
    }
    // A stop ended the wait: what it held would only keep the teardown waiting for this
    // thread (and let the multiplexer write out the video it held for the audio).
    if (r_start.mv_stopping.load()) {
        return GST_PAD_PROBE_DROP;
    }
    // Where the reports place it: by the relation they told, or by what stands in for it
    // until then, which places the first packet only, and only when its arrival places it
    // further off (audio that lags on its way): a sender's first reports may be off by its
    // own latency, by another amount for each stream.
    const int64_t v_by_arrival = r_start.mv_arrivals.PlaceAudio(v_source);
    int64_t v_told = 0;
    bool v_told_by_pairs = false;
    bool v_by_reports = placeByReports(r_start, v_packet.mv_time, v_told, v_told_by_pairs);
    v_by_reports = v_by_reports && (v_told_by_pairs || ((v_first || v_anew) && std::llabs(v_told - v_by_arrival) >
                                                                                  Limits::H264_REPORTS_STAND_IN_MS *
                                                                                      GST_MSECOND));
    if (!v_by_reports) {
        v_told = v_by_arrival;
    }
    AudioPlacement::Step v_step;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        v_step = r_start.mv_audio.mp_placement->Next(v_packet.mv_time, v_told, v_by_reports);
        r_start.mv_audio.mv_placed = true;
    }
    if (v_step.mv_moved_ns != 0) {
        DUREDEZO_LOG(LOG_LV_INFO,
                     v_step.mv_moved_ns > 0
                         ? "[H264Pipeline] The camera's sender reports move the audio %lld ms later; a gap is left."
                         : "[H264Pipeline] The camera's sender reports move the audio %lld ms earlier; what would "
                           "overlap the audio recorded is dropped.",
                     static_cast<long long>(std::llabs(v_step.mv_moved_ns) / GST_MSECOND));
    }
    compareWithModel(r_start, v_rate, v_packet, v_step, v_by_reports);
    ShiftTimes(p_buffer, v_step.mv_time_ns - v_source);
    return v_step.mv_keep ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// ---- the first key frame at the multiplexer ----

// The key frame that begins the recording, told by its time on the camera's clock (its
// presentation time): from now on the video packets' probe tells the recorder when it came as
// its time is refined. r_came_us: when it came, as far as known; false when its packets were
// not seen.
bool recordingKeyCame(StreamStart& r_start, GstBuffer* p_key, int64_t& r_came_us)
{
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    uint32_t v_rtp_time = 0;
    if (!GST_BUFFER_PTS_IS_VALID(p_key) || !r_start.mp_video_clock || !r_start.mp_frames ||
        !r_start.mp_video_clock->RtpTimeOf(static_cast<int64_t>(GST_BUFFER_PTS(p_key)), v_rtp_time)) {
        return false;
    }
    r_start.mv_recording_key_rtp.store(v_rtp_time);
    if (!r_start.mp_video_clock->TimeOf(v_rtp_time, r_start.mv_recording_key_ns)) {
        r_start.mv_recording_key_ns = static_cast<int64_t>(GST_BUFFER_PTS(p_key));
    }
    r_start.mv_recording_key_known.store(true);
    return r_start.mp_frames->KeyWallUs(v_rtp_time, r_came_us);
}


// Counts both streams from the key frame; announced audio joins the multiplexer with it,
// which then names both streams in its first program table and waits for the audio.
void startAtKeyFrame(const StartRef& cr_start, GstPad* p_video_pad, GstBuffer* p_key)
{
    StreamStart& r_start = *cr_start;
    GstClockTime v_key_time = RunningTime(p_video_pad, UnitTime(p_key));
    GstPad* p_audio_pad = PadOf(r_start.mp_pipeline, AUDIO_UNITS);
    if (GST_CLOCK_TIME_IS_VALID(v_key_time) && v_key_time <= static_cast<GstClockTime>(G_MAXINT64)) {
        // The offsets go out with the segments that the pads send again before their next
        // buffer (the audio's with its first one).
        gst_pad_set_offset(p_video_pad, -static_cast<gint64>(v_key_time));
        if (p_audio_pad != nullptr) {
            gst_pad_set_offset(p_audio_pad, -static_cast<gint64>(v_key_time));
        }
    } else {
        v_key_time = 0; // no time to count from: the audio is let through as it comes
    }
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    r_start.mv_key_running_time.store(v_key_time);
    joinAudio(cr_start);
    r_start.mv_key_passed.store(true);
    releaseAudio(r_start);
    if (r_start.mv_setup.mp_first_key) {
        // When the key frame came, by its packets (now, for a key frame whose packets were
        // not seen as such).
        int64_t v_came_us = 0;
        if (!recordingKeyCame(r_start, p_key, v_came_us)) {
            v_came_us = g_get_real_time();
        }
        r_start.mv_setup.mp_first_key->Note(v_came_us);
        r_start.mv_setup.mp_first_key->MarkPassed();
    }
}

// The parsed video (its streaming thread): nothing before the first key frame.
GstPadProbeReturn onVideoUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    if (GST_BUFFER_FLAG_IS_SET(p_buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        return GST_PAD_PROBE_DROP;
    }
    startAtKeyFrame(refOf(p_data), p_pad, p_buffer);
    return GST_PAD_PROBE_REMOVE; // from here everything passes
}


} // namespace

void EndStreamStartWaits(GstElement* p_pipeline)
{
    const auto* cp_ref = p_pipeline != nullptr ? static_cast<const StartRef*>(
                                                     g_object_get_data(G_OBJECT(p_pipeline), START_DATA))
                                               : nullptr;
    if (cp_ref == nullptr) {
        return;
    }
    StreamStart& r_start = **cp_ref;
    r_start.mv_stopping.store(true);
    // Each waiter checks the flag under its mutex: taken once, no wake-up is lost.
    for (std::mutex* p_mutex : {&r_start.mv_reports_mutex, &r_start.mv_audio_mutex}) {
        std::lock_guard<std::mutex> v_lock(*p_mutex);
    }
    r_start.mv_reports_cv.notify_all();
    r_start.mv_audio_cv.notify_all();
}

void WatchStreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup)
{
    if (p_pipeline == nullptr || !GST_IS_BIN(p_pipeline)) {
        return;
    }
    const StartRef p_start = std::make_shared<StreamStart>(p_pipeline, cr_setup);
    g_object_set_data_full(G_OBJECT(p_pipeline), START_DATA, newRef(p_start), &deleteRef); // for its stop
    // The audio joins the multiplexer with the video's first key frame: only with a video
    // to wait for.
    const bool v_audio = HasPad(p_pipeline, AUDIO_PACKETS) && HasPad(p_pipeline, AUDIO_UNITS) &&
                         HasPad(p_pipeline, VIDEO_UNITS) && HasPad(p_pipeline, MULTIPLEXER);
    p_start->mv_audio.mv_stage = v_audio ? AudioState::Stage::Awaited : AudioState::Stage::None;
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(p_pipeline), SOURCE);
    if (p_source != nullptr) {
        g_signal_connect_data(p_source, "on-sdp", G_CALLBACK(&onSessionDescription), newRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        g_signal_connect_data(p_source, "new-manager", G_CALLBACK(&onSessionManager), newRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        gst_object_unref(p_source);
    }
    probeOutput(p_start, VIDEO_PACKETS, &onVideoPacket);
    probeOutput(p_start, VIDEO_UNITS, &onVideoUnit);
    if (v_audio) {
        holdAudioUntilKeyFrame(*p_start);
        probeOutput(p_start, AUDIO_PACKETS, &onAudioPacket);
        probeOutput(p_start, AUDIO_UNITS, &onAudioUnit);
        probeOutput(p_start, VIDEO_UNITS, &onVideoFlow);
    }
}

} // namespace DURedEzo_RazirOvEVud