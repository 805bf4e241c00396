// DURedEzo_H264StreamStart.cpp
#include "DURedEzo_H264StreamStart.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "DURedEzo_H264AudioPlacement.h"
#include "DURedEzo_H264CameraClock.h"
#include "DURedEzo_H264FrameTimes.h"
#include "DURedEzo_H264SenderReports.h"
#include "DURedEzo_H264StreamArrival.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const SOURCE = "cam_src";
const char* const VIDEO_PACKETS = "video_caps";
const char* const VIDEO_UNITS = "video_parse";
const char* const AUDIO_PACKETS = "audio_caps";
const char* const AUDIO_UNITS = "aac_parse";
const char* const MULTIPLEXER = "mmux";
const char* const AAC_ENCODING = "MPEG4-GENERIC";

// H.264 unit types in RTP payloads.
constexpr uint8_t NAL_TYPE_MASK = 0x1f;
constexpr uint8_t NAL_IDR = 5;
constexpr uint8_t NAL_LAST_SINGLE = 23;
constexpr uint8_t NAL_STAP_A = 24;
constexpr uint8_t NAL_STAP_B = 25;
constexpr uint8_t NAL_FU_A = 28;
constexpr uint8_t NAL_FU_B = 29;

constexpr int64_t NONE_YET = -1;
constexpr guint H264_RTP_CLOCK_RATE = 90000; // when the caps name none
// The source's lip sync moves a stream by at most its "max-ts-offset" (3 s by default): a
// larger difference between the source's time and the camera's clock is a camera whose
// clock began anew.
constexpr int64_t CLOCK_JUMP_LIMIT_NS = 3 * GST_SECOND;
// A stream's lateness is judged by the packets of its first seconds.
constexpr int64_t ARRIVAL_WINDOW_NS = 2 * GST_SECOND;
// The sender reports move audio that has been placed only when they tell a place further
// off than this (a few milliseconds of jitter in their mapping move nothing).
constexpr int64_t AUDIO_MOVE_LIMIT_NS = 20 * GST_MSECOND;
// Audio recorded from this long after the first key frame on is late audio, with a line.
constexpr GstClockTime AUDIO_LATE_NS = 100 * GST_MSECOND;
// A jitter buffer that does not know the sequence numbers of its stream (the PLAY answer
// named none) passes its first packets once this many come in a row, instead of holding
// the first one for the source's latency.
constexpr guint FASTSTART_PACKETS = 2;

// The camera's audio, in one place.
struct AudioState {
    enum class Stage {
        None,    // no audio branch, or the session description names no AAC
        Awaited, // announced; not linked to the multiplexer
        Joining, // being linked
        Joined,  // linked to the multiplexer, which waits for it
        Refused, // the multiplexer refused it: dropped from then on
    };
    Stage mv_stage = Stage::None;
    bool mv_came = false;      // a packet of it has come into the source
    bool mv_flowing = false;   // a unit of it has gone to the multiplexer
    bool mv_wait_over = false; // its wait after the first key frame ended without it
    // Until when its first packet waits for the sender reports (monotonic; none before).
    std::chrono::steady_clock::time_point mv_hold_until;
    // Where it goes on the video's timeline (made with its first packet).
    std::unique_ptr<AudioPlacement> mp_placement;
};

// A sender report, as it came.
struct Report {
    guint32 mv_ssrc = 0;
    uint64_t mv_ntp_ns = 0;
    uint32_t mv_rtp_time = 0;
};

// What the packets of the camera's two streams tell when they come into the source
// (StreamArrival), and which stream each sender's SSRC is: written by the source's input
// threads and its output threads.
struct Arrivals {
    static constexpr size_t PENDING_MAX = 8;

    std::mutex mv_mutex; // guards everything below
    // Of each stream (0 video, 1 audio), once its packets come.
    std::unique_ptr<StreamArrival> mp_stream[2];
    bool mv_have_ssrc[2] = {false, false};
    guint32 mv_ssrc[2] = {0, 0};
    guint mv_clock_rate[2] = {0, 0};
    // Reports of senders whose packets have not come yet (the reports of audio that lags on
    // its way come before it), the last few.
    std::vector<Report> mv_pending;
    // When the last video packets came (wall clock us), by sequence number: a packet that
    // waits in the source for one that overtook it came no later for that.
    static constexpr size_t CAME_KEPT = 1024;
    struct Came {
        bool mv_have = false;
        guint16 mv_seq = 0;
        int64_t mv_wall_us = 0;
    };
    Came mv_video_came[CAME_KEPT];

    // When the video packet of a sequence number came; v_default when it is not known.
    int64_t videoCameUs(guint16 v_seq, int64_t v_default) const
    {
        const Came& cr_came = mv_video_came[v_seq % CAME_KEPT];
        return cr_came.mv_have && cr_came.mv_seq == v_seq ? cr_came.mv_wall_us : v_default;
    }

    // A stream (0 video, 1 audio), made with its clock rate when first named. Under mv_mutex.
    StreamArrival& of(int v_stream, guint v_clock_rate)
    {
        if (!mp_stream[v_stream]) {
            mp_stream[v_stream].reset(new StreamArrival(v_clock_rate, ARRIVAL_WINDOW_NS));
            mv_clock_rate[v_stream] = v_clock_rate;
        }
        return *mp_stream[v_stream];
    }
};

// What the probes and the signal handlers of one pipeline share; each holds a reference.
struct StreamStart {
    StreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup) : mp_pipeline(p_pipeline), mv_setup(cr_setup)
    {
    }

    // The pipeline (borrowed): it owns every probe and handler that holds this state, so it
    // lives while any of them runs.
    GstElement* const mp_pipeline;
    const H264StreamStartSetup mv_setup;
    // The camera's video packets (one streaming thread; a reconnecting source may change
    // it, so they are taken under a lock that is never contended).
    std::mutex mv_video_mutex; // guards the two below
    std::unique_ptr<H264FrameTimes> mp_frames;
    std::unique_ptr<CameraClockTimeline> mp_video_clock;
    Arrivals mv_arrivals;
    // The camera's sender reports of both streams (the source's input threads); the audio's
    // first packet waits for them on mv_reports_cv.
    std::mutex mv_reports_mutex; // guards mv_reports
    std::condition_variable mv_reports_cv;
    SenderReportClock mv_reports;
    // The key frame that begins the recording (its RTP time), once it has reached the
    // multiplexer: the video packets' probe tells the recorder when it came as its time is
    // refined.
    std::atomic<bool> mv_recording_key_known{false};
    std::atomic<uint32_t> mv_recording_key_rtp{0};
    // Arrival of the camera's first key frame (monotonic ms): the wait for the audio counts
    // from it.
    std::atomic<int64_t> mv_first_key_ms{NONE_YET};
    // The first key frame at the multiplexer: its running time, published by mv_key_passed.
    std::atomic<uint64_t> mv_key_running_time{0};
    std::atomic<bool> mv_key_passed{false};
    // The blocking probe that holds the audio at its parser's input until the first key frame
    // has passed (0: none, or released). Taken once, by the release.
    std::atomic<gulong> mv_audio_hold{0};
    // The camera's audio.
    std::mutex mv_audio_mutex; // guards mv_audio
    AudioState mv_audio;
};

using StartRef = std::shared_ptr<StreamStart>;

StreamStart& startOf(gpointer p_data)
{
    return **static_cast<StartRef*>(p_data);
}

void deleteRef(gpointer p_data)
{
    delete static_cast<StartRef*>(p_data);
}

void deleteRefClosure(gpointer p_data, GClosure*)
{
    deleteRef(p_data);
}

// ---- elements and pads ----

// A pad of a named element of the pipeline (a reference), or null.
GstPad* padOf(GstElement* p_pipeline, const char* cp_element, const char* cp_pad = "src")
{
    GstElement* p_element = gst_bin_get_by_name(GST_BIN(p_pipeline), cp_element);
    if (p_element == nullptr) {
        return nullptr;
    }
    GstPad* p_pad = gst_element_get_static_pad(p_element, cp_pad);
    gst_object_unref(p_element);
    return p_pad;
}

// A probe on the source pad of a named element, holding a reference to the shared state.
void addProbe(GstElement* p_pipeline, const char* cp_element, GstPadProbeType v_type, GstPadProbeCallback p_callback,
              const StartRef& cr_start)
{
    GstPad* p_pad = padOf(p_pipeline, cp_element);
    if (p_pad != nullptr) {
        gst_pad_add_probe(p_pad, v_type, p_callback, new StartRef(cr_start), &deleteRef);
        gst_object_unref(p_pad);
    }
}

bool hasElement(GstElement* p_pipeline, const char* cp_name)
{
    GstPad* p_pad = padOf(p_pipeline, cp_name);
    if (p_pad != nullptr) {
        gst_object_unref(p_pad);
    }
    return p_pad != nullptr;
}

// ---- buffers ----

// The buffer of a probe (the source and its jitter buffers push packets one by one), made
// writable (the probe's data is replaced by the writable copy); null when it carries none.
GstBuffer* writableBuffer(GstPadProbeInfo* p_info)
{
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    if (p_buffer != nullptr) {
        p_buffer = gst_buffer_make_writable(p_buffer);
        GST_PAD_PROBE_INFO_DATA(p_info) = p_buffer;
    }
    return p_buffer;
}

// The RTP time and sequence number of a packet and whether it carries a key frame of H.264;
// false when it is no RTP packet.
bool readRtpPacket(GstBuffer* p_buffer, uint32_t& r_time, guint16& r_seq, bool& r_key)
{
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return false;
    }
    r_time = gst_rtp_buffer_get_timestamp(&v_rtp);
    r_seq = gst_rtp_buffer_get_seq(&v_rtp);
    r_key = RtpH264PayloadHasKeyFrame(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&v_rtp)),
                                      gst_rtp_buffer_get_payload_len(&v_rtp));
    gst_rtp_buffer_unmap(&v_rtp);
    return true;
}

// Moves a buffer's times by v_shift_ns (none that would fall before 0).
void shiftTimes(GstBuffer* p_buffer, int64_t v_shift_ns)
{
    auto shifted = [v_shift_ns](GstClockTime v_time) {
        if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
            return v_time;
        }
        const int64_t v_moved = static_cast<int64_t>(v_time) + v_shift_ns;
        return static_cast<GstClockTime>(v_moved > 0 ? v_moved : 0);
    };
    GST_BUFFER_PTS(p_buffer) = shifted(GST_BUFFER_PTS(p_buffer));
    GST_BUFFER_DTS(p_buffer) = shifted(GST_BUFFER_DTS(p_buffer));
}

// The RTP clock rate that the caps of a pad name (v_default when they name none) and their
// "media" ("video", "audio"; empty when they name none).
guint rtpClockRate(GstPad* p_pad, guint v_default, std::string* p_media = nullptr)
{
    GstCaps* p_caps = gst_pad_get_current_caps(p_pad);
    const GstStructure* cp_caps = p_caps != nullptr && !gst_caps_is_empty(p_caps) ? gst_caps_get_structure(p_caps, 0)
                                                                                  : nullptr;
    gint v_rate = 0;
    const char* cp_media = cp_caps != nullptr ? gst_structure_get_string(cp_caps, "media") : nullptr;
    if (cp_caps != nullptr) {
        (void)gst_structure_get_int(cp_caps, "clock-rate", &v_rate);
    }
    if (p_media != nullptr) {
        *p_media = cp_media != nullptr ? cp_media : "";
    }
    if (p_caps != nullptr) {
        gst_caps_unref(p_caps);
    }
    return v_rate > 0 ? static_cast<guint>(v_rate) : v_default;
}

// The running time of a time of the pad's current segment; GST_CLOCK_TIME_NONE when it
// has none.
GstClockTime runningTime(GstPad* p_pad, GstClockTime v_time)
{
    if (!GST_CLOCK_TIME_IS_VALID(v_time)) {
        return GST_CLOCK_TIME_NONE;
    }
    GstEvent* p_event = gst_pad_get_sticky_event(p_pad, GST_EVENT_SEGMENT, 0);
    if (p_event == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstSegment* p_segment = nullptr;
    gst_event_parse_segment(p_event, &p_segment);
    const GstClockTime v_running = p_segment != nullptr && p_segment->format == GST_FORMAT_TIME
                                       ? gst_segment_to_running_time(p_segment, GST_FORMAT_TIME, v_time)
                                       : GST_CLOCK_TIME_NONE;
    gst_event_unref(p_event);
    return v_running;
}

// The earliest time of a unit: its decoding time when it has one before its presentation.
GstClockTime unitTime(GstBuffer* p_buffer)
{
    const GstClockTime v_pts = GST_BUFFER_PTS(p_buffer);
    const GstClockTime v_dts = GST_BUFFER_DTS(p_buffer);
    if (GST_CLOCK_TIME_IS_VALID(v_dts) && (!GST_CLOCK_TIME_IS_VALID(v_pts) || v_dts < v_pts)) {
        return v_dts;
    }
    return v_pts;
}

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

// ---- the audio at the multiplexer ----

// Links the end of the audio branch (p_audio_pad, the parser's source pad) to a new pad of
// the multiplexer, which from then on writes the audio as a stream of its program and waits
// for it. False when the multiplexer gives no pad or refuses the link.
bool linkToMultiplexer(GstElement* p_pipeline, GstPad* p_audio_pad)
{
    GstElement* p_mux = gst_bin_get_by_name(GST_BIN(p_pipeline), MULTIPLEXER);
    GstPad* p_mux_pad = p_mux != nullptr ? gst_element_request_pad_simple(p_mux, "sink_%d") : nullptr;
    const bool v_linked = p_mux_pad != nullptr && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(p_audio_pad, p_mux_pad));
    if (p_mux_pad != nullptr && !v_linked) {
        gst_element_release_request_pad(p_mux, p_mux_pad);
    }
    if (p_mux_pad != nullptr) {
        gst_object_unref(p_mux_pad);
    }
    if (p_mux != nullptr) {
        gst_object_unref(p_mux);
    }
    return v_linked;
}

// Links announced audio that is not linked to the multiplexer (the first key frame's
// thread, or the audio's own when it comes after its wait); nothing when it is linked or
// being linked. A failure is logged, and the audio is dropped from then on.
void joinAudio(StreamStart& r_start)
{
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Awaited) {
            return;
        }
        r_start.mv_audio.mv_stage = AudioState::Stage::Joining;
    }
    GstPad* p_audio_pad = padOf(r_start.mp_pipeline, AUDIO_UNITS);
    const bool v_linked = p_audio_pad != nullptr && linkToMultiplexer(r_start.mp_pipeline, p_audio_pad);
    if (p_audio_pad != nullptr) {
        gst_object_unref(p_audio_pad);
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        r_start.mv_audio.mv_stage = v_linked ? AudioState::Stage::Joined : AudioState::Stage::Refused;
    }
    if (!v_linked) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Pipeline] The multiplexer has refused the camera's audio; the video is "
                                   "recorded without audio.");
    }
}

// An idle probe of the audio's end (no unit on its way through it): the audio that has not
// come is taken from the multiplexer, which goes on with the video alone. Audio that went
// to the multiplexer meanwhile stays.
GstPadProbeReturn unlinkAudio(GstPad* p_audio_pad, GstPadProbeInfo* /*p_info*/, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
    GstPad* p_mux_pad = gst_pad_get_peer(p_audio_pad);
    GstElement* p_mux = p_mux_pad != nullptr ? gst_pad_get_parent_element(p_mux_pad) : nullptr;
    if (p_mux != nullptr && !r_start.mv_audio.mv_flowing && r_start.mv_audio.mv_stage == AudioState::Stage::Joined) {
        gst_pad_unlink(p_audio_pad, p_mux_pad);
        gst_element_release_request_pad(p_mux, p_mux_pad);
        r_start.mv_audio.mv_stage = AudioState::Stage::Awaited;
    }
    if (p_mux != nullptr) {
        gst_object_unref(p_mux);
    }
    if (p_mux_pad != nullptr) {
        gst_object_unref(p_mux_pad);
    }
    return GST_PAD_PROBE_REMOVE;
}

// The wait for the camera's announced audio after the first key frame is over: the
// multiplexer, which waits for every stream it has, goes on without the audio that has not
// reached it, with one line when none has come at all (audio that comes later joins).
void endAudioWait(const StartRef& cr_start, int64_t v_now_ms)
{
    StreamStart& r_start = *cr_start;
    const int64_t v_first_key = r_start.mv_first_key_ms.load();
    if (v_first_key == NONE_YET || v_now_ms - v_first_key < r_start.mv_setup.mv_audio_wait_ms) {
        return;
    }
    bool v_came = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (r_audio.mv_wait_over || r_audio.mv_flowing || r_audio.mv_stage == AudioState::Stage::None ||
            r_audio.mv_stage == AudioState::Stage::Refused) {
            return;
        }
        r_audio.mv_wait_over = true;
        v_came = r_audio.mv_came;
    }
    // Audio that has come is on its way (its first packet may wait for the reports).
    GstPad* p_audio_pad = v_came ? nullptr : padOf(r_start.mp_pipeline, AUDIO_UNITS);
    if (p_audio_pad != nullptr) {
        gst_pad_add_probe(p_audio_pad, GST_PAD_PROBE_TYPE_IDLE, &unlinkAudio, new StartRef(cr_start), &deleteRef);
        gst_object_unref(p_audio_pad);
    }
    if (!v_came) {
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "[H264Pipeline] The camera's stream announces AAC audio, but none has come within %lld ms of "
                     "the first key frame; the video is recorded without audio.",
                     static_cast<long long>(r_start.mv_setup.mv_audio_wait_ms));
    }
}

// ---- the camera source's own session manager ----

// Notes sender reports of a stream (0 video, 1 audio; the RTP clock rate v_rate) and tells
// the audio that waits for them.
void noteReports(StreamStart& r_start, const std::vector<Report>& cr_reports, int v_stream, guint v_rate)
{
    if (cr_reports.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
        for (const Report& cr_report : cr_reports) {
            r_start.mv_reports.Note(v_stream == 0 ? SenderReportClock::Stream::Video : SenderReportClock::Stream::Audio,
                                    cr_report.mv_ntp_ns, cr_report.mv_rtp_time, v_rate);
        }
    }
    r_start.mv_reports_cv.notify_all();
}

// One input pad of the source's session manager, for its probe.
struct ManagerInput {
    StartRef mp_start;
    StreamArrival* mp_arrival = nullptr; // the stream's, once its caps are known (owned by mp_start)
    int mv_stream = -1;                  // 0 video, 1 audio, once its caps are known
};

// The camera's packets as they come into the source's session manager (the thread that
// reads them, never held by what lies behind the source): when each came, for the stream's
// lateness, and which stream its sender is. The wait for the announced audio ends here too.
GstPadProbeReturn onManagerInput(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    ManagerInput& r_input = *static_cast<ManagerInput*>(p_data);
    Arrivals& r_arrivals = r_input.mp_start->mv_arrivals;
    std::vector<Report> v_known; // reports that came before the stream's packets
    int v_stream = -1;
    guint v_rate = 0;
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    const GstClockTime v_arrival = gst_element_get_current_running_time(r_input.mp_start->mp_pipeline);
    if (p_buffer != nullptr && GST_CLOCK_TIME_IS_VALID(v_arrival) && gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        const uint32_t v_time = gst_rtp_buffer_get_timestamp(&v_rtp);
        const guint32 v_ssrc = gst_rtp_buffer_get_ssrc(&v_rtp);
        const guint16 v_seq = gst_rtp_buffer_get_seq(&v_rtp);
        gst_rtp_buffer_unmap(&v_rtp);
        const int64_t v_wall_us = g_get_real_time();
        std::lock_guard<std::mutex> v_lock(r_arrivals.mv_mutex);
        if (r_input.mp_arrival == nullptr) {
            std::string v_media;
            guint v_pad_rate = rtpClockRate(p_pad, 0, &v_media);
            v_pad_rate = v_pad_rate == 0 && v_media == "video" ? H264_RTP_CLOCK_RATE : v_pad_rate;
            r_input.mv_stream = v_pad_rate == 0 ? -1 : v_media == "video" ? 0 : v_media == "audio" ? 1 : -1;
            r_input.mp_arrival = r_input.mv_stream >= 0 ? &r_arrivals.of(r_input.mv_stream, v_pad_rate) : nullptr;
        }
        if (r_input.mp_arrival != nullptr) {
            r_input.mp_arrival->NoteArrival(static_cast<int64_t>(v_arrival), v_time);
            if (r_input.mv_stream == 0) {
                r_arrivals.mv_video_came[v_seq % Arrivals::CAME_KEPT] = {true, v_seq, v_wall_us};
            }
            r_arrivals.mv_have_ssrc[r_input.mv_stream] = true;
            r_arrivals.mv_ssrc[r_input.mv_stream] = v_ssrc;
            const auto v_mine = std::stable_partition(r_arrivals.mv_pending.begin(), r_arrivals.mv_pending.end(),
                                                      [v_ssrc](const Report& cr_report) { return cr_report.mv_ssrc != v_ssrc; });
            v_known.assign(v_mine, r_arrivals.mv_pending.end());
            r_arrivals.mv_pending.erase(v_mine, r_arrivals.mv_pending.end());
            v_stream = r_input.mv_stream;
            v_rate = r_arrivals.mv_clock_rate[v_stream];
        }
    }
    noteReports(*r_input.mp_start, v_known, v_stream, v_rate);
    if (v_stream == 1) {
        std::lock_guard<std::mutex> v_lock(r_input.mp_start->mv_audio_mutex);
        r_input.mp_start->mv_audio.mv_came = true; // it may wait in the source a while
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
        Report v_report;
        guint64 v_ntp = 0;
        gst_rtcp_packet_sr_get_sender_info(&v_packet, &v_report.mv_ssrc, &v_ntp, &v_report.mv_rtp_time, nullptr,
                                           nullptr);
        v_report.mv_ntp_ns = gst_util_uint64_scale(v_ntp, GST_SECOND, G_GUINT64_CONSTANT(1) << 32);
        int v_stream = -1;
        guint v_rate = 0;
        {
            std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
            Arrivals& r_arrivals = r_start.mv_arrivals;
            for (int v_i = 0; v_i < 2; ++v_i) {
                if (r_arrivals.mv_have_ssrc[v_i] && r_arrivals.mv_ssrc[v_i] == v_report.mv_ssrc) {
                    v_stream = v_i;
                    v_rate = r_arrivals.mv_clock_rate[v_i];
                }
            }
            if (v_stream < 0) { // a sender whose packets have not come yet: kept for them
                if (r_arrivals.mv_pending.size() >= Arrivals::PENDING_MAX) {
                    r_arrivals.mv_pending.erase(r_arrivals.mv_pending.begin());
                }
                r_arrivals.mv_pending.push_back(v_report);
                continue;
            }
        }
        noteReports(r_start, {v_report}, v_stream, v_rate);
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
        gst_pad_add_probe(p_pad, v_buffers, &onManagerReport, new StartRef(*static_cast<StartRef*>(p_data)), &deleteRef);
    }
}

// "new-jitterbuffer" of the session manager: a stream whose sequence numbers the PLAY answer
// did not name starts once a few of its packets have come in a row. (The source's latency,
// which such a jitter buffer would hold its first packet for, is long enough for packets
// that overtake one another on the way.)
void onJitterBuffer(GstElement* /*p_manager*/, GstElement* p_jitter_buffer, guint /*v_session*/, guint /*v_ssrc*/,
                    gpointer /*p_data*/)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(p_jitter_buffer), "faststart-min-packets") != nullptr) {
        g_object_set(p_jitter_buffer, "faststart-min-packets", FASTSTART_PACKETS, nullptr);
    }
}

// "new-manager" of the camera source: its RTP session manager, before any stream goes in.
void onSessionManager(GstElement* /*p_source*/, GstElement* p_manager, gpointer p_data)
{
    g_signal_connect_data(p_manager, "pad-added", G_CALLBACK(&onManagerPad),
                          new StartRef(*static_cast<StartRef*>(p_data)), &deleteRefClosure, GConnectFlags(0));
    g_signal_connect(p_manager, "new-jitterbuffer", G_CALLBACK(&onJitterBuffer), nullptr);
}

// ---- the camera's packets ----

// A packet of a stream (0 video, 1 audio) left the source with the time v_source_ns.
void noteSourceTime(StreamStart& r_start, int v_stream, guint v_rate, int64_t v_source_ns, uint32_t v_rtp_time)
{
    std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
    r_start.mv_arrivals.of(v_stream, v_rate).NoteSourceTime(v_source_ns, v_rtp_time);
}

// The camera's video packets (the source's thread of the video stream): their frames (each
// packet timed by when it came into the source), and their times by the camera's clock.
GstPadProbeReturn onVideoPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = writableBuffer(p_info);
    uint32_t v_time = 0;
    guint16 v_seq = 0;
    bool v_key = false;
    if (p_buffer == nullptr || !readRtpPacket(p_buffer, v_time, v_seq, v_key)) {
        return GST_PAD_PROBE_OK;
    }
    const int64_t v_now_ms = MonotonicMilliSeconds();
    int64_t v_came_us = g_get_real_time();
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
        v_came_us = r_start.mv_arrivals.videoCameUs(v_seq, v_came_us);
    }
    H264FrameTimes::Outcome v_outcome;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
        const guint v_rate = rtpClockRate(p_pad, H264_RTP_CLOCK_RATE);
        if (!r_start.mp_frames) {
            r_start.mp_frames.reset(new H264FrameTimes(v_rate, r_start.mv_setup.mv_key_frame_limit_s));
            r_start.mp_video_clock.reset(new CameraClockTimeline(v_rate, CLOCK_JUMP_LIMIT_NS));
        }
        v_outcome = r_start.mp_frames->NotePacket(v_time, v_key, v_came_us);
        if (GST_BUFFER_PTS_IS_VALID(p_buffer)) {
            const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
            noteSourceTime(r_start, 0, v_rate, v_source, v_time);
            shiftTimes(p_buffer, r_start.mp_video_clock->Place(v_time, v_source) - v_source);
        }
    }
    if (v_outcome.mv_key_late) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[H264Pipeline] no key frame from the camera for %llu s",
                     static_cast<unsigned long long>(r_start.mv_setup.mv_key_frame_limit_s));
    }
    if (r_start.mv_setup.mp_first_key) {
        r_start.mv_setup.mp_first_key->NoteVideoCame(v_now_ms);
        if (v_outcome.mv_key_time && r_start.mv_recording_key_known.load() &&
            v_outcome.mv_key_rtp == r_start.mv_recording_key_rtp.load()) {
            r_start.mv_setup.mp_first_key->Note(v_outcome.mv_key_wall_us); // the recording's key frame, refined
        }
    }
    if (v_key) {
        int64_t v_none = NONE_YET;
        (void)r_start.mv_first_key_ms.compare_exchange_strong(v_none, v_now_ms);
    }
    return GST_PAD_PROBE_OK;
}

// Where the camera's sender reports place audio of RTP time v_rtp_time: at the time of the
// video captured at the same moment by the camera's clock (the video's timeline). False
// before both streams have a report and the video a packet.
bool placeByReports(StreamStart& r_start, uint32_t v_rtp_time, int64_t& r_time_ns)
{
    uint32_t v_video_rtp = 0;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_reports_mutex);
        if (!r_start.mv_reports.VideoRtpTimeOf(v_rtp_time, v_video_rtp)) {
            return false;
        }
    }
    std::lock_guard<std::mutex> v_lock(r_start.mv_video_mutex);
    return r_start.mp_video_clock && r_start.mp_video_clock->TimeOf(v_video_rtp, r_time_ns);
}

// Where its arrival places audio that the source timed v_source_ns: moved by how much later
// than the video's the source's times of it lie against when each stream's packets came.
int64_t placeByArrival(StreamStart& r_start, int64_t v_source_ns)
{
    std::lock_guard<std::mutex> v_lock(r_start.mv_arrivals.mv_mutex);
    const Arrivals& cr_arrivals = r_start.mv_arrivals;
    int64_t v_late[2] = {0, 0}; // each stream's, as far as told
    for (int v_i = 0; v_i < 2; ++v_i) {
        if (!cr_arrivals.mp_stream[v_i] || !cr_arrivals.mp_stream[v_i]->Lateness(v_late[v_i])) {
            v_late[v_i] = 0;
        }
    }
    return v_source_ns - v_late[1] + v_late[0];
}

// The audio's first packet waits (its streaming thread) until the camera's sender reports of
// both streams have come, or until its hold is over: placed by its arrival, audio that lags
// behind the video on its way would lie that much late. Nothing is dropped meanwhile (the
// packets wait in the source), and the multiplexer waits for the audio.
void waitForReports(StreamStart& r_start, std::chrono::steady_clock::time_point v_until)
{
    std::unique_lock<std::mutex> v_lock(r_start.mv_reports_mutex);
    r_start.mv_reports_cv.wait_until(v_lock, v_until, [&r_start]() {
        uint32_t v_video_rtp = 0;
        return r_start.mv_reports.VideoRtpTimeOf(0, v_video_rtp);
    });
}

// The camera's audio packets (the source's thread of the audio stream): each is placed on
// the video's timeline (AudioPlacement) by the camera's sender reports once both streams
// have them, by its arrival before (its first packet waits for the reports a while); a
// packet that would overlap what has been recorded after the reports moved the audio is
// dropped.
GstPadProbeReturn onAudioPacket(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    const guint v_rate = rtpClockRate(p_pad, 0);
    GstBuffer* p_buffer = writableBuffer(p_info);
    GstRTPBuffer v_rtp = GST_RTP_BUFFER_INIT;
    if (v_rate == 0 || p_buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(p_buffer) ||
        !gst_rtp_buffer_map(p_buffer, GST_MAP_READ, &v_rtp)) {
        return GST_PAD_PROBE_OK; // nothing to place it by
    }
    const uint32_t v_time = gst_rtp_buffer_get_timestamp(&v_rtp);
    gst_rtp_buffer_unmap(&v_rtp);
    const int64_t v_source = static_cast<int64_t>(GST_BUFFER_PTS(p_buffer));
    std::chrono::steady_clock::time_point v_hold_until;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        AudioState& r_audio = r_start.mv_audio;
        if (!r_audio.mp_placement) {
            r_audio.mv_came = true;
            r_audio.mv_hold_until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(r_start.mv_setup.mv_audio_hold_ms);
            r_audio.mp_placement.reset(new AudioPlacement(v_rate, AUDIO_MOVE_LIMIT_NS, CLOCK_JUMP_LIMIT_NS));
        }
        v_hold_until = r_audio.mv_hold_until;
    }
    noteSourceTime(r_start, 1, v_rate, v_source, v_time);
    // Audio that comes after its wait joins now, so that the multiplexer waits for it and
    // names it in a program table before its first unit (it would write the units that
    // its first packet's wait held back ahead of that table, where no reader takes them).
    if (r_start.mv_key_passed.load()) {
        joinAudio(r_start);
    }
    waitForReports(r_start, v_hold_until);
    int64_t v_told = 0;
    const bool v_by_reports = placeByReports(r_start, v_time, v_told);
    if (!v_by_reports) {
        v_told = placeByArrival(r_start, v_source);
    }
    AudioPlacement::Step v_step;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        v_step = r_start.mv_audio.mp_placement->Next(v_time, v_told, v_by_reports);
    }
    if (v_step.mv_moved_ns != 0) {
        DUREDEZO_LOG(LOG_LV_INFO,
                     v_step.mv_moved_ns > 0
                         ? "[H264Pipeline] The camera's sender reports move the audio %lld ms later; a gap is left."
                         : "[H264Pipeline] The camera's sender reports move the audio %lld ms earlier; what would "
                           "overlap the audio recorded is dropped.",
                     static_cast<long long>(std::llabs(v_step.mv_moved_ns) / GST_MSECOND));
    }
    shiftTimes(p_buffer, v_step.mv_time_ns - v_source);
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
    r_start.mv_recording_key_known.store(true);
    return r_start.mp_frames->KeyWallUs(v_rtp_time, r_came_us);
}

// Releases the audio held at its parser's input (once).
void releaseAudio(StreamStart& r_start)
{
    const gulong v_hold = r_start.mv_audio_hold.exchange(0);
    GstPad* p_input = v_hold != 0 ? padOf(r_start.mp_pipeline, AUDIO_UNITS, "sink") : nullptr;
    if (p_input != nullptr) {
        gst_pad_remove_probe(p_input, v_hold);
        gst_object_unref(p_input);
    }
}

// Counts both streams from the key frame; announced audio joins the multiplexer with it,
// which then names both streams in its first program table and waits for the audio.
void startAtKeyFrame(StreamStart& r_start, GstPad* p_video_pad, GstBuffer* p_key)
{
    GstClockTime v_key_time = runningTime(p_video_pad, unitTime(p_key));
    GstPad* p_audio_pad = padOf(r_start.mp_pipeline, AUDIO_UNITS);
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
    joinAudio(r_start);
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
    startAtKeyFrame(startOf(p_data), p_pad, p_buffer);
    return GST_PAD_PROBE_REMOVE; // from here everything passes
}

// The audio at its parser's input before the first key frame has passed (its streaming
// thread): held there (a blocking probe) until the key frame has passed, which releases it.
// A loaded machine may run the video's thread behind the audio's; audio timed after the key
// frame would otherwise reach its parser's end first and be dropped. The stop of the
// pipeline releases it too (the pad flushes).
GstPadProbeReturn holdAudio(GstPad* /*p_pad*/, GstPadProbeInfo* /*p_info*/, gpointer /*p_data*/)
{
    return GST_PAD_PROBE_OK;
}

// The parsed audio (its streaming thread). Audio from before the first key frame is
// dropped. Audio whose wait was over joins the multiplexer with its first unit. Audio
// recorded from a tenth of a second after the key frame on or later gets one line that says
// from when (level 3 when its wait was over, level 4 before).
GstPadProbeReturn onAudioUnit(GstPad* p_pad, GstPadProbeInfo* p_info, gpointer p_data)
{
    StreamStart& r_start = startOf(p_data);
    GstBuffer* p_buffer = GST_PAD_PROBE_INFO_BUFFER(p_info);
    const GstClockTime v_key = r_start.mv_key_running_time.load();
    const GstClockTime v_time = p_buffer != nullptr ? runningTime(p_pad, GST_BUFFER_PTS(p_buffer)) : GST_CLOCK_TIME_NONE;
    if (!r_start.mv_key_passed.load() || !GST_CLOCK_TIME_IS_VALID(v_time) || v_time < v_key) {
        return GST_PAD_PROBE_DROP;
    }
    joinAudio(r_start); // audio whose wait was over, and that came after it
    bool v_wait_over = false;
    {
        std::lock_guard<std::mutex> v_lock(r_start.mv_audio_mutex);
        if (r_start.mv_audio.mv_stage != AudioState::Stage::Joined) {
            return GST_PAD_PROBE_DROP;
        }
        r_start.mv_audio.mv_flowing = true;
        v_wait_over = r_start.mv_audio.mv_wait_over;
    }
    if (v_time - v_key >= AUDIO_LATE_NS) {
        DUREDEZO_LOG(v_wait_over ? LOG_LV_WARNG : LOG_LV_INFO,
                     "[H264Pipeline] The camera's AAC audio has come late; it is recorded from %lld ms after the "
                     "first key frame on.",
                     static_cast<long long>((v_time - v_key) / GST_MSECOND));
    }
    return GST_PAD_PROBE_REMOVE; // joined: later units are later still
}

// Holds the audio at its parser's input until the first key frame has passed (holdAudio).
void holdAudioUntilKeyFrame(const StartRef& cr_start)
{
    GstPad* p_input = padOf(cr_start->mp_pipeline, AUDIO_UNITS, "sink");
    if (p_input != nullptr) {
        const auto v_type = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER);
        cr_start->mv_audio_hold.store(gst_pad_add_probe(p_input, v_type, &holdAudio, nullptr, nullptr));
        gst_object_unref(p_input);
    }
}

// The encoding name of an "rtpmap" value ("97 MPEG4-GENERIC/48000/1") is the AAC one.
bool rtpmapIsAac(const char* cp_value)
{
    const char* cp_name = cp_value != nullptr ? std::strchr(cp_value, ' ') : nullptr;
    if (cp_name == nullptr) {
        return false;
    }
    while (*cp_name == ' ') {
        ++cp_name;
    }
    const size_t v_length = std::strcspn(cp_name, "/ ");
    return v_length == std::strlen(AAC_ENCODING) && g_ascii_strncasecmp(cp_name, AAC_ENCODING, v_length) == 0;
}

} // namespace

bool SdpAnnouncesAac(const GstSDPMessage* cp_sdp)
{
    const guint v_medias = cp_sdp != nullptr ? gst_sdp_message_medias_len(cp_sdp) : 0;
    for (guint v_m = 0; v_m < v_medias; ++v_m) {
        const GstSDPMedia* cp_media = gst_sdp_message_get_media(cp_sdp, v_m);
        const char* cp_kind = gst_sdp_media_get_media(cp_media);
        if (cp_kind == nullptr || std::strcmp(cp_kind, "audio") != 0) {
            continue;
        }
        for (guint v_a = 0;; ++v_a) {
            const char* cp_value = gst_sdp_media_get_attribute_val_n(cp_media, "rtpmap", v_a);
            if (cp_value == nullptr) {
                break;
            }
            if (rtpmapIsAac(cp_value)) {
                return true;
            }
        }
    }
    return false;
}

bool RtpH264PayloadHasKeyFrame(const uint8_t* cp_payload, size_t v_length)
{
    if (cp_payload == nullptr || v_length < 1) {
        return false;
    }
    const uint8_t v_type = cp_payload[0] & NAL_TYPE_MASK;
    if (v_type >= 1 && v_type <= NAL_LAST_SINGLE) {
        return v_type == NAL_IDR;
    }
    if (v_type == NAL_FU_A || v_type == NAL_FU_B) {
        return v_length >= 2 && (cp_payload[1] & NAL_TYPE_MASK) == NAL_IDR;
    }
    if (v_type != NAL_STAP_A && v_type != NAL_STAP_B) {
        return false;
    }
    // Units of an aggregation packet: a 16-bit size before each (STAP-B: after a 16-bit
    // decoding order number).
    size_t v_at = v_type == NAL_STAP_B ? 3 : 1;
    while (v_at + 2 < v_length) {
        const size_t v_size = (static_cast<size_t>(cp_payload[v_at]) << 8) | cp_payload[v_at + 1];
        v_at += 2;
        if (v_size == 0 || v_size > v_length - v_at) {
            return false;
        }
        if ((cp_payload[v_at] & NAL_TYPE_MASK) == NAL_IDR) {
            return true;
        }
        v_at += v_size;
    }
    return false;
}

void WatchStreamStart(GstElement* p_pipeline, const H264StreamStartSetup& cr_setup)
{
    if (p_pipeline == nullptr || !GST_IS_BIN(p_pipeline)) {
        return;
    }
    const StartRef p_start = std::make_shared<StreamStart>(p_pipeline, cr_setup);
    // The audio joins the multiplexer with the video's first key frame: only with a video
    // to wait for.
    const bool v_audio = hasElement(p_pipeline, AUDIO_PACKETS) && hasElement(p_pipeline, AUDIO_UNITS) &&
                         hasElement(p_pipeline, VIDEO_UNITS) && hasElement(p_pipeline, MULTIPLEXER);
    p_start->mv_audio.mv_stage = v_audio ? AudioState::Stage::Awaited : AudioState::Stage::None;
    GstElement* p_source = gst_bin_get_by_name(GST_BIN(p_pipeline), SOURCE);
    if (p_source != nullptr) {
        g_signal_connect_data(p_source, "on-sdp", G_CALLBACK(&onSessionDescription), new StartRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        g_signal_connect_data(p_source, "new-manager", G_CALLBACK(&onSessionManager), new StartRef(p_start),
                              &deleteRefClosure, GConnectFlags(0));
        gst_object_unref(p_source);
    }
    const auto v_buffers = GST_PAD_PROBE_TYPE_BUFFER;
    addProbe(p_pipeline, VIDEO_PACKETS, v_buffers, &onVideoPacket, p_start);
    addProbe(p_pipeline, VIDEO_UNITS, v_buffers, &onVideoUnit, p_start);
    if (v_audio) {
        holdAudioUntilKeyFrame(p_start);
        addProbe(p_pipeline, AUDIO_PACKETS, v_buffers, &onAudioPacket, p_start);
        addProbe(p_pipeline, AUDIO_UNITS, v_buffers, &onAudioUnit, p_start);
    }
}

} // namespace DURedEzo_RazirOvEVud
